#pragma once
// The files a user names (grammars, dictionaries, pronunciations, sounds),
// read with a bound: a browser would not take a script of gigabytes either,
// and /dev/zero must not fill the memory.
#include <cstdint>
#include <string>

namespace orvex {

constexpr std::uint64_t maxInputFileBytes = 64ull << 20;
extern const char* const maxInputFileText;  // "64 MiB"

// The whole file; input_error "<what> <path>: ..." when it cannot be read,
// is a folder or holds more than maxInputFileBytes. Pipes are read too.
std::string readInputFile(const std::string& path, const std::string& what);

// A regular file that can be read and is within the bound; its size.
std::uint64_t checkInputFile(const std::string& path, const std::string& what);

}  // namespace orvex
