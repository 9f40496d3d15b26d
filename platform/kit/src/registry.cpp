/*
 * Holds a registry as a tree of keys in memory and stores it as one JSON file. Loading and saving
 * handle the whole tree: toJson and fromJson recurse through the subkeys, and fromJson throws on a
 * part with the wrong shape. registryStore() returns the store given to setRegistryStore(), or
 * else builds a file store from environment variables.
 */
#include "kit/registry.h"

#include <json/json.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace FB {

// In a map with this order, "Software" and "SOFTWARE" are the same key.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

const RegistryKey* RegistryKey::find(const std::string& path) const {
  const RegistryKey* key = this;
  std::stringstream parts(path);
  std::string part;
  while (key && std::getline(parts, part, '\\')) {
    // Empty parts are skipped, so "\A\\B" finds the same key as "A\B", and an empty path gives
    // this key itself.
    if (part.empty()) continue;
    auto it = key->subkeys.find(part);
    key = it == key->subkeys.end() ? nullptr : &it->second;
  }
  return key;
}

std::vector<std::string> RegistryKey::keyPaths() const {
  std::vector<std::string> out;
  for (const auto& sub : subkeys) {
    out.push_back(sub.first);
    // A parent comes before what lies below it: A holding B gives "A", then "A\B".
    for (const std::string& below : sub.second.keyPaths()) out.push_back(sub.first + "\\" + below);
  }
  return out;
}

namespace {

Json::Value toJson(const RegistryKey& key) {
  Json::Value out(Json::objectValue);
  Json::Value values(Json::objectValue), keys(Json::objectValue);
  for (const auto& v : key.values) {
    Json::Value value(Json::objectValue);
    if (v.second.type == RegistryValue::String) {
      value["type"] = "REG_SZ";
      value["data"] = v.second.text;
    } else {
      value["type"] = "REG_DWORD";
      value["data"] = v.second.number;
    }
    values[v.first] = value;
  }
  for (const auto& k : key.subkeys) keys[k.first] = toJson(k.second);
  out["values"] = values;
  out["keys"] = keys;
  return out;
}

RegistryKey fromJson(const Json::Value& json) {
  if (!json.isObject()) throw registry_error("Malformed registry key");
  RegistryKey key;
  // A missing member reads as null here, which the checks below accept as an empty set.
  const Json::Value& values = json["values"];
  const Json::Value& keys = json["keys"];
  if (!values.isNull() && !values.isObject()) throw registry_error("Malformed registry values");
  if (!keys.isNull() && !keys.isObject()) throw registry_error("Malformed registry subkeys");
  for (const std::string& name : values.getMemberNames()) {
    const Json::Value& v = values[name];
    if (!v.isObject()) throw registry_error("Malformed registry value " + name);
    RegistryValue value;
    if (v["type"] == "REG_SZ" && v["data"].isString()) {
      value.text = v["data"].asString();
    } else if (v["type"] == "REG_DWORD" && v["data"].isUInt()) {
      value.type = RegistryValue::DWord;
      // The check above admits 0 to 4294967295, so the number fits 32 bits; negative and
      // fractional numbers are refused.
      value.number = v["data"].asUInt();
    } else {
      throw registry_error("Malformed registry value " + name);
    }
    key.values[name] = value;
  }
  for (const std::string& name : keys.getMemberNames()) key.subkeys[name] = fromJson(keys[name]);
  return key;
}

std::mutex storeLock;
// Hold storeLock while using the returned reference. The static is built on first use, so calls
// made during start-up find it ready.
RegistryStorePtr& chosenStore() {
  static RegistryStorePtr store;
  return store;
}

}  // namespace

FileRegistryStore::FileRegistryStore(const std::string& folder) : m_file(folder + "/registry.json") {}

Registry FileRegistryStore::load() {
  Registry registry;
  std::ifstream in(m_file);
  // A file that cannot be opened, such as one not yet created, gives an empty registry. One that
  // opens but does not parse throws.
  if (!in) return registry;
  Json::Value json;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &json, &errors) || !json.isObject())
    throw registry_error("Cannot read the registry file " + m_file + ": " + errors);
  for (const std::string& root : json.getMemberNames()) registry.subkeys[root] = fromJson(json[root]);
  return registry;
}

void FileRegistryStore::save(const Registry& registry) {
  Json::Value json(Json::objectValue);
  for (const auto& root : registry.subkeys) json[root.first] = toJson(root.second);
  std::error_code ec;
  const std::filesystem::path file(m_file);
  // An error here is not tested: if the folder is missing, opening the temporary file fails and
  // that throws.
  std::filesystem::create_directories(file.parent_path(), ec);
  // The new content goes to a file in the same folder and is then renamed over the old one, so a
  // reader finds either the old or the whole new content. The process id keeps two processes from
  // writing the same temporary file.
  const std::string temp = m_file + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    Json::StreamWriterBuilder builder;
    out << Json::writeString(builder, json) << '\n';
    // Closing flushes the buffer, so a failed write, as on a full disk, shows in the stream state
    // before the rename.
    out.close();
    if (!out) throw registry_error("Cannot write the registry file " + temp);
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw registry_error("Cannot replace the registry file " + m_file);
  }
}

void setRegistryStore(const RegistryStorePtr& store) {
  std::lock_guard<std::mutex> lock(storeLock);
  chosenStore() = store;
}

RegistryStorePtr registryStore() {
  {
    std::lock_guard<std::mutex> lock(storeLock);
    if (chosenStore()) return chosenStore();
  }
  // The first variable that is set and not empty wins. With just HOME=/home/u, the file is
  // /home/u/.local/share/fb-registry/registry.json. Each call that gets this far builds a new
  // store.
  const char* dir = std::getenv("FB_REGISTRY_DIR");
  if (dir && *dir) return std::make_shared<FileRegistryStore>(dir);
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return std::make_shared<FileRegistryStore>(std::string(data) + "/fb-registry");
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw registry_error("No folder for the registry: set FB_REGISTRY_DIR");
  return std::make_shared<FileRegistryStore>(std::string(home) + "/.local/share/fb-registry");
}

}  // namespace FB
