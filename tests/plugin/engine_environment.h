#pragma once
// What the tests of the real plug-in share: a private temporary folder (the
// engine prunes and logs there), a virtual microphone that plays silence,
// both made before the audio library starts, and page listeners.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "host/browser.h"
#include "page_check.h"
#include "rig/rig.h"

namespace engine_test {

namespace fs = std::filesystem;

using page_check::errorOf;

class Environment {
 public:
  explicit Environment(const std::string& name)
      : folder(fs::temp_directory_path() / ("orvex-engine-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("TEMP", folder.c_str(), 1);
    rig = std::make_unique<rig::Rig>(std::vector<rig::Device>{rig::microphone("Internal Mic"), rig::speaker("Speakers")});
  }
  ~Environment() {
    rig.reset();
    fs::remove_all(folder);
  }
  fs::path folder;
  std::unique_ptr<rig::Rig> rig;
};

// Events of one name as the page receives them.
struct Listener {
  explicit Listener(host::Page& page)
      : function(page.function([this](const FB::VariantList& args) {
          received.push_back(args);
          return FB::variant();
        })) {}
  std::vector<FB::VariantList> received;
  host::PageObjectPtr function;
};

}  // namespace engine_test
