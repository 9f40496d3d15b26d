#pragma once
// FB::URI: the parts of a URL the plug-in reads. The domain is lower case,
// without user information and port; a "file" URL and one without "//"
// after the scheme have an empty domain.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace FB {

class uri_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct URI {
  std::string protocol;
  std::string domain;
  uint16_t port = 0;
  std::string path;  // everything after the authority: path, query and fragment

  // Throws uri_error when the URL has no scheme, a scheme of other than
  // letters and digits, or a port that is not a number.
  static URI fromString(const std::string& url);
};

}  // namespace FB
