/*
 * Returns the first string stored under a key, or an empty one.
 */
#include "kit/plugin_config.h"

namespace FB {

std::string VersionBlock::value(const std::string& key) const {
  for (const auto& entry : strings) {
    if (entry.first == key) return entry.second;
  }
  return std::string();
}

}  // namespace FB
