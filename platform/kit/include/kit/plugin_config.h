#pragma once
// What a plug-in library tells the kit about itself. The plug-in's build
// configuration defines FB::pluginConfig() and the resource table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace FB {

// The library's version block: fixed information and the string table of
// one language.
struct VersionBlock {
  uint16_t fileVersion[4];
  uint16_t productVersion[4];
  uint32_t fileFlags;
  uint32_t fileOS;    // 0x4: 32-bit Windows
  uint32_t fileType;  // 2: dynamic library
  uint16_t language;  // 0x0409
  uint16_t codePage;  // 1252
  // Keys in order: CompanyName, FileDescription, FileVersion, ...
  std::vector<std::pair<std::string, std::string>> strings;
  std::string value(const std::string& key) const;
};

// A resource of the library: a registry script ("REGISTRY"), the type
// library source ("TYPELIB"), the manifest ("24"), a string ("STRING").
struct Resource {
  const char* type;
  int id;
  const char* data;
  size_t size;
  std::string text() const { return std::string(data, size); }
};

struct PluginConfig {
  std::string pluginName;       // the kit's plug-in name
  std::string mimeDescription;  // "type:extensions:description;" per MIME type
  std::string activeXMimeType;  // what an ActiveX instance is created with
  std::string classId;          // the control's class id, in braces
  std::string appId;            // the kit's application id, in braces
  std::string libId;            // the type library's id, in braces
  std::string threadingModel;
  VersionBlock versionBlock;
  std::vector<Resource> resources;
};

const PluginConfig& pluginConfig();

// Null when the library has no such resource.
const Resource* findResource(const std::string& type, int id);

}  // namespace FB
