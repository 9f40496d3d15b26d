#pragma once
// The browser: its thread's event loop, the plug-in libraries it has
// loaded, pages with a window (location, navigator, "JSON") and the plug-in
// elements embedded in them. Everything but EventLoop::post runs on the
// browser thread, the thread that made the Browser.
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/event_loop.h"
#include "host/page_object.h"
#include "host/plugin_library.h"
#include "kit/plugin_events.h"

namespace host {

// A script exception that the page received from the plug-in.
class ScriptException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Something other than a script error came out of the plug-in: the plug-in
// broke the kit's contract.
class ContractViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class Browser {
 public:
  // Sets TEMP, as Windows does for every process, when it is unset or
  // empty (host/temporary_folder.h).
  Browser();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  PluginLibraryPtr load(const std::string& path);
  // The loaded library whose MIME description lists the type, else null.
  PluginLibraryPtr libraryFor(const std::string& mimetype) const;
  const std::shared_ptr<EventLoop>& loop() const { return m_loop; }

 private:
  std::shared_ptr<EventLoop> m_loop;
  std::map<std::string, PluginLibraryPtr> m_libraries;
};

struct PageOptions {
  std::string url = "about:blank";
  bool hasWindow = true;
  bool hasJSON = true;
  bool hasNavigator = true;
  std::string userAgent = "Mozilla/5.0 (X11; Linux x86_64) OrvexHost/1.0";
};

class Element;

class Page {
 public:
  Page(Browser& browser, const PageOptions& options = PageOptions());
  ~Page();

  // An element for a MIME type, by the library that claims it.
  std::unique_ptr<Element> embed(const std::string& mimetype, const FB::VariantMap& params = {});
  // An element of this library, whatever the type.
  std::unique_ptr<Element> embed(const PluginLibraryPtr& library, const std::string& mimetype,
                                 const FB::VariantMap& params = {});
  // The ActiveX way: the library's class object for a class id.
  std::unique_ptr<Element> embedControl(const PluginLibraryPtr& library, const std::string& classId,
                                        const FB::VariantMap& params = {});

  // Null when the page has no window.
  PageObjectPtr window() const { return m_window; }
  void setURL(const std::string& url);
  // Page values made on this page.
  PageObjectPtr object(const std::vector<std::pair<std::string, FB::variant>>& properties = {}) const;
  PageObjectPtr array(const FB::VariantList& elements) const;
  PageObjectPtr function(PageObject::Function function) const;
  const FB::BrowserHostPtr& host() const { return m_host; }
  Browser& browser() const { return m_browser; }

 private:
  Browser& m_browser;
  FB::BrowserHostPtr m_host;
  PageObjectPtr m_window;
  PageObjectPtr m_location;
};

class InstanceHost;

// One plug-in element. Its script object is asked for on the first touch
// and kept (as the browser's wrapper) until the plug-in frees it.
class Element {
 public:
  Element(Page& page, const PluginLibraryPtr& library);
  ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  FB::variant call(const std::string& name, const FB::VariantList& args = {});
  FB::variant get(const std::string& name);
  void set(const std::string& name, const FB::variant& value);
  std::vector<std::string> memberNames();
  bool hasMethod(const std::string& name);
  bool hasProperty(const std::string& name);
  void addEventListener(const std::string& name, const FB::JSObjectPtr& listener);
  void removeEventListener(const std::string& name, const FB::JSObjectPtr& listener);
  // Through the plug-in's window; false for a windowless plug-in.
  bool sendEvent(FB::PluginEvent& event);

  // Shut-down, then release. Afterwards every touch fails.
  void destroy();
  bool alive() const { return static_cast<bool>(m_instance); }
  const FB::PluginCorePtr& instance() const { return m_instance; }
  FB::PluginWindow* window() const { return m_window.get(); }
  const std::shared_ptr<InstanceHost>& host() const { return m_host; }

 private:
  friend class Page;
  void attach(FB::PluginCorePtr instance);
  FB::JSAPIPtr scriptable();
  template <class F>
  auto guarded(F&& body) -> decltype(body());

  Page& m_page;
  PluginLibraryPtr m_library;
  std::shared_ptr<InstanceHost> m_host;
  FB::PluginCorePtr m_instance;
  std::unique_ptr<FB::PluginWindow> m_window;
};

// The browser host of one element.
class InstanceHost : public FB::BrowserHost {
 public:
  InstanceHost(const std::shared_ptr<EventLoop>& loop, const PageObjectPtr& window);
  FB::DOM::WindowPtr getDOMWindow() override;
  void freeRetainedObjects() override;
  bool ScheduleOnMainThread(std::function<void()> call) override;
  bool isMainThread() const override;

  // The window the element finds from now on, as after the page's window
  // was replaced (null: none).
  void setWindow(const PageObjectPtr& window) { m_window = window; }

  void retain(const FB::JSAPIPtr& object) { m_retained.push_back(object); }
  FB::JSAPIPtr retained() const { return m_retained.empty() ? FB::JSAPIPtr() : m_retained.front(); }
  size_t freeCount() const { return m_freed; }

 private:
  std::shared_ptr<EventLoop> m_loop;
  PageObjectPtr m_window;
  std::vector<FB::JSAPIPtr> m_retained;
  size_t m_freed = 0;
};

}  // namespace host
