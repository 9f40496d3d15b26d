/*
 * Turns a variant into a JSON value by testing its held type in turn and recursing through lists
 * and maps. Empty and null variants both become JSON null. A type outside the tested ones throws
 * bad_variant_cast, and one such element deep in a list fails the whole conversion.
 */
#include "kit/json.h"

namespace FB {

Json::Value variantToJsonValue(const variant& value) {
  if (value.empty() || value.is_null()) return Json::Value(Json::nullValue);
  if (value.is_of_type<bool>()) return Json::Value(value.convert_cast<bool>());
  if (value.is_of_type<int64_t>()) return Json::Value(static_cast<Json::Int64>(value.convert_cast<int64_t>()));
  if (value.is_of_type<uint64_t>())
    return Json::Value(static_cast<Json::UInt64>(value.convert_cast<uint64_t>()));
  if (value.is_of_type<double>()) return Json::Value(value.convert_cast<double>());
  if (value.is_of_type<std::string>() || value.is_of_type<std::wstring>())
    return Json::Value(value.convert_cast<std::string>());
  if (value.is_of_type<VariantList>()) {
    // Starting from an array value keeps an empty list as an empty array rather than null.
    Json::Value out(Json::arrayValue);
    for (const variant& v : value.convert_cast<VariantList>()) out.append(variantToJsonValue(v));
    return out;
  }
  if (value.is_of_type<VariantMap>()) {
    Json::Value out(Json::objectValue);
    for (const auto& entry : value.convert_cast<VariantMap>()) out[entry.first] = variantToJsonValue(entry.second);
    return out;
  }
  throw bad_variant_cast(value.typeName(), "JSON value");
}

}  // namespace FB
