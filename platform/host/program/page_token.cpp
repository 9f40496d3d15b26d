#include "page_token.h"

#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <random>

namespace orvex {

std::string pluginToken(const std::string& host, const std::string& sessionId, const std::string& salt) {
  const std::string message = host + sessionId + salt;
  boost::uuids::detail::sha1 digest;
  digest.process_bytes(message.data(), message.size());
  unsigned int words[5];
  digest.get_digest(words);
  char hex[41];
  std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", words[0], words[1], words[2], words[3], words[4]);
  return hex;
}

std::string newSessionId() {
  static const char digits[] = "0123456789abcdef";
  std::random_device device;
  std::mt19937 random(device());
  std::uniform_int_distribution<int> digit(0, 15);
  std::string id;
  for (int i = 0; i < 32; ++i) id += digits[digit(random)];
  return id;
}

std::string entitledURL(const std::string& host, const std::string& sessionId, const std::string& salt,
                        const std::string& path) {
  return "https://" + host + path + "?sessionId=" + sessionId + "&pluginToken=" + pluginToken(host, sessionId, salt);
}

}  // namespace orvex
