#pragma once
// Objects of the page: plain objects with properties in the order they were
// set, arrays ("length" and "0", "1", ...), functions, and the "JSON" object
// whose "parse" reads JSON text (with jsoncpp) into page values. As in a
// browser, a property is found in constant time, however many there are.
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/browser_host.h"
#include "kit/js_object.h"

namespace host {

class PageObject : public FB::JSObject {
 public:
  typedef std::function<FB::variant(const FB::VariantList&)> Function;

  explicit PageObject(const FB::BrowserHostPtr& host, Function function = Function());

  bool HasProperty(const std::string& name) override;
  FB::variant GetProperty(const std::string& name) override;
  void SetProperty(const std::string& name, const FB::variant& value) override;
  std::vector<std::string> getMemberNames() override;
  // Arguments arrive as page values (maps and lists become page objects).
  FB::variant Invoke(const std::string& method, const FB::VariantList& args) override;

  bool isFunction() const { return static_cast<bool>(m_function); }

 private:
  Function m_function;
  std::unordered_map<std::string, FB::variant> m_properties;
  // The names in the order they were first set (the map's own keys, which stay put).
  std::vector<const std::string*> m_order;
};
typedef std::shared_ptr<PageObject> PageObjectPtr;

PageObjectPtr makeObject(const FB::BrowserHostPtr& host,
                         const std::vector<std::pair<std::string, FB::variant>>& properties = {});
PageObjectPtr makeArray(const FB::BrowserHostPtr& host, const FB::VariantList& elements);
PageObjectPtr makeFunction(const FB::BrowserHostPtr& host, PageObject::Function function);
PageObjectPtr makeJSON(const FB::BrowserHostPtr& host);

// A plug-in value as the page sees it: maps and lists become page objects.
FB::variant toPage(const FB::variant& value, const FB::BrowserHostPtr& host);

}  // namespace host
