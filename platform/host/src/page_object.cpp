/*
 * Models the script objects of a page as named properties plus an optional function that runs when
 * the object itself is called. Arrays are the same kind of object with index names and a "length",
 * and makeJSON supplies the parse function that turns text into such objects. Stored properties
 * and call arguments pass through toPage; since the objects it makes store their contents through
 * SetProperty, nested maps and lists are converted at every depth.
 */
#include "host/page_object.h"

#include <json/json.h>

#include "kit/script_error.h"

namespace host {

PageObject::PageObject(const FB::BrowserHostPtr& host, Function function)
    : FB::JSObject(host), m_function(std::move(function)) {}

bool PageObject::HasProperty(const std::string& name) { return m_properties.count(name) > 0; }

// An unknown name yields an empty variant and is not added to the properties.
FB::variant PageObject::GetProperty(const std::string& name) {
  auto it = m_properties.find(name);
  return it == m_properties.end() ? FB::variant() : it->second;
}

// The value is converted before the property is touched, so a conversion that throws leaves the
// object as it was. Setting "a", "b" and "a" again lists "a", "b": a name keeps its first
// position.
void PageObject::SetProperty(const std::string& name, const FB::variant& value) {
  FB::variant pageValue = toPage(value, getHost());
  auto placed = m_properties.try_emplace(name);
  placed.first->second = std::move(pageValue);
  // Points at the key inside m_properties, which relies on a container whose keys stay put as it
  // grows and on properties not being removed.
  if (placed.second) m_order.push_back(&placed.first->first);
}

std::vector<std::string> PageObject::getMemberNames() {
  std::vector<std::string> names;
  names.reserve(m_order.size());
  for (const std::string* name : m_order) names.push_back(*name);
  return names;
}

// An empty method name calls the object itself; any other name is looked up as a property, and the
// object found there is called with an empty name. A member that is an object without a function
// therefore fails in that second call.
FB::variant PageObject::Invoke(const std::string& method, const FB::VariantList& args) {
  FB::VariantList pageArgs;
  for (const FB::variant& a : args) pageArgs.push_back(toPage(a, getHost()));
  if (method.empty()) {
    if (!m_function) throw FB::script_error("TypeError: object is not a function");
    return m_function(pageArgs);
  }
  FB::JSObjectPtr member = GetProperty(method).is_of_type<FB::JSObjectPtr>()
                               ? GetProperty(method).convert_cast<FB::JSObjectPtr>()
                               : FB::JSObjectPtr();
  if (!member) throw FB::script_error("TypeError: " + method + " is not a function");
  return member->Invoke("", pageArgs);
}

PageObjectPtr makeObject(const FB::BrowserHostPtr& host,
                         const std::vector<std::pair<std::string, FB::variant>>& properties) {
  auto object = std::make_shared<PageObject>(host);
  for (const auto& p : properties) object->SetProperty(p.first, p.second);
  return object;
}

PageObjectPtr makeArray(const FB::BrowserHostPtr& host, const FB::VariantList& elements) {
  auto array = std::make_shared<PageObject>(host);
  for (size_t i = 0; i < elements.size(); ++i) array->SetProperty(std::to_string(i), elements[i]);
  // A double, like the numbers fromJson makes. An empty list still gets its "length" of 0.
  array->SetProperty("length", static_cast<double>(elements.size()));
  return array;
}

PageObjectPtr makeFunction(const FB::BrowserHostPtr& host, PageObject::Function function) {
  return std::make_shared<PageObject>(host, std::move(function));
}

namespace {
// Every JSON number becomes a double, so integers beyond 2^53 may lose their last digits.
// Json::Value keeps its members sorted, so {"b":1,"a":2} gives an object that lists "a" before
// "b".
FB::variant fromJson(const Json::Value& v, const FB::BrowserHostPtr& host) {
  switch (v.type()) {
    case Json::nullValue: return FB::FBNull();
    case Json::intValue: return static_cast<double>(v.asInt64());
    case Json::uintValue: return static_cast<double>(v.asUInt64());
    case Json::realValue: return v.asDouble();
    case Json::stringValue: return v.asString();
    case Json::booleanValue: return v.asBool();
    case Json::arrayValue: {
      FB::VariantList elements;
      for (const Json::Value& e : v) elements.push_back(fromJson(e, host));
      return makeArray(host, elements);
    }
    case Json::objectValue: {
      PageObjectPtr object = makeObject(host);
      for (const std::string& name : v.getMemberNames()) object->SetProperty(name, fromJson(v[name], host));
      return object;
    }
  }
  return FB::variant();
}
}  // namespace

PageObjectPtr makeJSON(const FB::BrowserHostPtr& host) {
  // Held weakly, so that the parse function does not by itself keep the host alive.
  std::weak_ptr<FB::BrowserHost> weakHost = host;
  PageObjectPtr parse = makeFunction(host, [weakHost](const FB::VariantList& args) -> FB::variant {
    // A call without arguments parses the word "undefined", which is no JSON, and so ends in the
    // SyntaxError a script would expect.
    const std::string text = args.empty() ? std::string("undefined") : args[0].convert_cast<std::string>();
    Json::CharReaderBuilder builder;
    // Lets a bare value such as 5 be the whole text, as JSON.parse does, while failIfExtra rejects
    // anything after it, as in "1 2".
    builder["strictRoot"] = false;
    builder["allowSingleQuotes"] = false;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    bool parsed = false;
    try {
      parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const Json::Exception& e) {
      errors = e.what();  // nested too deeply, for one
    }
    if (!parsed) throw FB::script_error("SyntaxError: JSON.parse: " + errors);
    return fromJson(value, weakHost.lock());
  });
  return makeObject(host, {{"parse", parse}});
}

// Values other than maps and lists come back unchanged, page objects among them, so converting a
// value twice does no harm.
FB::variant toPage(const FB::variant& value, const FB::BrowserHostPtr& host) {
  if (value.is_of_type<FB::VariantMap>()) {
    PageObjectPtr object = makeObject(host);
    for (const auto& entry : value.convert_cast<FB::VariantMap>()) object->SetProperty(entry.first, entry.second);
    return object;
  }
  if (value.is_of_type<FB::VariantList>()) return makeArray(host, value.convert_cast<FB::VariantList>());
  return value;
}

}  // namespace host
