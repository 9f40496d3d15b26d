// The recognition plug-in with its real engine, driven by a page through the
// host, with a virtual microphone.
#include <gtest/gtest.h>
#include "engine_environment.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { environment = new Environment("plugin"); }
  static void TearDownTestSuite() {
    delete environment;
    environment = nullptr;
  }
  void SetUp() override {
    library = browser.load(PLUGIN_MODULE);
    page = std::make_unique<host::Page>(browser, page_check::entitledPage());
    element = page->embed(library, "application/x-orvex2");
  }
  void TearDown() override {
    element.reset();
    page.reset();
    EXPECT_EQ(browser.loop()->takeErrors(), std::vector<std::string>{});
  }
  // init, then the decoder's readiness.
  int initialise() {
    Listener init(*page);
    element->addEventListener("oninit", init.function);
    element->call("init");
    if (!browser.loop()->runUntil([&] { return !init.received.empty(); }, 60s)) return -1;
    element->removeEventListener("oninit", init.function);
    return init.received[0][0].convert_cast<int>();
  }

  static Environment* environment;
  host::Browser browser;
  host::PluginLibraryPtr library;
  std::unique_ptr<host::Page> page;
  std::unique_ptr<host::Element> element;
};
Environment* EngineTest::environment = nullptr;

TEST_F(EngineTest, APageThatNeverTouchedThePluginShutsDown) {
  element->destroy();
  EXPECT_EQ(library->canUnloadNow(), FB::HResultOk);
}

// The page's text for an engine exception: the member's prefix, then the
// diagnostic text of the exception.
void expectDiagnostic(const std::string& text, const std::string& prefix, const std::string& type) {
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_NE(text.find("Dynamic exception type: varlo::" + type + "\n"), std::string::npos) << text;
  const std::string what = "std::exception::what: std::exception\n";
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), what.size())), what) << text;
}

TEST_F(EngineTest, BeforeInitTheMicrophoneIsRefusedAndTheRecognizerNotReady) {
  // Without a passed page check the microphone is not even opened.
  environment->rig->clearEvents("Internal Mic");
  EXPECT_EQ(errorOf([&] { element->call("start"); }), page_check::refused);
  EXPECT_EQ(environment->rig->events("Internal Mic"), std::vector<std::string>{});
  // Data still reaches the engine, which is not ready for it.
  expectDiagnostic(errorOf([&] {
                     element->call("addDictionary", {page->array({page->object({{"w", "a"}, {"p", "AH"}})})});
                   }),
                   "Recognizer: ", "RecognizerNotReadyException");
}

TEST_F(EngineTest, GrammarsAndDictionariesReachTheRecognizer) {
  ASSERT_EQ(initialise(), 0);
  element->call("addDictionary", {page->array({page->object({{"w", "hello"}, {"p", "HH AH L OW"}}),
                                               page->object({{"w", "world"}, {"p", "W ER L D"}})})});
  auto transition = [&](const char* word, int from, int to) {
    return page->object({{"word", word}, {"from", from}, {"to", to}});
  };
  const int id = element->call("addGrammar", {page->object({{"start", 0},
                                                             {"end", 2},
                                                             {"transitions", page->array({transition("hello", 0, 1),
                                                                                          transition("world", 1, 2)})}}),
                                              70})
                     .convert_cast<int>();
  EXPECT_TRUE(element->call("switchGrammar", {id}).convert_cast<bool>());
  // An id that names no grammar is no error.
  EXPECT_FALSE(element->call("switchGrammar", {id + 1000}).convert_cast<bool>());
  // A word the dictionary does not have makes the grammar invalid.
  expectDiagnostic(errorOf([&] {
                     element->call("addGrammar", {page->object({{"start", 0},
                                                                {"end", 1},
                                                                {"transitions", page->array({transition("absent", 0, 1)})}})});
                   }),
                   "Grammar not valid: ", "RecognizerInvalidGrammarException");
  // A pronunciation of phones the model does not know.
  expectDiagnostic(errorOf([&] {
                     element->call("addDictionary", {page->array({page->object({{"w", "odd"}, {"p", "QQ ZZ"}})})});
                   }),
                   "Dictionary not valid: ", "RecognizerInvalidDictionaryException");
}

TEST_F(EngineTest, ShutDownWhileRecordingStopsTheRecording) {
  ASSERT_EQ(initialise(), 0);
  Listener volume(*page);
  element->addEventListener("onvolume", volume.function);
  environment->rig->clearEvents("Internal Mic");
  element->call("start");
  ASSERT_TRUE(browser.loop()->runUntil([&] { return volume.received.size() >= 3; }, 30s));
  element->destroy();
  const std::vector<std::string> events = environment->rig->events("Internal Mic");
  EXPECT_NE(std::find(events.begin(), events.end(), "capture stop"), events.end());
  EXPECT_EQ(library->canUnloadNow(), FB::HResultOk);
}

TEST_F(EngineTest, StopReturnsTheRecording) {
  ASSERT_EQ(initialise(), 0);
  Listener volume(*page);
  element->addEventListener("onvolume", volume.function);
  element->call("start");
  ASSERT_TRUE(browser.loop()->runUntil([&] { return volume.received.size() >= 5; }, 30s));
  const FB::VariantMap result = element->call("stop").convert_cast<FB::VariantMap>();
  for (const char* key : {"encodeddata", "audiotime", "volume", "snr"}) {
    ASSERT_TRUE(result.count(key)) << key;
    EXPECT_TRUE(result.at(key).is_of_type<std::string>()) << key;
  }
  // How much of the audio the encoder took before the stop depends on its
  // thread's pace; the whole-system tests check the duration itself.
  EXPECT_GE(std::stoi(result.at("audiotime").convert_cast<std::string>()), 0);
  EXPECT_EQ(result.at("encodeddata").convert_cast<std::string>().rfind("RkxW", 0), 0u);  // "FLV"
  // The input volume comes from the mixer of the stream's devices; it is never
  // set below 0.05, so 0 means that the mixer did not reach the stream.
  EXPECT_GT(std::stoi(result.at("volume").convert_cast<std::string>()), 0);
}

}  // namespace
