/*
 * Hashes the text's bytes and prints each 32-bit digest word zero-padded to eight digits, so the
 * result keeps its 40 characters.
 */
#include "sha1_hex.h"

#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>

std::string sha1Hex(const std::string& text) {
  boost::uuids::detail::sha1 sha1;
  sha1.process_bytes(text.data(), text.size());
  boost::uuids::detail::sha1::digest_type digest;
  sha1.get_digest(digest);
  std::string hex;
  for (unsigned int word : digest) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", word);
    hex += buffer;
  }
  return hex;
}
