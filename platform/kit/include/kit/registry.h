#pragma once
// The kit's registry: a tree of keys under the roots HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, with key names compared without
// case, a default value and named string or DWORD values per key; the
// stores that keep it; and the runner of registry scripts.
//
// Registry scripts use the registrar's syntax: a root (HKCR, HKCU, HKLM or
// the long names) followed by a block of keys; a key is
//   [NoRemove | ForceRemove] name [= s 'default'] [{ body }]
// and a body holds keys and values "val name = s 'text'" or
// "val name = d 'number'". %NAME% is replaced from the substitution table
// ("%%" is a percent sign). Registering writes every key; ForceRemove keys
// are deleted with their subtree first. Unregistering deletes ForceRemove
// keys with their subtree and plain keys that have no subkeys left, the
// named values of NoRemove keys, and never a NoRemove key.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace FB {

class registry_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct RegistryValue {
  enum Type { String, DWord } type = String;
  std::string text;
  uint32_t number = 0;
  bool operator==(const RegistryValue& o) const {
    return type == o.type && (type == String ? text == o.text : number == o.number);
  }
};

struct RegistryKey {
  // The default value has the empty name.
  std::map<std::string, RegistryValue, CaseInsensitiveLess> values;
  std::map<std::string, RegistryKey, CaseInsensitiveLess> subkeys;

  // Null when a part of the backslash-separated path is missing.
  const RegistryKey* find(const std::string& path) const;
  RegistryKey* find(const std::string& path) {
    return const_cast<RegistryKey*>(static_cast<const RegistryKey*>(this)->find(path));
  }
  // Every key path below this key ("A", "A\B", ...), in name order.
  std::vector<std::string> keyPaths() const;
};

// The whole registry: its subkeys are the roots ("HKEY_LOCAL_MACHINE"),
// so find("HKEY_LOCAL_MACHINE\\Software") and keyPaths() start at a root.
struct Registry : RegistryKey {};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  virtual Registry load() = 0;
  virtual void save(const Registry& registry) = 0;
};
typedef std::shared_ptr<RegistryStore> RegistryStorePtr;

class MemoryRegistryStore : public RegistryStore {
 public:
  Registry load() override { return m_registry; }
  void save(const Registry& registry) override { m_registry = registry; }

 private:
  Registry m_registry;
};

// The file "registry.json" in a folder; a missing file is an empty
// registry. Saving writes a new file and renames it over the old one.
class FileRegistryStore : public RegistryStore {
 public:
  explicit FileRegistryStore(const std::string& folder);
  Registry load() override;
  void save(const Registry& registry) override;
  std::string file() const { return m_file; }

 private:
  std::string m_file;
};

// The store that registration uses: the one set here, else a file store in
// the folder named by the environment variable FB_REGISTRY_DIR, else in
// $XDG_DATA_HOME/fb-registry (default ~/.local/share/fb-registry).
void setRegistryStore(const RegistryStorePtr& store);
RegistryStorePtr registryStore();

// Runs a script against a registry. perUser maps HKEY_CLASSES_ROOT to
// HKEY_CURRENT_USER\Software\Classes and HKEY_LOCAL_MACHINE to
// HKEY_CURRENT_USER. The whole script is read before anything is changed:
// a syntax error or an unknown substitution throws registry_error and
// leaves the registry as it was.
void runRegistryScript(const std::string& script, const std::map<std::string, std::string>& substitutions,
                       bool install, bool perUser, Registry& registry);

}  // namespace FB
