// The kit's registry scripts: substitution, parsing, registering and then
// unregistering against a registry; and the registry file the kit keeps.
// The first byte chooses: per user or for the machine, and whether the rest
// is a script or the registry file. A refusal is registry_error; a crash or
// a sanitizer report is a finding.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "kit/registry.h"

namespace {

const std::map<std::string, std::string> substitutions = {
    {"MODULE", "/opt/Tarvelle/Orvex2/2.3.1.1/npOrvex2_2.3.1.1.so"},
    {"APPID", "{9C2A6F41-3D7B-4E58-A1C0-5B8E2D4F7A19}"},
    {"LIBID", "{0F3B55D2-8E61-4C07-9A4D-2B7C19E5A3F0}"},
    {"THREADING", "Apartment"},
    {"CLSID", "{5E7D0B34-1A92-4F6C-B8E3-7C40D2A915B6}"}};

// A registry with keys the scripts may meet.
FB::Registry startingRegistry() {
  FB::Registry registry;
  FB::runRegistryScript(
      "HKCR { NoRemove CLSID { ForceRemove '%CLSID%' = s 'Orvex2' { val ThreadingModel = s 'Apartment' } } }",
      substitutions, true, false, registry);
  return registry;
}

std::string scratchFolder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/varlo-fuzz-registry-XXXXXX";
    if (!mkdtemp(&pattern[0])) std::abort();
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode & 4) {
    const std::string folder = scratchFolder();
    std::ofstream(folder + "/registry.json", std::ios::binary | std::ios::trunc) << text;
    FB::FileRegistryStore store(folder);
    try {
      const FB::Registry registry = store.load();
      store.save(registry);
    } catch (const FB::registry_error&) {
    }
    return 0;
  }
  const bool perUser = mode & 1;
  FB::Registry registry = startingRegistry();
  try {
    FB::runRegistryScript(text, substitutions, true, perUser, registry);
    FB::runRegistryScript(text, substitutions, false, perUser, registry);
  } catch (const FB::registry_error&) {
  }
  if (mode & 2) {
    try {
      FB::runRegistryScript(text, substitutions, false, perUser, registry);
    } catch (const FB::registry_error&) {
    }
  }
  return 0;
}
