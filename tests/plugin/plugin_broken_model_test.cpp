// The recognition plug-in installed, as a copy of its library, in a folder
// whose acoustic model the decoder cannot start from.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_environment.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

TEST(EngineWithABrokenModel, InitReportsStatus3AndStartIsARecognizerError) {
  Environment environment("brokenmodel");
  const fs::path installed = fs::path(PLUGIN_MODULE).parent_path();
  const fs::path folder = environment.folder / "plugin";
  const fs::path model = folder / "resources/am/tovk2.cd_semi_8000";
  fs::create_directories(model);
  for (const auto& file : fs::directory_iterator(installed / "resources/am/tovk2.cd_semi_8000"))
    fs::create_symlink(file.path(), model / file.path().filename());
  // Feature parameters without the model's split into three streams.
  fs::remove(model / "feat.params");
  std::ofstream(model / "feat.params") << "-feat 1s_c_d_dd\n";
  fs::create_directory_symlink(installed / "resources/lm", folder / "resources/lm");
  const fs::path copy = folder / fs::path(PLUGIN_MODULE).filename();
  fs::copy_file(PLUGIN_MODULE, copy);

  host::Browser browser;
  host::Page page(browser, page_check::entitledPage());
  auto element = page.embed(browser.load(copy.string()), "application/x-orvex2");
  Listener init(page);
  element->addEventListener("oninit", init.function);
  element->call("init");
  ASSERT_TRUE(browser.loop()->runUntil([&] { return !init.received.empty(); }, 60s));
  EXPECT_EQ(init.received, std::vector<FB::VariantList>{{3}});
  const std::string error = errorOf([&] { element->call("start"); });
  EXPECT_EQ(error.rfind("Recognizer ", 0), 0u) << error;
  EXPECT_NE(error.find("RecognizerNotInitializedException"), std::string::npos) << error;
  element->destroy();
}

}  // namespace
