#pragma once
// Base64 of RFC 4648 with the standard alphabet, padded, without line breaks.
#include <cstddef>
#include <string>

namespace varlo {

std::string base64Encode(const unsigned char* bytes, std::size_t count);

}  // namespace varlo
