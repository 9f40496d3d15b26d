#pragma once
// Page URLs for the plug-in's page check: the token is the SHA-1 digest, in
// lower-case hex, of the host, the session id and the build's salt.
#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <string>

#include "host/browser.h"

namespace page_check {

inline std::string sha1Hex(const std::string& text) {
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

// The token of a page: hashed over exactly the texts given.
inline std::string token(const std::string& host, const std::string& sessionId) {
  return sha1Hex(host + sessionId + ORVEX_PAGE_CHECK_SALT);
}

const char* const sessionId = "0123456789abcdef0123456789abcdef";

inline std::string entitledURL(const std::string& host = "www.quillane.example") {
  return "https://" + host + "/lesson?sessionId=" + sessionId + "&pluginToken=" + token(host, sessionId);
}

inline host::PageOptions entitledPage() {
  host::PageOptions options;
  options.url = entitledURL();
  return options;
}

}  // namespace page_check
