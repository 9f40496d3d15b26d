/*
 * Hashes host, session id and salt into a token and builds the page address that carries the
 * session id and this token in its query.
 */
#include "page_token.h"

#include <random>

#include "sha1_hex.h"

namespace orvex {

std::string pluginToken(const std::string& host, const std::string& sessionId, const std::string& salt) {
  return sha1Hex(host + sessionId + salt);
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

// Host and path are joined directly, so path brings its own leading slash.
std::string entitledURL(const std::string& host, const std::string& sessionId, const std::string& salt,
                        const std::string& path) {
  return "https://" + host + path + "?sessionId=" + sessionId + "&pluginToken=" + pluginToken(host, sessionId, salt);
}

}  // namespace orvex
