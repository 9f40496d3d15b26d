#pragma once
// Variants as jsoncpp values: texts become strings (wide ones as UTF-8),
// maps objects, lists arrays; undefined and null become null. Page objects
// have no JSON form: bad_variant_cast.
#include <json/json.h>

#include "kit/variant.h"

namespace FB {

Json::Value variantToJsonValue(const variant& value);

}  // namespace FB
