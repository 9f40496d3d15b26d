// The page's grammar objects and dictionary entries, as JSON the page
// parses, through the plug-in's script members (the kit's argument
// conversion, the parsers, the engine's grammar check and a real
// recognizer). The input is one JSON object:
//   {"options": {...}, "dictionary": [{"w": ..., "p": ...}, ...],
//    "grammar": {"start": ..., "end": ..., "transitions": [...]}, "sensitivity": n}
// Every part is optional and may be any JSON value. A refusal is a script
// error; a crash, a sanitizer report or another exception is a finding.
#include <string>

#include "plugin_under_fuzz.h"

namespace {

PluginUnderFuzz* plugin = nullptr;  // lives as long as the process

// A script call as the page makes it; a script error is the plug-in's refusal.
void call(const std::string& member, const FB::VariantList& args) {
  try {
    plugin->api->Invoke(member, args);
  } catch (const FB::script_error&) {
  }
}

FB::variant part(const FB::variant& input, const char* name) {
  if (!input.is_of_type<FB::JSObjectPtr>()) return FB::variant();
  const FB::JSObjectPtr object = input.convert_cast<FB::JSObjectPtr>();
  return object->HasProperty(name) ? object->GetProperty(name) : FB::variant();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  // Words and grammars pile up in one engine: a fresh plug-in now and then.
  if (!plugin || ++runs % 2000 == 0) {
    delete plugin;
    plugin = new PluginUnderFuzz(true);
  }
  const FB::variant input = plugin->parse(std::string(reinterpret_cast<const char*>(data), size));
  const FB::variant options = part(input, "options");
  if (!options.empty()) {
    call("init", {options});
    call("init", {plugin->parse("{\"testMode\": 0}")});  // back to no test mode
  }
  const FB::variant dictionary = part(input, "dictionary");
  if (!dictionary.empty()) call("addDictionary", {dictionary});
  const FB::variant grammar = part(input, "grammar");
  const FB::variant sensitivity = part(input, "sensitivity");
  if (!grammar.empty()) {
    if (sensitivity.empty())
      call("addGrammar", {grammar});
    else
      call("addGrammar", {grammar, sensitivity});
  }
  if (runs % 128 == 0) call("reset", {});
  plugin->browser.loop()->runPending();
  return 0;
}
