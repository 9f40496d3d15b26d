#include "orvex_api.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <vector>

#include "orvex.h"

namespace fs = boost::filesystem;

OrvexAPI::OrvexAPI(const std::shared_ptr<Orvex>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"),
      m_plugin(plugin),
      m_host(host),
      // File names are bytes here: the UTF-8 path is the file-system path.
      m_pluginPath(plugin->getFSPath()) {
  registerMethod("getpluginversion", FB::make_method(this, &OrvexAPI::getpluginversion));
  registerAttribute("version", "1.0.0.0", true);
}

OrvexAPI::~OrvexAPI() {
  m_pluginPath.clear();
  m_host.reset();
  m_plugin.reset();
}

namespace {
// The name as a path inside the base folder, with slashes and backslashes
// both separating parts; false when it has a root, a drive part or "..",
// or a NUL: no file name holds one, and the system calls would end the
// path there ("..\0x" would be "..").
bool insideBase(const std::string& name, fs::path& relative) {
  if (name.find('\0') != std::string::npos) return false;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return false;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  std::vector<std::string> parts;
  boost::split(parts, name, boost::is_any_of("/\\"));
  for (const std::string& part : parts) {
    if (part == "..") return false;
    if (!part.empty()) relative /= part;
  }
  return true;
}
}  // namespace

std::string OrvexAPI::getpluginversion(const std::string& name) {
  fs::path relative;
  if (!insideBase(name, relative)) return std::string();
  const fs::path base = m_pluginPath.parent_path().parent_path().parent_path();
  const fs::path product = relative.empty() ? base : base / relative;
  if (!fs::exists(fs::status(product))) return std::string();
  for (fs::directory_iterator version(product), end; version != end; ++version) {
    if (!fs::is_directory(version->status())) continue;
    for (fs::directory_iterator entry(version->path()); entry != end; ++entry) {
      if (entry->path().filename().string().compare(0, 7, "npOrvex") == 0)
        return version->path().filename().string();
    }
  }
  return std::string();
}
