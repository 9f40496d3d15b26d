#pragma once
// UTF-8 and wide text. Malformed input never fails: each bad byte (or
// unpaired value) becomes U+FFFD.
#include <string>

namespace FB {

std::wstring utf8_to_wstring(const std::string& text);
std::string wstring_to_utf8(const std::wstring& text);

}  // namespace FB
