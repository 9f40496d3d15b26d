// The version check plug-in's getpluginversion on product names from the
// input, called as the page calls it, over an installation tree of
// folders, files and links. A refusal is a script error (the kit's, for an
// argument it cannot take, or a file-system error such as a name that names
// a file); a crash or a sanitizer report is a finding.
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/browser.h"
#include "kit/plugin_core.h"
#include "orvex.h"
#include "orvex_api.h"

namespace fs = boost::filesystem;

namespace {

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file.string()) << "not a library";
}

// <root>/Tarvelle/OrvexCheck/1.0.0.0/npOrvexCheck.so is the plug-in; the
// base folder is <root>/Tarvelle.
struct CheckUnderFuzz {
  CheckUnderFuzz() {
    std::string pattern = "/tmp/varlo-fuzz-check-XXXXXX";
    if (!mkdtemp(&pattern[0])) std::abort();
    const fs::path base = fs::path(pattern) / "Tarvelle";
    touch(base / "OrvexCheck" / "1.0.0.0" / "npOrvexCheck.so");
    touch(base / "Orvex2" / "2.3.1.1" / "npOrvex2_2.3.1.1.so");
    touch(base / "Orvex2" / "2.2.0.0" / "readme.txt");
    touch(base / "Orvex2" / "npOrvex_stray.so");
    touch(base / "Other" / "Deep" / "1.0" / "npOrvexOld.so");
    fs::create_directories(base / "Empty");
    fs::create_symlink(base / "Orvex2", base / "Link");
    fs::create_symlink(base / "Missing", base / "Dangling");
    fs::create_symlink(base, base / "Loop");
    FB::PluginCore::setFSPath((base / "OrvexCheck" / "1.0.0.0" / "npOrvexCheck.so").string());
    page.reset(new host::Page(browser));
    plugin = std::make_shared<Orvex>();
    plugin->SetHost(std::make_shared<host::InstanceHost>(browser.loop(), page->window()));
    api = plugin->getRootJSAPI();
  }
  host::Browser browser;
  std::unique_ptr<host::Page> page;
  std::shared_ptr<Orvex> plugin;
  FB::JSAPIPtr api;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CheckUnderFuzz& check = *new CheckUnderFuzz;  // lives as long as the process
  const std::string name(reinterpret_cast<const char*>(data), size);
  try {
    check.api->Invoke("getpluginversion", {name});
  } catch (const FB::script_error&) {
  }
  return 0;
}
