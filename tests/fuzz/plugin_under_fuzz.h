#pragma once
// The recognition plug-in's script object inside a page of the project's
// browser, in this process, as the fuzz targets drive it: one element of an
// entitled page, its engine initialised from the build's plug-in folder.
#include <sphinxbase/err.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/browser.h"
#include "kit/plugin_core.h"
#include "orvex.h"
#include "orvex_api.h"
#include "plugin/page_check.h"

class PluginUnderFuzz {
 public:
  // With init, waits for the engine's models.
  explicit PluginUnderFuzz(bool init) {
    err_set_logfp(NULL);
    setenv("JACK_NO_START_SERVER", "1", 1);  // the audio library finds no sound card either way
    FB::PluginCore::setFSPath(VARLO_PLUGIN_ROOT "/npOrvex2_2.3.1.1.so");
    page.reset(new host::Page(browser, page_check::entitledPage()));
    plugin = std::make_shared<Orvex>();
    // The element's own host, with the page's window, as the browser gives it.
    plugin->SetHost(std::make_shared<host::InstanceHost>(browser.loop(), page->window()));
    api = std::dynamic_pointer_cast<OrvexAPI>(plugin->getRootJSAPI());
    if (!init) return;
    api->registerEventMethod("oninit", page->function([this](const FB::VariantList&) {
      initialised = true;
      return FB::variant();
    }));
    api->Invoke("init", {});
    if (!browser.loop()->runUntil([this] { return initialised; }, std::chrono::seconds(120))) {
      std::fprintf(stderr, "the plug-in's engine did not start\n");
      std::abort();
    }
  }
  ~PluginUnderFuzz() {
    plugin->shutdown();
    api.reset();
    plugin.reset();
    page.reset();
  }

  // The page's JSON.parse of the text; empty when the page refuses it.
  FB::variant parse(const std::string& text) {
    try {
      return page->window()->GetProperty("JSON").convert_cast<FB::JSObjectPtr>()->Invoke("parse", {text});
    } catch (const FB::script_error&) {
      return FB::variant();
    }
  }

  bool initialised = false;  // an init result arrived
  host::Browser browser;
  std::unique_ptr<host::Page> page;
  std::shared_ptr<Orvex> plugin;
  std::shared_ptr<OrvexAPI> api;
};
