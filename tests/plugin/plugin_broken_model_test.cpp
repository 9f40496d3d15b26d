// The recognition plug-in installed, as a copy of its library, in a folder
// whose acoustic model the decoder cannot start from.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_environment.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

// The copy of the library in the folder, beside the build's models with
// feature parameters that lack the model's split into three streams.
fs::path installWithABrokenModel(const fs::path& folder) {
  const fs::path installed = fs::path(PLUGIN_MODULE).parent_path();
  const fs::path model = folder / "resources/am/tovk2.cd_semi_8000";
  fs::create_directories(model);
  for (const auto& file : fs::directory_iterator(installed / "resources/am/tovk2.cd_semi_8000"))
    fs::create_symlink(file.path(), model / file.path().filename());
  fs::remove(model / "feat.params");
  std::ofstream(model / "feat.params") << "-feat 1s_c_d_dd\n";
  fs::create_directory_symlink(installed / "resources/lm", folder / "resources/lm");
  const fs::path copy = folder / fs::path(PLUGIN_MODULE).filename();
  fs::copy_file(PLUGIN_MODULE, copy);
  return copy;
}

// A page with an element of the copy.
struct InstalledPage {
  explicit InstalledPage(const fs::path& copy)
      : page(browser, page_check::entitledPage()),
        element(page.embed(browser.load(copy.string()), "application/x-orvex2")) {}
  ~InstalledPage() { element->destroy(); }
  // init, then the status of "oninit" (-1: none came).
  int initStatus() {
    Listener init(page);
    element->addEventListener("oninit", init.function);
    element->call("init");
    if (!browser.loop()->runUntil([&] { return !init.received.empty(); }, 60s)) return -1;
    EXPECT_EQ(init.received.size(), 1u);
    return init.received[0][0].convert_cast<int>();
  }
  host::Browser browser;
  host::Page page;
  std::unique_ptr<host::Element> element;
};

TEST(EngineWithABrokenModel, InitReportsStatus3AndStartIsARecognizerError) {
  Environment environment("brokenmodel");
  InstalledPage installed(installWithABrokenModel(environment.folder / "plugin"));
  ASSERT_EQ(installed.initStatus(), 3);
  const std::string error = errorOf([&] { installed.element->call("start"); });
  EXPECT_EQ(error.rfind("Recognizer ", 0), 0u) << error;
  EXPECT_NE(error.find("RecognizerNotInitializedException"), std::string::npos) << error;
}

TEST(EngineWithABrokenModel, ItsFolderNamedOutsideUtf8IsTheOneTheEngineReads) {
  // Had the engine been given another folder, it would have found none and
  // fallen back to the build's own models, which start (status 0).
  Environment environment("brokenmodel-bytes");
  InstalledPage installed(installWithABrokenModel(environment.folder / "plug-in caf\xE9 \xFF"));
  EXPECT_EQ(installed.initStatus(), 3);
}

}  // namespace
