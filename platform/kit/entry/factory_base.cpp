/*
 * Gives a plug-in library's factory its default behaviour: creating instances, describing them and
 * registering the library. Creation asks the plug-in's createPlugin for an instance and hands it
 * the browser host before returning it. Names, descriptions, script values and resources come from
 * pluginConfig(). Registration finds a script resource, runs it on a loaded copy of the registry
 * and saves that copy.
 */
#include "kit/factory_base.h"

#include <atomic>
#include <sstream>

#include "kit/entry_points.h"
#include "kit/plugin_config.h"
#include "kit/registry.h"

namespace FB {

namespace {
std::atomic<bool> perUser{false};

// Scripts quote the module path: a quote in it is written twice.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back(c);
  }
  return out;
}
}  // namespace

bool perUserRegistration() { return perUser.load(); }
void setPerUserRegistration(bool value) { perUser = value; }

FactoryBase::~FactoryBase() = default;

PluginCorePtr FactoryBase::createNpapiPlugin(const BrowserHostPtr& host, const std::string& mimetype) {
  PluginCorePtr plugin = createPlugin(mimetype);
  // A null from createPlugin goes back to the caller as it is, without a host.
  if (plugin) plugin->SetHost(host);
  return plugin;
}

PluginCorePtr FactoryBase::createActiveXPlugin(const BrowserHostPtr& host) {
  return createNpapiPlugin(host, pluginConfig().activeXMimeType);
}

std::string FactoryBase::getPluginName(const std::string&) { return pluginConfig().pluginName; }

std::string FactoryBase::getPluginDescription(const std::string& mimetype) {
  std::stringstream entries(pluginConfig().mimeDescription);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    const size_t first = entry.find(':');
    // The guard matters: npos + 1 wraps to 0, and the search would start over. In
    // "application/x-b::Demo B" first is 15 and second 16, which leaves "Demo B".
    const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
    if (second != std::string::npos && entry.compare(0, first, mimetype) == 0 && first == mimetype.size())
      return entry.substr(second + 1);
  }
  return "Unknown Description";
}

HRESULT FactoryBase::UpdateWindowsRegistry(bool install) { return runLibraryRegistryScript(103, install); }

HRESULT runLibraryRegistryScript(int resourceId, bool install) {
  try {
    const Resource* script = findResource("REGISTRY", resourceId);
    if (!script) return HResultSelfRegClass;
    const PluginConfig& config = pluginConfig();
    // Only the module path is quoted; the configured values are substituted as they stand.
    const std::map<std::string, std::string> substitutions{{"MODULE", quoted(modulePath())},
                                                           {"THREADING", config.threadingModel},
                                                           {"APPID", config.appId},
                                                           {"LIBID", config.libId}};
    RegistryStorePtr store = registryStore();
    Registry registry = store->load();
    // A script that throws skips the save, so the store keeps its former content.
    runRegistryScript(script->text(), substitutions, install, perUserRegistration(), registry);
    store->save(registry);
    return HResultOk;
  } catch (...) {
    return HResultSelfRegClass;
  }
}

const Resource* findResource(const std::string& type, int id) {
  for (const Resource& r : pluginConfig().resources) {
    // The pointer leads into the configuration's own vector; the first match wins.
    if (type == r.type && id == r.id) return &r;
  }
  return nullptr;
}

}  // namespace FB
