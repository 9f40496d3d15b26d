// The version check plug-in's script object: made on the page's first
// touch; shutting down has nothing to stop.
#include "orvex.h"
#include "orvex_api.h"

void Orvex::shutdown() {
  std::shared_ptr<OrvexAPI> api = std::dynamic_pointer_cast<OrvexAPI>(getRootJSAPI());
  api.reset();
}

FB::JSAPIPtr Orvex::createJSAPI() {
  std::shared_ptr<Orvex> self = std::dynamic_pointer_cast<Orvex>(shared_from_this());
  return std::make_shared<OrvexAPI>(self, m_host);
}
