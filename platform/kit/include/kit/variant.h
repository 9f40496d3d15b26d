/*
 * Stores a script value in one tagged union and converts it on request. Constructors reduce the
 * C++ types to a few stored ones: integers become int64_t or uint64_t by signedness, float becomes
 * double, and pointers to derived page objects become JSObjectPtr. convert_cast picks a conversion
 * from the target type at compile time, and the type held is looked at when it runs. Integer
 * targets are range-checked, so a number that does not fit is refused rather than wrapped.
 */
#pragma once
// FB::variant: the one value type that travels between page script and the
// plug-in. It holds nothing (undefined), null, a boolean, a number, a narrow
// (UTF-8) or wide string, a page object, a list or a map; convert_cast gives
// the value as another type or throws FB::bad_variant_cast.
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/utf8.h"

namespace FB {

class JSObject;
typedef std::shared_ptr<JSObject> JSObjectPtr;

class variant;
typedef std::vector<variant> VariantList;
typedef std::map<std::string, variant> VariantMap;

struct FBVoid {
  bool operator==(const FBVoid&) const { return true; }
};
struct FBNull {
  bool operator==(const FBNull&) const { return true; }
};

// A value that cannot be given as the type asked for.
class bad_variant_cast : public std::exception {
 public:
  bad_variant_cast(const std::string& from, const std::string& to);
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

// Every remaining argument of a call, as the last parameter of a method.
struct CatchAll {
  // Empty when the call has no arguments left; being a type of its own, it is told apart from a
  // VariantList parameter.
  VariantList value;
};

class variant {
 public:
  variant() = default;
  variant(FBVoid) {}
  variant(FBNull) : m_value(FBNull()) {}
  variant(bool b) : m_value(b) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  variant(T n) {
    if constexpr (std::is_signed_v<T>)
      m_value = static_cast<int64_t>(n);
    else
      m_value = static_cast<uint64_t>(n);
  }
  variant(float d) : m_value(static_cast<double>(d)) {}
  variant(double d) : m_value(d) {}
  // Without this overload a literal would turn into a bool, since pointer to bool is a built-in
  // conversion and std::string a user-defined one. The pointer must not be null.
  variant(const char* s) : m_value(std::string(s)) {}
  variant(const std::string& s) : m_value(s) {}
  variant(const wchar_t* s) : m_value(std::wstring(s)) {}
  variant(const std::wstring& s) : m_value(s) {}
  // An empty pointer is still stored as an object, so is_null() stays false for it.
  template <class T, std::enable_if_t<std::is_base_of_v<JSObject, T>, int> = 0>
  variant(const std::shared_ptr<T>& o) : m_value(JSObjectPtr(o)) {}
  variant(const VariantList& l) : m_value(l) {}
  variant(const VariantMap& m) : m_value(m) {}
  variant(const std::vector<JSObjectPtr>& l) : m_value(VariantList(l.begin(), l.end())) {}

  bool empty() const { return std::holds_alternative<FBVoid>(m_value); }
  bool is_null() const { return std::holds_alternative<FBNull>(m_value); }
  template <class T>
  bool is_of_type() const {
    return std::holds_alternative<T>(m_value);
  }
  // The name of the held type, as conversion errors give it.
  std::string typeName() const;

  template <class T>
  T convert_cast() const;

  // Same type and value (objects: the same object).
  bool operator==(const variant& other) const { return m_value == other.m_value; }
  // The held type counts, so variant(1) and variant(1u) differ, as do variant(1) and variant(1.0).
  bool operator!=(const variant& other) const { return !(*this == other); }

 private:
  template <class T>
  T toIntegral() const;
  double toDouble() const;
  bool toBool() const;
  std::string toString() const;
  JSObjectPtr toObject() const;
  VariantList toList() const;
  VariantMap toMap() const;
  [[noreturn]] void fail(const char* to) const;

