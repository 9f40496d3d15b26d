/*
 * Splits a URL into protocol, domain, port and path, and throws uri_error when a part is
 * malformed. The scheme is cut off first, then the authority; what follows, query and fragment
 * included, stays together in the path. Scheme and host are lower-cased, while the path is left as
 * written.
 */
#include "kit/uri.h"

#include <algorithm>
#include <cctype>

namespace FB {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

URI URI::fromString(const std::string& url) {
  URI uri;
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) throw uri_error("URL without a scheme: " + url);
  for (size_t i = 0; i < colon; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(url[i])))
      throw uri_error("URL scheme with characters other than letters and digits: " + url);
  }
  uri.protocol = lower(url.substr(0, colon));
  size_t rest = colon + 1;
  if (url.compare(rest, 2, "//") != 0) {
    // Without // there is no authority: "about:blank" gives the protocol "about" and the path
    // "blank".
    uri.path = url.substr(rest);
    return uri;
  }
  rest += 2;
  // The authority ends where the path, the query or the fragment begins
  // (a backslash counts as a slash): an "@" after a "?" is no user information.
  size_t end = url.find_first_of("/\\?#", rest);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(rest, end - rest);
  uri.path = url.substr(end);

  // User information is dropped up to the last @, so "a@b@host" leaves "host".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw uri_error("URL with an unclosed IPv6 address: " + url);
    // Colons inside brackets belong to the address: "[::1]:80" gives the host "[::1]", brackets
    // kept, and the port "80".
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw uri_error("URL with a malformed host: " + url);
      port = authority.substr(close + 2);
    }
  } else {
    const size_t portColon = authority.find(':');
    if (portColon != std::string::npos) {
      host = authority.substr(0, portColon);
      port = authority.substr(portColon + 1);
    }
  }
  if (!port.empty()) {
    unsigned long n = 0;
    for (char c : port) {
      // Testing the range at each digit stops n at 655359 at most, so a long run of digits cannot
      // overflow it.
      if (!std::isdigit(static_cast<unsigned char>(c)) || (n = n * 10 + (c - '0')) > 65535)
        throw uri_error("URL with a port that is not a number: " + url);
    }
    uri.port = static_cast<uint16_t>(n);
  }
  // A file URL has its host checked for form but not stored.
  if (uri.protocol != "file") uri.domain = lower(host);
  return uri;
}

}  // namespace FB
