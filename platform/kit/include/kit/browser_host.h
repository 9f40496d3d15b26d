#pragma once
// FB::BrowserHost: what the browser offers one plug-in instance: the page's
// window, the release of the page-side wrappers it keeps, and calls on the
// browser thread.
#include <functional>
#include <memory>
#include <string>

#include "kit/js_object.h"

namespace FB {

namespace DOM {

// The page's window as a script object.
class Window {
 public:
  explicit Window(const JSObjectPtr& object) : m_object(object) {}
  JSObjectPtr getJSObject() const { return m_object; }
  // The "href" of the window's "location".
  std::string getLocation() const;

 private:
  JSObjectPtr m_object;
};
typedef std::shared_ptr<Window> WindowPtr;

}  // namespace DOM

class BrowserHost : public std::enable_shared_from_this<BrowserHost> {
 public:
  virtual ~BrowserHost() = default;
  // Empty when the page has no window.
  virtual DOM::WindowPtr getDOMWindow() = 0;
  // Drops the references that the browser's wrappers hold on the plug-in's
  // script objects.
  virtual void freeRetainedObjects() = 0;
  // Runs the call later on the browser thread, never inside this call; safe
  // from any thread. False when the browser no longer runs calls.
  virtual bool ScheduleOnMainThread(std::function<void()> call) = 0;
  virtual bool isMainThread() const = 0;
};

}  // namespace FB
