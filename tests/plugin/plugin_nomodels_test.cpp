// The recognition plug-in installed without its models. A process of its
// own: the library is a copy, and a second copy of the plug-in library in
// one process would set up the log library a second time.
#include <gtest/gtest.h>

#include "engine_environment.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

TEST(EngineWithoutModels, StartBeforeTheModelsAreLoadedIsARecognizerError) {
  Environment environment("nomodels");
  const fs::path copy = environment.folder / "plugin" / fs::path(PLUGIN_MODULE).filename();
  fs::create_directories(copy.parent_path());
  fs::copy_file(PLUGIN_MODULE, copy);
  host::Browser browser;
  host::Page page(browser);
  auto element = page.embed(browser.load(copy.string()), "application/x-orvex2");
  Listener init(page);
  element->addEventListener("oninit", init.function);
  element->call("init");
  ASSERT_TRUE(browser.loop()->runUntil([&] { return !init.received.empty(); }, 60s));
  EXPECT_EQ(init.received[0][0].convert_cast<int>(), 4);
  const std::string error = errorOf([&] { element->call("start"); });
  EXPECT_EQ(error.rfind("Recognizer ", 0), 0u) << error;
  EXPECT_NE(error.find("RecognizerNotInitializedException"), std::string::npos) << error;
  element->destroy();
}

}  // namespace
