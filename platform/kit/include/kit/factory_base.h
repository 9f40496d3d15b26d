#pragma once
// FB::FactoryBase: the plug-in library's one factory. The kit's entry points
// reach it through getFactoryInstance(), which the plug-in defines.
#include <cstdint>
#include <memory>
#include <string>

#include "kit/plugin_core.h"

namespace FB {

typedef int32_t HRESULT;  // as on Windows: failures are negative
constexpr HRESULT HResultOk = 0;
constexpr HRESULT HResultFalse = 1;
constexpr HRESULT HResultFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT HResultClassNotAvailable = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT HResultSelfRegClass = static_cast<HRESULT>(0x80040201u);
inline bool succeeded(HRESULT hr) { return hr >= 0; }

class FactoryBase : public std::enable_shared_from_this<FactoryBase> {
 public:
  virtual ~FactoryBase();
  virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
  virtual void globalPluginInitialize() {}
  virtual void globalPluginDeinitialize() {}

  // An instance with its host, as an NPAPI browser or as the ActiveX
  // control (created with the configured ActiveX MIME type).
  virtual PluginCorePtr createNpapiPlugin(const BrowserHostPtr& host, const std::string& mimetype);
  virtual PluginCorePtr createActiveXPlugin(const BrowserHostPtr& host);
  virtual std::string getPluginName(const std::string& mimetype);
  // The description of the MIME description's entry for the type, else
  // "Unknown Description".
  virtual std::string getPluginDescription(const std::string& mimetype);
  // Runs registry script 103 (the control's keys).
  virtual HRESULT UpdateWindowsRegistry(bool install);
};
typedef std::shared_ptr<FactoryBase> FactoryBasePtr;

// Registers or unregisters one registry script of the library with the
// kit's substitutions (%MODULE%, %THREADING%, %APPID%, %LIBID%).
HRESULT runLibraryRegistryScript(int resourceId, bool install);
// Registration for the current user only, during DllInstall "user".
bool perUserRegistration();
void setPerUserRegistration(bool perUser);

}  // namespace FB

FB::FactoryBasePtr getFactoryInstance();
