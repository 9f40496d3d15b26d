#pragma once
// FB::JSObject: an object of the page (a plain object, an array, a function
// or the window), implemented by the browser. Calls on it are made on the
// browser thread; InvokeAsync may be called from any thread.
#include <memory>
#include <string>
#include <vector>

#include "kit/variant.h"

namespace FB {

class BrowserHost;
typedef std::shared_ptr<BrowserHost> BrowserHostPtr;

class JSObject : public std::enable_shared_from_this<JSObject> {
 public:
  explicit JSObject(const BrowserHostPtr& host);
  virtual ~JSObject();
  JSObject(const JSObject&) = delete;
  JSObject& operator=(const JSObject&) = delete;

  virtual bool HasProperty(const std::string& name) = 0;
  // An absent property reads as empty (undefined).
  virtual variant GetProperty(const std::string& name) = 0;
  virtual void SetProperty(const std::string& name, const variant& value) = 0;
  // Property names in the page's order.
  virtual std::vector<std::string> getMemberNames() = 0;
  // Calls the method of that name; an empty name calls the object itself
  // (a function object). Failures are FB::script_error.
  virtual variant Invoke(const std::string& method, const VariantList& args) = 0;

  // Queues the call for the browser thread and returns at once; the object
  // and the arguments are held until it has run. Dropped when the browser
  // has gone.
  void InvokeAsync(const std::string& method, const VariantList& args);

  BrowserHostPtr getHost() const { return m_host.lock(); }

 private:
  std::weak_ptr<BrowserHost> m_host;
};

}  // namespace FB
