#pragma once
// A plug-in library loaded the way a browser loads it: dlopen, the entry
// points by name, NP_Initialize and NP_GetEntryPoints. The library stays
// mapped until the process ends (its threads and static state may outlive
// any instance).
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/entry_points.h"

namespace host {

class load_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::string& path() const { return m_path; }
  const FB::PluginFuncs& funcs() const { return m_funcs; }
  // The MIME types of the library's MIME description.
  std::vector<std::string> mimeTypes() const;
  std::string pluginName(const std::string& mimetype) const { return m_funcs.getPluginName(mimetype); }
  std::string description(const std::string& mimetype) const { return m_funcs.getPluginDescription(mimetype); }
  const FB::VersionBlock& versionBlock() const { return *m_funcs.getVersionBlock(); }
  const FB::Resource* resource(const std::string& type, int id) const { return m_funcs.findResource(type, id); }

  FB::HRESULT registerServer() const { return m_register(); }
  FB::HRESULT unregisterServer() const { return m_unregister(); }
  FB::HRESULT install(bool install, const std::wstring& commandLine) const {
    return m_install(install, commandLine.c_str());
  }
  FB::HRESULT canUnloadNow() const { return m_canUnload(); }
  FB::HRESULT classObject(const std::string& classId, FB::ClassObjectPtr* object) const {
    return m_getClassObject(classId, object);
  }
  // Any other exported symbol (null when there is none).
  void* symbol(const std::string& name) const;

 private:
  void* required(const char* name) const;

  std::string m_path;
  void* m_handle = nullptr;
  FB::PluginFuncs m_funcs{};
  FB::NP_ShutdownFunc m_shutdown = nullptr;
  FB::DllRegisterServerFunc m_register = nullptr;
  FB::DllUnregisterServerFunc m_unregister = nullptr;
  FB::DllInstallFunc m_install = nullptr;
  FB::DllCanUnloadNowFunc m_canUnload = nullptr;
  FB::DllGetClassObjectFunc m_getClassObject = nullptr;
};
typedef std::shared_ptr<PluginLibrary> PluginLibraryPtr;

}  // namespace host
