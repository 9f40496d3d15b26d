#pragma once
// FB::JSAPIAuto: a script object whose members are registered one by one.
// Methods are bound with make_method, which converts the page's arguments to
// the member's parameter types before the body runs: more arguments than
// parameters, a missing required one or one that does not convert give
// FB::invalid_arguments; a missing boost::optional parameter arrives empty;
// FB::CatchAll as last parameter takes all remaining arguments. Properties
// are a getter and a setter (make_property without setter: writes are
// ignored); attributes are values, optionally read-only. Any exception that
// leaves a member reaches the browser as FB::script_error.
#include <boost/optional.hpp>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kit/jsapi.h"
#include "kit/script_error.h"

namespace FB {

typedef std::function<variant(const VariantList&)> CallMethodFunctor;
struct PropertyFunctors {
  std::function<variant()> get;
  std::function<void(const variant&)> set;
};

namespace detail {

template <class T>
struct optional_arg : std::false_type {};
template <class T>
struct optional_arg<boost::optional<T>> : std::true_type {
  typedef T type;
};

std::string argumentError(size_t index, const std::exception& e);
[[noreturn]] void missingArgument(size_t index);
[[noreturn]] void tooManyArguments(size_t expected, size_t given);

template <class T>
T convertOne(const variant& v, size_t index) {
  try {
    return v.convert_cast<T>();
  } catch (const bad_variant_cast& e) {
    throw invalid_arguments(argumentError(index, e));
  }
}

template <class T>
T convertArgument(const VariantList& in, size_t index) {
  if constexpr (std::is_same_v<T, CatchAll>) {
    CatchAll all;
    if (index < in.size()) all.value.assign(in.begin() + index, in.end());
    return all;
  } else if constexpr (optional_arg<T>::value) {
    if (index >= in.size() || in[index].empty() || in[index].is_null()) return T();
    return convertOne<typename optional_arg<T>::type>(in[index], index);
  } else {
    if (index >= in.size()) missingArgument(index);
    return convertOne<T>(in[index], index);
  }
}

template <class... A>
constexpr bool lastIsCatchAll() {
  if constexpr (sizeof...(A) == 0) {
    return false;
  } else {
    return std::is_same_v<std::tuple_element_t<sizeof...(A) - 1, std::tuple<std::decay_t<A>...>>, CatchAll>;
  }
}

template <class F, class... A, size_t... I>
variant callWith(F&& call, const VariantList& in, std::index_sequence<I...>) {
  if (!lastIsCatchAll<A...>() && in.size() > sizeof...(A)) tooManyArguments(sizeof...(A), in.size());
  // Braced initialisation converts the arguments left to right.
  std::tuple<std::decay_t<A>...> args{convertArgument<std::decay_t<A>>(in, I)...};
  (void)args;
  typedef decltype(call(std::get<I>(args)...)) R;
  if constexpr (std::is_void_v<R>) {
    call(std::get<I>(args)...);
    return variant();
  } else {
    return variant(call(std::get<I>(args)...));
  }
}

}  // namespace detail

template <class C, class R, class... A>
CallMethodFunctor make_method(C* instance, R (C::*method)(A...)) {
  return [instance, method](const VariantList& in) {
    return detail::callWith<std::function<R(A...)>, A...>(
        [instance, method](A... a) -> R { return (instance->*method)(std::forward<A>(a)...); }, in,
        std::index_sequence_for<A...>());
  };
}

template <class C, class R, class... A>
CallMethodFunctor make_method(C* instance, R (C::*method)(A...) const) {
  return [instance, method](const VariantList& in) {
    return detail::callWith<std::function<R(A...)>, A...>(
        [instance, method](A... a) -> R { return (instance->*method)(std::forward<A>(a)...); }, in,
        std::index_sequence_for<A...>());
  };
}

// A property with a getter only: writes change nothing.
template <class C, class R>
PropertyFunctors make_property(C* instance, R (C::*getter)()) {
  return PropertyFunctors{[instance, getter]() { return variant((instance->*getter)()); },
                          [](const variant&) {}};
}

template <class C, class R, class T>
PropertyFunctors make_property(C* instance, R (C::*getter)(), void (C::*setter)(T)) {
  return PropertyFunctors{[instance, getter]() { return variant((instance->*getter)()); },
                          [instance, setter](const variant& v) {
                            (instance->*setter)(detail::convertOne<std::decay_t<T>>(v, 0));
                          }};
}

class JSAPIAuto : public JSAPI {
 public:
  explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");
  ~JSAPIAuto() override;

  // Built-in members first, then the registered ones, in registration order.
  std::vector<std::string> getMemberNames() const override;
  bool HasMethod(const std::string& name) const override;
  bool HasProperty(const std::string& name) const override;
  variant GetProperty(const std::string& name) override;
  void SetProperty(const std::string& name, const variant& value) override;
  variant Invoke(const std::string& name, const VariantList& args) override;

  void registerMethod(const std::string& name, const CallMethodFunctor& method);
  void registerProperty(const std::string& name, const PropertyFunctors& property);
  void registerAttribute(const std::string& name, const variant& value, bool readonly = false);

 private:
  struct Attribute {
    variant value;
    bool readonly;
  };
  void remember(const std::string& name);
  std::string toString();
  variant getAttribute(const std::string& name);
  void setAttribute(const std::string& name, const variant& value);

  std::string m_description;
  std::vector<std::string> m_order;
  std::map<std::string, CallMethodFunctor> m_methods;
  std::map<std::string, PropertyFunctors> m_properties;
  std::map<std::string, Attribute> m_attributes;
};

}  // namespace FB
