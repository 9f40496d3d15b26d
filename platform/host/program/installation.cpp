/*
 * Finds the plug-in folder and the rig module by joining relative paths fixed at compile time to
 * the folder of the running executable.
 */
#include "installation.h"

#include <unistd.h>

#include <climits>

#include "page_objects.h"

namespace orvex {

std::string programFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating null and cuts a long path without an error, so a full buffer
  // counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
    throw input_error("Cannot find this program's own file (/proc/self/exe) to find its installation");
  const std::string program(path, static_cast<size_t>(n));
  return program.substr(0, program.rfind('/'));
}

std::string installedPluginFolder() { return programFolder() + "/" ORVEX_PLUGIN_FOLDER_FROM_PROGRAM; }

std::string installedRigModule() { return programFolder() + "/" ORVEX_RIG_MODULE_FROM_PROGRAM; }

}  // namespace orvex
