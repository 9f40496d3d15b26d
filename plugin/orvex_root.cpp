// The recognition plug-in's script object: made on the page's first touch,
// and stopping the engine when the page goes away.
#include "orvex.h"
#include "orvex_api.h"

// Stops the engine, making script object and engine first when the page
// never touched the plug-in.
void Orvex::shutdown() {
  std::shared_ptr<OrvexAPI> api = std::dynamic_pointer_cast<OrvexAPI>(getRootJSAPI());
  if (api) api->stopOnShutdown();
}

FB::JSAPIPtr Orvex::createJSAPI() {
  std::shared_ptr<Orvex> self = std::dynamic_pointer_cast<Orvex>(shared_from_this());
  return std::make_shared<OrvexAPI>(self, m_host);
}