  // FBVoid comes first so that a default-constructed variant is undefined.
  std::variant<FBVoid, FBNull, bool, int64_t, uint64_t, double, std::string, std::wstring, JSObjectPtr,
               VariantList, VariantMap>
      m_value;
};

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
const char* integralName() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1: return "int8";
      case 2: return "int16";
      case 4: return "int32";
      default: return "int64";
    }
  } else {
    switch (sizeof(T)) {
      case 1: return "uint8";
      case 2: return "uint16";
      case 4: return "uint32";
      default: return "uint64";
    }
  }
}
}  // namespace detail

template <class T>
T variant::toIntegral() const {
  const char* to = detail::integralName<T>();
  // Split by sign, because a mixed comparison would turn -1 into 18446744073709551615. A held -1
  // asked for as uint32_t fails at n >= 0, and an unsigned 300 asked for as int8_t fails against
  // 127.
  auto inRange = [](auto n) {
    using N = decltype(n);
    if constexpr (std::is_signed_v<N> == std::is_signed_v<T>) {
      return n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
    } else if constexpr (std::is_signed_v<N>) {
      return n >= 0 && static_cast<uint64_t>(n) <= std::numeric_limits<T>::max();
    } else {
      return n <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    }
  };
  if (auto* b = std::get_if<bool>(&m_value)) return *b ? 1 : 0;
  if (auto* i = std::get_if<int64_t>(&m_value)) {
    if (inRange(*i)) return static_cast<T>(*i);
    fail(to);
  }
  if (auto* u = std::get_if<uint64_t>(&m_value)) {
    if (inRange(*u)) return static_cast<T>(*u);
    fail(to);
  }
  if (std::holds_alternative<double>(m_value) || std::holds_alternative<std::string>(m_value) ||
      std::holds_alternative<std::wstring>(m_value)) {
    // Fractions are cut toward zero; anything outside T is refused.
    double t = 0;
    try {
      // Cutting comes before the range check: 255.9 fits uint8_t as 255, 256.0 does not, and -0.5
      // becomes negative zero, which passes t >= 0 and gives 0 even for unsigned types.
      t = std::trunc(toDouble());
    } catch (const bad_variant_cast&) {
      fail(to);
    }
    // Casting a double outside the integer's range is undefined, so these bounds, -2^63 inclusive
    // and 2^64 exclusive, are tested before the casts. NaN fails both tests and reaches fail.
    if (t >= -9223372036854775808.0 && t < 0) {
      if (inRange(static_cast<int64_t>(t))) return static_cast<T>(static_cast<int64_t>(t));
    } else if (t >= 0 && t < 18446744073709551616.0) {
      if (inRange(static_cast<uint64_t>(t))) return static_cast<T>(static_cast<uint64_t>(t));
    }
    fail(to);
  }
  fail(to);
}

template <class T>
T variant::convert_cast() const {
  // Order matters: bool is also an integral type and VariantList also a vector, so both are tested
  // before the general branches.
  if constexpr (std::is_same_v<T, variant>) {
    return *this;
  } else if constexpr (std::is_same_v<T, bool>) {
    return toBool();
  } else if constexpr (std::is_integral_v<T>) {
    return toIntegral<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(toDouble());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return toString();
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    return utf8_to_wstring(toString());
  } else if constexpr (std::is_same_v<T, JSObjectPtr>) {
    return toObject();
  } else if constexpr (std::is_same_v<T, VariantList>) {
    return toList();
  } else if constexpr (std::is_same_v<T, VariantMap>) {
    return toMap();
  } else if constexpr (detail::is_vector<T>::value) {
    T out;
    // Elements convert one by one, so a list of 1 and 2.7 gives 1 and 2 as int32_t; one that
    // cannot convert throws and the whole result is lost.
    for (const variant& v : toList()) out.push_back(v.convert_cast<typename T::value_type>());
    return out;
  } else {
    // The condition depends on T, so it fires only when this branch is instantiated.
    static_assert(sizeof(T) == 0, "FB::variant cannot convert to this type");
  }
}

}  // namespace FB
