/*
 * Plays the browser's part towards plug-in libraries: it loads them by path, picks one by MIME
 * type, builds a page's window from script objects and carries script calls to the plug-in
 * instance. An embedding makes the Element first, because the instance needs its host, and
 * attaches the instance afterwards; a windowed instance gets its window at that point. Script
 * access runs through guarded, which sorts the plug-in's exceptions into two kinds. The hosts of a
 * page and its elements share the Browser's event loop, so closing that loop stops deliveries to
 * all of them.
 */
#include "host/browser.h"

#include <algorithm>

#include "host/temporary_folder.h"
#include "kit/script_error.h"

namespace host {

// The loop takes the constructing thread as the browser thread. TEMP is set here, before load can
// run any plug-in code that might read it.
Browser::Browser() : m_loop(std::make_shared<EventLoop>()) { provideTemporaryFolder(); }

// Closing drops the queued calls and makes later posts return false, so a host that outlives the
// Browser cannot queue work that nobody will run.
Browser::~Browser() { m_loop->close(); }

// The path is the key exactly as given, so two spellings of one file count as two libraries. A
// constructor that throws leaves no entry, and a later load of the same path tries again.
PluginLibraryPtr Browser::load(const std::string& path) {
  auto it = m_libraries.find(path);
  if (it != m_libraries.end()) return it->second;
  auto library = std::make_shared<PluginLibrary>(path);
  m_libraries[path] = library;
  return library;
}

// Sees only libraries that load has already brought in. The type must match exactly, case
// included, and an empty pointer means that none offers it.
PluginLibraryPtr Browser::libraryFor(const std::string& mimetype) const {
  for (const auto& entry : m_libraries) {
    const std::vector<std::string> types = entry.second->mimeTypes();
    if (std::find(types.begin(), types.end(), mimetype) != types.end()) return entry.second;
  }
  return PluginLibraryPtr();
}

InstanceHost::InstanceHost(const std::shared_ptr<EventLoop>& loop, const PageObjectPtr& window)
    : m_loop(loop), m_window(window) {}

FB::DOM::WindowPtr InstanceHost::getDOMWindow() {
  return m_window ? std::make_shared<FB::DOM::Window>(m_window) : FB::DOM::WindowPtr();
}

void InstanceHost::freeRetainedObjects() {
  // Moved out first: releasing a script object may run arbitrary plug-in code.
  std::vector<FB::JSAPIPtr> released;
  released.swap(m_retained);
  // Counted before released goes out of scope, so plug-in code that runs during the release
  // already finds the new count and an empty list.
  ++m_freed;
}

bool InstanceHost::ScheduleOnMainThread(std::function<void()> call) { return m_loop->post(std::move(call)); }

bool InstanceHost::isMainThread() const { return m_loop->isBrowserThread(); }

// The page's own host has no window, because the window's objects need a host before the window
// can exist. Elements get hosts of their own that do carry it. Without hasWindow, m_location and
// m_window stay empty.
Page::Page(Browser& browser, const PageOptions& options)
    : m_browser(browser), m_host(std::make_shared<InstanceHost>(browser.loop(), nullptr)) {
  if (!options.hasWindow) return;
  m_location = makeObject(m_host, {{"href", options.url}});
  m_window = makeObject(m_host, {{"location", m_location}});
  if (options.hasNavigator) m_window->SetProperty("navigator", makeObject(m_host, {{"userAgent", options.userAgent}}));
  if (options.hasJSON) m_window->SetProperty("JSON", makeJSON(m_host));
}

Page::~Page() = default;

// Changes the location object in place, so whoever already holds the window or its location reads
// the new address.
void Page::setURL(const std::string& url) {
  if (m_location) m_location->SetProperty("href", url);
}

PageObjectPtr Page::object(const std::vector<std::pair<std::string, FB::variant>>& properties) const {
  return makeObject(m_host, properties);
}
PageObjectPtr Page::array(const FB::VariantList& elements) const { return makeArray(m_host, elements); }
PageObjectPtr Page::function(PageObject::Function function) const {
  return makeFunction(m_host, std::move(function));
}

std::unique_ptr<Element> Page::embed(const std::string& mimetype, const FB::VariantMap& params) {
  PluginLibraryPtr library = m_browser.libraryFor(mimetype);
  if (!library) throw load_error("No plug-in for " + mimetype);
  return embed(library, mimetype, params);
}

std::unique_ptr<Element> Page::embed(const PluginLibraryPtr& library, const std::string& mimetype,
                                     const FB::VariantMap& params) {
  auto element = std::make_unique<Element>(*this, library);
  FB::PluginCorePtr instance = library->funcs().newInstance(mimetype, element->host(), params);
  // The element is discarded by this throw; its destroy does nothing, since no instance was
  // attached.
  if (!instance) throw load_error("The plug-in refused an instance for " + mimetype);
  element->attach(std::move(instance));
  return element;
}

std::unique_ptr<Element> Page::embedControl(const PluginLibraryPtr& library, const std::string& classId,
                                            const FB::VariantMap& params) {
  FB::ClassObjectPtr classObject;
  // A success code alone is not enough: the pointer must be filled too, as it is used right below.
  if (!FB::succeeded(library->classObject(classId, &classObject)) || !classObject)
    throw load_error("No class object for " + classId);
  auto element = std::make_unique<Element>(*this, library);
  FB::PluginCorePtr instance = classObject->CreateInstance(element->host(), params);
  if (!instance) throw load_error("The control refused an instance");
  element->attach(std::move(instance));
  return element;
}

Element::Element(Page& page, const PluginLibraryPtr& library)
    : m_page(page), m_library(library), m_host(std::make_shared<InstanceHost>(page.browser().loop(), page.window())) {}

Element::~Element() { destroy(); }

// Only a windowed instance gets a PluginWindow. The element owns it and the instance is given a
// bare pointer, so it has to outlive the instance.
void Element::attach(FB::PluginCorePtr instance) {
  m_instance = std::move(instance);
  if (!m_instance->isWindowless()) {
    m_window = std::make_unique<FB::PluginWindow>();
    m_library->funcs().setWindow(m_instance, m_window.get());
  }
}

// The window goes last, because the library may still work with it while it destroys the instance.
// With no instance left this returns at once, so the destructor may follow an explicit destroy.
void Element::destroy() {
  if (!m_instance) return;
  m_library->funcs().destroyInstance(std::move(m_instance));
  m_instance.reset();
  m_window.reset();
}

// A script error becomes a ScriptException, which a page could catch; anything else breaks the
// plug-in's contract and becomes a ContractViolation. The test for a destroyed element stands
// outside the try, or its own exception could end up in the handlers below.
template <class F>
auto Element::guarded(F&& body) -> decltype(body()) {
  if (!m_instance) throw ScriptException("The plug-in element has been destroyed");
  try {
    return body();
  } catch (const FB::script_error& e) {
    throw ScriptException(e.what());
  } catch (const std::exception& e) {
    throw ContractViolation(std::string("Exception other than a script error from the plug-in: ") + e.what());
  } catch (...) {
    throw ContractViolation("Exception other than a script error from the plug-in");
  }
}

// Asks the plug-in for its root object only when the host retains none, so repeated calls reach
// the same object until the retained ones are freed. Call it inside guarded, which has checked
// m_instance.
FB::JSAPIPtr Element::scriptable() {
  FB::JSAPIPtr api = m_host->retained();
  if (!api) {
    api = m_library->funcs().getScriptableObject(m_instance);
    m_host->retain(api);
  }
  return api;
}

// The result is converted with the page's host, not the element's. A returned list of two values
// reaches the caller as an object with "0", "1" and "length" 2.
FB::variant Element::call(const std::string& name, const FB::VariantList& args) {
  return guarded([&] { return toPage(scriptable()->Invoke(name, args), m_page.host()); });
}

FB::variant Element::get(const std::string& name) {
  return guarded([&] { return toPage(scriptable()->GetProperty(name), m_page.host()); });
}

void Element::set(const std::string& name, const FB::variant& value) {
  guarded([&] { scriptable()->SetProperty(name, value); });
}

std::vector<std::string> Element::memberNames() {
  return guarded([&] { return scriptable()->getMemberNames(); });
}

bool Element::hasMethod(const std::string& name) {
  return guarded([&] { return scriptable()->HasMethod(name); });
}

bool Element::hasProperty(const std::string& name) {
  return guarded([&] { return scriptable()->HasProperty(name); });
}

void Element::addEventListener(const std::string& name, const FB::JSObjectPtr& listener) {
  guarded([&] { scriptable()->registerEventMethod(name, listener); });
}

void Element::removeEventListener(const std::string& name, const FB::JSObjectPtr& listener) {
  guarded([&] { scriptable()->unregisterEventMethod(name, listener); });
}

// False also for a windowless instance, as attach made no window for it.
bool Element::sendEvent(FB::PluginEvent& event) {
  if (!m_instance || !m_window) return false;
  return m_window->SendEvent(&event);
}

}  // namespace host
