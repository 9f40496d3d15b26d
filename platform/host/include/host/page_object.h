#pragma once
// Objects of the page: plain objects with properties in the order they were
// set, arrays ("length" and "0", "1", ...), functions, and the "JSON" object
// whose "parse" reads JSON text (with jsoncpp) into page values.
#include <functional>
#include <string>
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
  std::vector<std::pair<std::string, FB::variant>> m_properties;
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
