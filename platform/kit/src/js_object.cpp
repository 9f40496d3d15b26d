/*
 * Queues script calls onto the browser's main thread, and reads the page address through the
 * window's script object.
 */
#include "kit/js_object.h"

#include "kit/browser_host.h"

namespace FB {

JSObject::JSObject(const BrowserHostPtr& host) : m_host(host) {}
JSObject::~JSObject() = default;

void JSObject::InvokeAsync(const std::string& method, const VariantList& args) {
  BrowserHostPtr host = m_host.lock();
  if (!host) return;
  // The queued call owns this object and copies of its arguments, so they outlive the caller. The
  // object must already be held by a shared pointer.
  JSObjectPtr self = shared_from_this();
  host->ScheduleOnMainThread([self, method, args]() { self->Invoke(method, args); });
}

namespace DOM {
std::string Window::getLocation() const {
  JSObjectPtr location = m_object->GetProperty("location").convert_cast<JSObjectPtr>();
  if (!location) return std::string();
  return location->GetProperty("href").convert_cast<std::string>();
}
}  // namespace DOM

}  // namespace FB
