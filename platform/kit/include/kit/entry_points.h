#pragma once
// The entry points of a plug-in library, with the kit's own C++ types. A
// browser dlopens the library, calls NP_Initialize, fills a PluginFuncs
// table with NP_GetEntryPoints and drives instances through it; COM-style
// hosts ask DllGetClassObject for the control's class object; installers
// call DllRegisterServer, DllUnregisterServer or DllInstall.
#include <cstdint>
#include <memory>
#include <string>

#include "kit/factory_base.h"
#include "kit/plugin_config.h"
#include "kit/plugin_core.h"

namespace FB {

typedef int16_t NPError;
constexpr NPError NPErrNone = 0;
constexpr NPError NPErrGeneric = 1;
constexpr NPError NPErrInvalidParam = 9;

struct PluginFuncs {
  // A new instance for the type, with its host and element parameters; a
  // windowless instance is ready at once, any other once it has a window.
  PluginCorePtr (*newInstance)(const std::string& mimetype, const BrowserHostPtr& host,
                               const VariantMap& params);
  void (*setWindow)(const PluginCorePtr& instance, PluginWindow* window);
  // The root script object; failures are FB::script_error.
  JSAPIPtr (*getScriptableObject)(const PluginCorePtr& instance);
  // Shut-down, then release. Nothing thrown reaches the caller.
  void (*destroyInstance)(PluginCorePtr instance);
  std::string (*getMIMEDescription)();
  std::string (*getPluginName)(const std::string& mimetype);
  std::string (*getPluginDescription)(const std::string& mimetype);
  const VersionBlock* (*getVersionBlock)();
  const Resource* (*findResource)(const std::string& type, int id);
};

// What DllGetClassObject gives for the control's class id.
class ClassObject {
 public:
  virtual ~ClassObject() = default;
  virtual PluginCorePtr CreateInstance(const BrowserHostPtr& host, const VariantMap& params) = 0;
};
typedef std::shared_ptr<ClassObject> ClassObjectPtr;

// Full path of the library that holds this code.
std::string modulePath();

}  // namespace FB

extern "C" {
FB::NPError NP_GetEntryPoints(FB::PluginFuncs* funcs);
FB::NPError NP_Initialize();
FB::NPError NP_Shutdown();
FB::HRESULT DllCanUnloadNow();
FB::HRESULT DllGetClassObject(const std::string& classId, FB::ClassObjectPtr* object);
FB::HRESULT DllRegisterServer();
FB::HRESULT DllUnregisterServer();
FB::HRESULT DllInstall(bool install, const wchar_t* commandLine);
}

// The exported functions, by name, as a browser looks them up.
namespace FB {
typedef NPError (*NP_GetEntryPointsFunc)(PluginFuncs*);
typedef NPError (*NP_InitializeFunc)();
typedef NPError (*NP_ShutdownFunc)();
typedef HRESULT (*DllCanUnloadNowFunc)();
typedef HRESULT (*DllGetClassObjectFunc)(const std::string&, ClassObjectPtr*);
typedef HRESULT (*DllRegisterServerFunc)();
typedef HRESULT (*DllUnregisterServerFunc)();
typedef HRESULT (*DllInstallFunc)(bool, const wchar_t*);
}  // namespace FB
