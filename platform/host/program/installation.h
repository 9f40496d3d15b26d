#pragma once
// Where the host program finds what it loads: the recognition plug-in's
// folder and the rig's ALSA module, both at fixed places relative to the
// program's own file, so that a build tree, a moved build tree and an
// installation (cmake --install, the Debian package) all run.
#include <string>

namespace orvex {

// The folder of the running program (from /proc/self/exe).
std::string programFolder();

std::string installedPluginFolder();
std::string installedRigModule();

}  // namespace orvex
