/*
 * Backs a script-visible object with three tables, for methods, properties and attributes, and
 * keeps a name in at most one of them. Registration goes through remember(), which clears the old
 * entry before the new one is stored. GetProperty, SetProperty and Invoke run their lookups inside
 * guarded(), so that what a member throws reaches the caller as a script_error.
 */
#include "kit/jsapi_auto.h"

#include <boost/exception/diagnostic_information.hpp>

namespace FB {

namespace detail {
std::string argumentError(size_t index, const std::exception& e) {
  // Messages count from 1: index 0 reads as "Invalid argument 1".
  return "Invalid argument " + std::to_string(index + 1) + ": " + e.what();
}
void missingArgument(size_t index) {
  throw invalid_arguments("Missing argument " + std::to_string(index + 1));
}
void tooManyArguments(size_t expected, size_t given) {
  throw invalid_arguments("Too many arguments: expected at most " + std::to_string(expected) + ", got " +
                          std::to_string(given));
}
}  // namespace detail

// Call this from inside a catch block: the bare throw picks up the exception in flight, and
// without one the program terminates.
void rethrowAsScriptError() {
  try {
    throw;
  } catch (const script_error&) {
    throw;
  } catch (const boost::exception& e) {
    // Tested before std::exception because an exception can be both and the first matching handler
    // wins; this one keeps the boost diagnostic text.
    throw script_error(boost::diagnostic_information(e));
  } catch (const std::exception& e) {
    throw script_error(e.what());
  } catch (...) {
    throw script_error("Unknown exception");
  }
}

namespace {
// Whatever leaves a member ends as a script error: the browser knows no other.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    // This call always throws, so no return value is needed after it.
    rethrowAsScriptError();
  }
}
}  // namespace

JSAPIAuto::JSAPIAuto(const std::string& description) : m_description(description) {
  registerMethod("toString", make_method(this, &JSAPIAuto::toString));
  registerMethod("getAttribute", make_method(this, &JSAPIAuto::getAttribute));
  registerMethod("setAttribute", make_method(this, &JSAPIAuto::setAttribute));
}

JSAPIAuto::~JSAPIAuto() = default;

void JSAPIAuto::remember(const std::string& name) {
  // A name registered again keeps its first place in m_order, even when it changes from a method
  // to a property.
  if (!m_methods.count(name) && !m_properties.count(name) && !m_attributes.count(name))
    m_order.push_back(name);
  m_methods.erase(name);
  m_properties.erase(name);
  m_attributes.erase(name);
}

void JSAPIAuto::registerMethod(const std::string& name, const CallMethodFunctor& method) {
  remember(name);
  m_methods[name] = method;
}

void JSAPIAuto::registerProperty(const std::string& name, const PropertyFunctors& property) {
  remember(name);
  m_properties[name] = property;
}

void JSAPIAuto::registerAttribute(const std::string& name, const variant& value, bool readonly) {
  remember(name);
  m_attributes[name] = Attribute{value, readonly};
}

std::vector<std::string> JSAPIAuto::getMemberNames() const { return m_order; }

bool JSAPIAuto::HasMethod(const std::string& name) const { return m_methods.count(name) != 0; }

bool JSAPIAuto::HasProperty(const std::string& name) const {
  return m_properties.count(name) != 0 || m_attributes.count(name) != 0;
}

variant JSAPIAuto::GetProperty(const std::string& name) {
  return guarded([&]() -> variant {
    auto p = m_properties.find(name);
    if (p != m_properties.end()) return p->second.get();
    auto a = m_attributes.find(name);
    if (a != m_attributes.end()) return a->second.value;
    // An unknown name, or the name of a method, reads as an empty variant, whereas Invoke and
    // SetProperty throw for a name they cannot use.
    return variant();
  });
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value) {
  guarded([&]() {
    auto p = m_properties.find(name);
    if (p != m_properties.end()) return p->second.set(value);
    // Going through setAttribute applies the read-only check.
    if (m_attributes.count(name)) return setAttribute(name, value);
    if (m_methods.count(name)) throw invalid_member("Cannot assign to method " + name);
    throw invalid_member("No such property: " + name);
  });
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args) {
  return guarded([&]() -> variant {
    auto m = m_methods.find(name);
    if (m == m_methods.end()) throw invalid_member("No such method: " + name);
    return m->second(args);
  });
}

std::string JSAPIAuto::toString() { return m_description; }

variant JSAPIAuto::getAttribute(const std::string& name) {
  auto a = m_attributes.find(name);
  return a == m_attributes.end() ? variant() : a->second.value;
}

// Adds the attribute when the name is free, where SetProperty would refuse it. A name held by a
// method or property is rejected first, because registerAttribute would replace that member.
void JSAPIAuto::setAttribute(const std::string& name, const variant& value) {
  auto a = m_attributes.find(name);
  if (a != m_attributes.end() && a->second.readonly)
    throw script_error("Cannot set read-only attribute " + name);
  if (a != m_attributes.end()) {
    a->second.value = value;
  } else if (m_methods.count(name) || m_properties.count(name)) {
    throw invalid_member("Not an attribute: " + name);
  } else {
    registerAttribute(name, value);
  }
}

}  // namespace FB
