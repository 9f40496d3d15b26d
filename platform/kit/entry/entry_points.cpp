// The library's exported entry points. They are the only way in from a
// browser or an installer, so nothing thrown inside passes out of them
// other than FB::script_error from getScriptableObject.
#include "kit/entry_points.h"

#include <dlfcn.h>
#include <strings.h>
#include <wchar.h>

#include <filesystem>
#include <mutex>

#include "kit/script_error.h"

namespace FB {

// dladdr is given an address inside this very function, so it names the file that contains this
// code, which for a shared library is not the program. The program's path is only the fallback.
// The result is tidied as text, "/a/../b.so" to "/b.so", without resolving links.
std::string modulePath() {
  Dl_info info;
  std::string path;
  if (dladdr(reinterpret_cast<void*>(&modulePath), &info) && info.dli_fname && *info.dli_fname)
    path = info.dli_fname;
  std::error_code ec;
  if (path.empty()) path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return std::filesystem::absolute(path, ec).lexically_normal().string();
}

namespace {

// Guards initCount and stays locked during the factory's global calls, so a second caller waits
// until the first has finished them.
std::mutex initLock;
// Successful NP_Initialize calls not yet matched by NP_Shutdown.
int initCount = 0;

// The library records its path when it is loaded.
__attribute__((constructor)) void recordPath() { PluginCore::setFSPath(modulePath()); }

// The parameters come first, so that they are in place when the plug-in turns ready. A windowless
// one is made ready here because the host sends it no window.
void makeReady(const PluginCorePtr& plugin, const VariantMap& params) {
  plugin->setParams(params);
  if (plugin->isWindowless()) plugin->setReady();
}

// Null covers both a factory that declines and an exception, so the caller has only one failure to
// test for.
PluginCorePtr newInstance(const std::string& mimetype, const BrowserHostPtr& host, const VariantMap& params) {
  try {
    PluginCorePtr plugin = getFactoryInstance()->createNpapiPlugin(host, mimetype);
    if (plugin) makeReady(plugin, params);
    return plugin;
  } catch (...) {
    return PluginCorePtr();
  }
}

void setWindow(const PluginCorePtr& plugin, PluginWindow* window) {
  try {
    plugin->SetWindow(window);
  } catch (...) {
  }
}

JSAPIPtr getScriptableObject(const PluginCorePtr& plugin) {
  try {
    return plugin->getRootJSAPI();
  } catch (...) {
    // Has to be called within the handler, while the exception is still current. It does not
    // return, which is why no value follows.
    rethrowAsScriptError();
  }
}

// Takes the pointer by value, so a caller that moves its own in gives up its reference. Shutdown
// comes before the window is cleared, and each has its own try so that a failure in the first does
// not skip the second.
void destroyInstance(PluginCorePtr plugin) {
  if (!plugin) return;
  try {
    plugin->shutdown();
  } catch (...) {
  }
  try {
    plugin->ClearWindow();
  } catch (...) {
  }
  plugin.reset();
}

std::string getMIMEDescription() { return pluginConfig().mimeDescription; }
std::string getPluginName(const std::string& mimetype) { return getFactoryInstance()->getPluginName(mimetype); }
std::string getPluginDescription(const std::string& mimetype) {
  return getFactoryInstance()->getPluginDescription(mimetype);
}
const VersionBlock* getVersionBlock() { return &pluginConfig().versionBlock; }

// Holds no state: DllGetClassObject makes a new one for each request, and it builds instances
// through the factory just as newInstance does, but without a MIME type.
class ControlClassObject : public ClassObject {
 public:
  PluginCorePtr CreateInstance(const BrowserHostPtr& host, const VariantMap& params) override {
    PluginCorePtr plugin = getFactoryInstance()->createActiveXPlugin(host);
    if (plugin) makeReady(plugin, params);
    return plugin;
  }
};

}  // namespace
}  // namespace FB

using namespace FB;

