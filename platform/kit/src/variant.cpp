/*
 * Converts the value held in a variant to the type a caller asks for. Each conversion tests the
 * stored alternatives in turn, returns when one fits and otherwise ends in fail(), which throws
 * bad_variant_cast naming both types. Narrow and wide text both pass through toString(), so they
 * share one path into parseNumber(). Script objects are read property by property to build lists
 * and maps. The stored value itself is not changed.
 */
#include "kit/variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "kit/js_object.h"

namespace FB {

bad_variant_cast::bad_variant_cast(const std::string& from, const std::string& to)
    : m_text("Cannot convert from " + from + " to " + to) {}

std::string variant::typeName() const {
  // Indexed by m_value.index(), so the order must match the alternatives of the variant's
  // declaration; moving one there would put wrong names in the error messages.
  static const char* const names[] = {"undefined", "null",    "bool",   "int64", "uint64", "double",
                                      "string",    "wstring", "object", "list",  "map"};
  return names[m_value.index()];
}

// Throws on each call, so a conversion can end with it instead of a return.
void variant::fail(const char* to) const { throw bad_variant_cast(typeName(), to); }

namespace {
// A whole number text, blanks around it allowed; false for anything else.
bool parseNumber(const std::string& text, double& out) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return false;
  const std::string t = text.substr(b, e - b);
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so "12px" leaves end short of the text and
  // is refused. The finite check turns away "inf", "nan" and an overflow such as "1e999".
  return end == t.c_str() + t.size() && std::isfinite(out);
}
}  // namespace

double variant::toDouble() const {
  if (auto* b = std::get_if<bool>(&m_value)) return *b ? 1.0 : 0.0;
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (auto* i = std::get_if<int64_t>(&m_value)) return static_cast<double>(*i);
  if (auto* u = std::get_if<uint64_t>(&m_value)) return static_cast<double>(*u);
  if (auto* d = std::get_if<double>(&m_value)) return *d;
  if (std::holds_alternative<std::string>(m_value) || std::holds_alternative<std::wstring>(m_value)) {
    double d;
    if (parseNumber(toString(), d)) return d;
  }
  fail("double");
}

bool variant::toBool() const {
  if (auto* b = std::get_if<bool>(&m_value)) return *b;
  if (auto* i = std::get_if<int64_t>(&m_value)) return *i != 0;
  if (auto* u = std::get_if<uint64_t>(&m_value)) return *u != 0;
  // NaN is unequal to itself, so it counts as false, like zero.
  if (auto* d = std::get_if<double>(&m_value)) return *d != 0 && *d == *d;
  if (std::holds_alternative<std::string>(m_value) || std::holds_alternative<std::wstring>(m_value)) {
    const std::string s = toString();
    if (strcasecmp(s.c_str(), "true") == 0) return true;
    if (strcasecmp(s.c_str(), "false") == 0) return false;
    double d;
    // Text other than the two words must be a number: "0.0" is false, "2" is true and "yes"
    // throws.
    if (parseNumber(s, d)) return d != 0;
  }
  fail("bool");
}

std::string variant::toString() const {
  if (auto* s = std::get_if<std::string>(&m_value)) return *s;
  if (auto* w = std::get_if<std::wstring>(&m_value)) return wstring_to_utf8(*w);
  if (auto* b = std::get_if<bool>(&m_value)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&m_value)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&m_value)) return std::to_string(*u);
  if (auto* d = std::get_if<double>(&m_value)) {
    if (std::isnan(*d)) return "NaN";
    if (std::isinf(*d)) return *d > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    // Gives the shortest text that reads back as the same double, 0.1 as "0.1", whatever the
    // locale. No terminating zero is written, so r.ptr marks the end.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, *d);
    return std::string(buffer, r.ptr);
  }
  fail("string");
}

JSObjectPtr variant::toObject() const {
  if (auto* o = std::get_if<JSObjectPtr>(&m_value)) return *o;
  // Undefined and null become an empty pointer instead of an error, so callers must test the
  // result.
  if (empty() || is_null()) return JSObjectPtr();
  fail("object");
}

VariantList variant::toList() const {
  if (auto* l = std::get_if<VariantList>(&m_value)) return *l;
  if (auto* o = std::get_if<JSObjectPtr>(&m_value)) {
    // A page array: "length" and the elements "0" to "length - 1". An
    // object claiming more elements than it has members is none: a page
    // could otherwise make the plug-in fetch and keep billions of them.
    if (*o && (*o)->HasProperty("length")) {
      const uint32_t length = (*o)->GetProperty("length").convert_cast<uint32_t>();
      if (length > (*o)->getMemberNames().size()) fail("list");
      VariantList out;
      out.reserve(length);
      for (uint32_t i = 0; i < length; ++i) out.push_back((*o)->GetProperty(std::to_string(i)));
      return out;
    }
  }
  fail("list");
}

VariantMap variant::toMap() const {
  if (auto* m = std::get_if<VariantMap>(&m_value)) return *m;
  if (auto* o = std::get_if<JSObjectPtr>(&m_value)) {
    VariantMap out;
    // A null object gives an empty map here, while toList() refuses it.
    if (!*o) return out;
    for (const std::string& name : (*o)->getMemberNames()) out[name] = (*o)->GetProperty(name);
    return out;
  }
  fail("map");
}

}  // namespace FB
