/*
 * Opens a plug-in library, binds the exports a browser or installer needs and keeps the function
 * table it fills in. Construction either completes all of this or throws load_error: the exports
 * are resolved first, then the library is initialized, and only then asked for its entry points.
 * Destruction shuts the library down before it closes the handle.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>

#include <sstream>

namespace host {

PluginLibrary::PluginLibrary(const std::string& path) : m_path(path) {
  // Never unmapped: the library's threads and static state may outlive it.
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!m_handle) throw load_error(std::string("Cannot load plug-in library: ") + dlerror());
  auto getEntryPoints = reinterpret_cast<FB::NP_GetEntryPointsFunc>(required("NP_GetEntryPoints"));
  auto initialize = reinterpret_cast<FB::NP_InitializeFunc>(required("NP_Initialize"));
  m_shutdown = reinterpret_cast<FB::NP_ShutdownFunc>(required("NP_Shutdown"));
  m_register = reinterpret_cast<FB::DllRegisterServerFunc>(required("DllRegisterServer"));
  m_unregister = reinterpret_cast<FB::DllUnregisterServerFunc>(required("DllUnregisterServer"));
  m_install = reinterpret_cast<FB::DllInstallFunc>(required("DllInstall"));
  m_canUnload = reinterpret_cast<FB::DllCanUnloadNowFunc>(required("DllCanUnloadNow"));
  m_getClassObject = reinterpret_cast<FB::DllGetClassObjectFunc>(required("DllGetClassObject"));
  if (initialize() != FB::NPErrNone) throw load_error("NP_Initialize failed for " + path);
  if (getEntryPoints(&m_funcs) != FB::NPErrNone || !m_funcs.newInstance) {
    // No destructor runs after a constructor throws, so the successful NP_Initialize is balanced
    // here.
    m_shutdown();
    throw load_error("NP_GetEntryPoints failed for " + path);
  }
}

PluginLibrary::~PluginLibrary() {
  if (m_shutdown) m_shutdown();
  if (m_handle) dlclose(m_handle);
}

// For the constructor only: on failure it closes the handle itself, since the destructor will not
// run.
void* PluginLibrary::required(const char* name) const {
  void* s = dlsym(m_handle, name);
  if (!s) {
    dlclose(m_handle);
    throw load_error(std::string("Plug-in library without ") + name + ": " + m_path);
  }
  return s;
}

// Null when the library has no such export; unlike required, it neither throws nor closes
// anything.
void* PluginLibrary::symbol(const std::string& name) const { return dlsym(m_handle, name.c_str()); }

// Entries are separated by ";" and the type ends at the first ":". "a/x:ext:Text;b/y" gives "a/x"
// and "b/y"; empty entries are skipped.
std::vector<std::string> PluginLibrary::mimeTypes() const {
  std::vector<std::string> types;
  std::stringstream entries(m_funcs.getMIMEDescription());
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    const std::string type = entry.substr(0, entry.find(':'));
    if (!type.empty()) types.push_back(type);
  }
  return types;
}

}  // namespace host