// Only fills in the table and touches no plug-in state, so it does not depend on NP_Initialize
// having run.
NPError NP_GetEntryPoints(PluginFuncs* funcs) {
  if (!funcs) return NPErrInvalidParam;
  funcs->newInstance = &newInstance;
  funcs->setWindow = &setWindow;
  funcs->getScriptableObject = &getScriptableObject;
  funcs->destroyInstance = &destroyInstance;
  funcs->getMIMEDescription = &getMIMEDescription;
  funcs->getPluginName = &getPluginName;
  funcs->getPluginDescription = &getPluginDescription;
  funcs->getVersionBlock = &getVersionBlock;
  funcs->findResource = &findResource;
  return NPErrNone;
}

// The count rises only after the global initialization succeeded; if that throws, it stays 0 and
// the next call tries again.
NPError NP_Initialize() {
  try {
    std::lock_guard<std::mutex> lock(initLock);
    if (initCount == 0) getFactoryInstance()->globalPluginInitialize();
    ++initCount;
    return NPErrNone;
  } catch (...) {
    return NPErrGeneric;
  }
}

// After two initializations the first shutdown takes the count from 2 to 1 and the second to 0,
// which alone runs the global cleanup. A surplus call changes nothing and still reports success.
NPError NP_Shutdown() {
  try {
    std::lock_guard<std::mutex> lock(initLock);
    if (initCount > 0 && --initCount == 0) getFactoryInstance()->globalPluginDeinitialize();
    return NPErrNone;
  } catch (...) {
    return NPErrGeneric;
  }
}

// Script objects count as well as plug-ins, since a page may hold one longer than the instance it
// came from.
HRESULT DllCanUnloadNow() {
  return PluginCore::liveCount() == 0 && JSAPI::liveCount() == 0 ? HResultOk : HResultFalse;
}

HRESULT DllGetClassObject(const std::string& classId, ClassObjectPtr* object) {
  if (!object) return HResultFail;
  // Emptied first, so that a failure cannot leave an earlier object in the caller's pointer.
  object->reset();
  try {
    // Case is ignored because the hexadecimal digits of a class id may be written either way.
    if (strcasecmp(classId.c_str(), pluginConfig().classId.c_str()) != 0) return HResultClassNotAvailable;
    *object = std::make_shared<ControlClassObject>();
    return HResultOk;
  } catch (...) {
    return HResultFail;
  }
}

// The library's script runs first, and the factory's step only if it succeeded; the result is that
// of the last step run.
HRESULT DllRegisterServer() {
  try {
    HRESULT hr = runLibraryRegistryScript(101, true);
    if (succeeded(hr)) hr = getFactoryInstance()->UpdateWindowsRegistry(true);
    return hr;
  } catch (...) {
    return HResultSelfRegClass;
  }
}

// Undoes the steps of DllRegisterServer in reverse order. Both are tried even if the first reports
// failure, and then that first failure is returned.
HRESULT DllUnregisterServer() {
  try {
    const HRESULT control = getFactoryInstance()->UpdateWindowsRegistry(false);
    const HRESULT module = runLibraryRegistryScript(101, false);
    return succeeded(control) ? module : control;
  } catch (...) {
    return HResultSelfRegClass;
  }
}

// The command line "user", in any case, selects per-user registration; a null one or any other
// text deselects it. The earlier setting is put back at the end, which is reached even after a
// failure because both registration functions catch what is thrown.
HRESULT DllInstall(bool install, const wchar_t* commandLine) {
  const bool previous = perUserRegistration();
  setPerUserRegistration(commandLine && wcscasecmp(commandLine, L"user") == 0);
  HRESULT hr;
  if (install) {
    hr = DllRegisterServer();
    // Clears away a half-done registration. The result of this is ignored so that hr still tells
    // why the installation failed.
    if (!succeeded(hr)) DllUnregisterServer();
  } else {
    hr = DllUnregisterServer();
  }
  setPerUserRegistration(previous);
  return hr;
}
