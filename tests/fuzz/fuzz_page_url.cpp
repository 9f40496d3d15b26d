// The page URL check: the kit's URL parser and the plug-in's test of the
// session id and token, on the page's location as the input gives it (and
// through init, as the page calls it). A refused URL is an error; a crash or
// a sanitizer report is a finding.
#include <string>

#include "kit/uri.h"
#include "plugin_under_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PluginUnderFuzz& plugin = *new PluginUnderFuzz(false);  // lives as long as the process
  const std::string url(reinterpret_cast<const char*>(data), size);
  try {
    FB::URI::fromString(url);
  } catch (const FB::uri_error&) {
  }
  plugin.page->setURL(url);
  try {
    plugin.api->checkPage();
  } catch (const FB::uri_error&) {
  }
  try {
    // Past the check the engine's initialisation starts once; later calls only answer.
    plugin.api->Invoke("init", {});
  } catch (const FB::script_error&) {
  }
  plugin.browser.loop()->runPending();
  return 0;
}
