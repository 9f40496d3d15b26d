// The script events of the recognition plug-in with its real engine, fired
// from the engine's own threads while a page records real speech on the
// virtual microphone, and delivered to the page on the browser thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "encoder/encoder_support.h"
#include "engine_environment.h"
#include "support/spoken_audio.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

const char* const microphone = "Internal Mic";
const char* const eventNames[] = {"oninit",        "onrecognitionresult", "onsegmentationresult", "onvolume",
                                  "onpluginerror", "onreplayend",         "ontvlog"};

// Every event the page receives, in order, each checked to arrive on the
// browser thread.
struct PageEvents {
  PageEvents(host::Browser& browser, host::Page& page, host::Element& element) : browser(browser) {
    for (const char* name : eventNames) {
      element.addEventListener(name, page.function([this, name](const FB::VariantList& args) {
        EXPECT_TRUE(this->browser.loop()->isBrowserThread()) << name;
        received.emplace_back(name, args);
        return FB::variant();
      }));
    }
  }
  std::vector<FB::VariantList> of(const std::string& name) const {
    std::vector<FB::VariantList> out;
    for (const auto& r : received)
      if (r.first == name) out.push_back(r.second);
    return out;
  }
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return browser.loop()->runUntil(done, timeout);
  }
  bool waitForCount(const std::string& name, size_t n) {
    return waitFor([&] { return of(name).size() >= n; });
  }
  host::Browser& browser;
  std::vector<std::pair<std::string, FB::VariantList>> received;
};

// "open the door" between stretches of quiet room noise, and its length
// in 800-sample blocks.
struct Sentence {
  std::string file;
  size_t blocks;
};
const Sentence& sentence() {
  static const Sentence made = [] {
    std::vector<short> samples = rig::readSamples(rig::speak("open the door", rig::scratchFolder(), "sentence"));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<short> before(4800), after(9600);
    for (short& s : before) s = static_cast<short>(noise(random));
    for (short& s : after) s = static_cast<short>(noise(random));
    samples.insert(samples.begin(), before.begin(), before.end());
    samples.insert(samples.end(), after.begin(), after.end());
    const std::string file = rig::scratchFolder() + "/sentence-in-noise.raw";
    rig::writeSamples(file, samples);
    return Sentence{file, (samples.size() + 799) / 800};
  }();
  return made;
}

// One rig for the whole program, made before the audio library starts.
engine_test::Environment* environment = nullptr;
struct RigEnvironment : ::testing::Environment {
  // The microphone runs in real time, as a real one does: the recognizer
  // keeps up, and no run comes near its time limit.
  void SetUp() override {
    environment = new engine_test::Environment("events");
    environment->rig->setPaced(true);
  }
  void TearDown() override {
    delete environment;
    environment = nullptr;
  }
};
::testing::Environment* const rigEnvironment = ::testing::AddGlobalTestEnvironment(new RigEnvironment);

// The microphone says the sentence from its next start on. The rig takes
// up a sound only from a new file; the same file goes on where it ended.
void playSentence() {
  static int copies = 0;
  const std::string copy = rig::scratchFolder() + "/sentence-" + std::to_string(++copies) + ".raw";
  fs::copy_file(sentence().file, copy);
  environment->rig->play(microphone, copy);
}

class PluginEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    playSentence();
    library = browser.load(PLUGIN_MODULE);
    page = std::make_unique<host::Page>(browser, page_check::entitledPage());
    element = page->embed(library, "application/x-orvex2");
    events = std::make_unique<PageEvents>(browser, *page, *element);
  }
  void TearDown() override {
    element.reset();
    events.reset();
    page.reset();
    environment->rig->restore(microphone);
    EXPECT_EQ(browser.loop()->takeErrors(), std::vector<std::string>{});
  }
  // init with these options, then the decoder's readiness.
  void initialise(const std::vector<std::pair<std::string, FB::variant>>& options = {}) {
    element->call("init", {page->object(options)});
    ASSERT_TRUE(events->waitForCount("oninit", 1));
  }
  // The command words as dictionary entries and the command grammar, as
  // the page writes them.
  int addCommands() {
    FB::VariantList entries;
    for (const auto& e : std::vector<std::pair<const char*, const char*>>{{"open", "OW P AH N"},
                                                                           {"close", "K L OW S"},
                                                                           {"the", "DH AH"},
                                                                           {"door", "D AO R"},
                                                                           {"window", "W IH N D OW"}})
      entries.push_back(page->object({{"w", e.first}, {"p", e.second}}));
    element->call("addDictionary", {page->array(entries)});
    FB::VariantList arcs;
    for (const auto& a : std::vector<std::tuple<int, int, const char*>>{
             {0, 1, "open"}, {0, 1, "close"}, {1, 2, "the"}, {2, 3, "door"}, {2, 3, "window"}})
      arcs.push_back(page->object({{"word", std::get<2>(a)}, {"from", std::get<0>(a)}, {"to", std::get<1>(a)}}));
    const int id =
        element->call("addGrammar", {page->object({{"start", 0}, {"end", 3}, {"transitions", page->array(arcs)}})})
            .convert_cast<int>();
    EXPECT_TRUE(element->call("switchGrammar", {id}).convert_cast<bool>());
    return id;
  }
  // The texts the page was shown, each new one once, joined.
  std::string shownText() const {
    std::string shown, last;
    for (const FB::VariantList& p : events->of("onrecognitionresult")) {
      const std::string text = p[1].convert_cast<std::string>();
      if (!text.empty() && text != last) shown += (shown.empty() ? "" : " ") + text;
      if (!text.empty()) last = text;
    }
    return shown;
  }
  // Starts, waits until every block of the sentence has been decoded (one
  // partial result each), stops.
  FB::variant recordSentence(const char* counted = "onrecognitionresult") {
    element->call("start");
    EXPECT_TRUE(events->waitForCount(counted, sentence().blocks));
    return element->call("stop");
  }
  host::Browser browser;
  host::PluginLibraryPtr library;
  std::unique_ptr<host::Page> page;
  std::unique_ptr<host::Element> element;
  std::unique_ptr<PageEvents> events;
};

TEST_F(PluginEvents, RealSpeechFromInitToTheStopResult) {
  initialise();
  EXPECT_EQ(events->of("oninit"), std::vector<FB::VariantList>{{0}});
  // A second init finds the engine initialised: status 0 again, fired on
  // the browser thread inside the call and delivered after it.
  element->call("init");
  EXPECT_EQ(events->of("oninit").size(), 1u);
  browser.loop()->runPending();
  EXPECT_EQ(events->of("oninit").size(), 2u);

  addCommands();
  // The decoder's cepstral mean adapts over a first utterance, as with a real user.
  recordSentence();
  ASSERT_TRUE(events->waitForCount("onsegmentationresult", 1));
  events->received.clear();
  playSentence();

  // The page's own JSON turns the stop result into the page's object.
  std::vector<std::string> parsed;
  auto json = host::makeJSON(page->host());
  page->window()->SetProperty("JSON", page->object({{"parse", page->function([&](const FB::VariantList& args) {
                                                       parsed.push_back(args.at(0).convert_cast<std::string>());
                                                       return json->Invoke("parse", args);
                                                     })}}));
  const FB::VariantMap result = recordSentence().convert_cast<FB::VariantMap>();
  EXPECT_EQ(parsed.size(), 1u);
  ASSERT_TRUE(events->waitForCount("onsegmentationresult", 1));

  // Partial results: status 0, the text so far, the score as an unsigned 32-bit number.
  const auto partials = events->of("onrecognitionresult");
  ASSERT_FALSE(partials.empty());
  bool negativeScore = false;
  for (const FB::VariantList& p : partials) {
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].convert_cast<int>(), 0);
    EXPECT_TRUE(p[1].is_of_type<std::string>());
    const double score = p[2].convert_cast<double>();
    EXPECT_GE(score, 0.0);
    EXPECT_LT(score, 4294967296.0);
    // The decoder's scores are log probabilities: at most 0, so 2^32 + score.
    negativeScore = negativeScore || score > 2147483648.0;
  }
  EXPECT_TRUE(negativeScore);
  // New stable words as they come.
  EXPECT_NE(shownText().find("open the"), std::string::npos) << shownText();

  // The segmentation: one utterance whose words are the sentence, frames in order.
  const auto segmentations = events->of("onsegmentationresult");
  ASSERT_EQ(segmentations.size(), 1u);
  ASSERT_EQ(segmentations[0].size(), 1u);
  const FB::JSObjectPtr object = segmentations[0][0].convert_cast<FB::JSObjectPtr>();
  EXPECT_EQ(object->getMemberNames(), std::vector<std::string>{"segmentation"});
  const FB::VariantList utterances = object->GetProperty("segmentation").convert_cast<FB::VariantList>();
  ASSERT_EQ(utterances.size(), 1u);
  std::string words, segments;
  int previousEnd = -1;
  for (const FB::variant& segment : utterances[0].convert_cast<FB::VariantList>()) {
    const FB::VariantMap s = segment.convert_cast<FB::VariantMap>();
    ASSERT_EQ(s.size(), 3u);
    const std::string word = s.at("word").convert_cast<std::string>();
    const int start = s.at("start").convert_cast<int>(), end = s.at("end").convert_cast<int>();
    EXPECT_EQ(start, previousEnd + 1) << word;
    EXPECT_LE(start, end) << word;
    previousEnd = end;
    segments += word + "/" + std::to_string(start) + "-" + std::to_string(end) + " ";
    if (word == "open" || word == "the" || word == "door") words += (words.empty() ? "" : " ") + word;
  }
  EXPECT_EQ(words, "open the door") << segments;

  // The stop result, parsed by the page's JSON: four texts.
  for (const char* key : {"encodeddata", "audiotime", "volume", "snr"}) {
    ASSERT_TRUE(result.count(key)) << key;
    EXPECT_TRUE(result.at(key).is_of_type<std::string>()) << key;
  }
  const std::vector<unsigned char> flv = testsupport::base64Decode(result.at("encodeddata").convert_cast<std::string>());
  ASSERT_GE(flv.size(), 3u);
  EXPECT_EQ(std::string(flv.begin(), flv.begin() + 3), "FLV");
  const int audioTime = std::stoi(result.at("audiotime").convert_cast<std::string>());
  EXPECT_GE(audioTime, 1500);

  // One level per 800-sample block (50 ms of audio) recorded.
  const auto levels = events->of("onvolume");
  EXPECT_NEAR(static_cast<double>(levels.size()) * 50, audioTime, 100);
  short loudest = 0;
  for (const FB::VariantList& level : levels) {
    ASSERT_EQ(level.size(), 1u);
    const int l = level[0].convert_cast<int>();
    EXPECT_GE(l, 0);
    EXPECT_LE(l, 32767);
    loudest = std::max<short>(loudest, static_cast<short>(l));
  }
  EXPECT_GT(loudest, 1000);
  // Nothing went wrong, nothing was replayed.
  EXPECT_TRUE(events->of("onpluginerror").empty());
  EXPECT_TRUE(events->of("onreplayend").empty());
}

TEST_F(PluginEvents, AGrammarWithoutStartOrEndHasStateZeroThere) {
  initialise();
  addCommands();
  auto arc = [&](const char* word, int from, int to) {
    return page->object({{"word", word}, {"from", from}, {"to", to}});
  };
  // Without "end" the final state is 0: the arc to state 1 leads nowhere.
  const std::string refused = errorOf([&] {
    element->call("addGrammar", {page->object({{"start", 0}, {"transitions", page->array({arc("open", 0, 1)})}})});
  });
  EXPECT_EQ(refused.rfind("Grammar not valid: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("RecognizerInvalidGrammarException"), std::string::npos) << refused;
  // Without "start" the grammar starts at 0.
  const int id = element->call("addGrammar", {page->object({{"end", 1}, {"transitions", page->array({arc("open", 0, 1)})}})})
                     .convert_cast<int>();
  EXPECT_TRUE(element->call("switchGrammar", {id}).convert_cast<bool>());
}

TEST_F(PluginEvents, ReplayOfTheRecordingEnds) {
  initialise();
  addCommands();
  recordSentence();
  element->call("startReplay");
  ASSERT_TRUE(events->waitForCount("onreplayend", 1));
  EXPECT_EQ(events->of("onreplayend"), std::vector<FB::VariantList>{{0}});
  element->call("stopReplay");
}

TEST_F(PluginEvents, TheFlacCopyOfARecordingAtLogLevel100) {
  initialise({{"AudioLogPercentage", 100}});
  addCommands();
  recordSentence();
  std::vector<FB::VariantList> flac;
  ASSERT_TRUE(events->waitFor([&] {
    flac.clear();
    for (const FB::VariantList& line : events->of("ontvlog"))
      if (line.at(1).convert_cast<std::string>() == "PLUGIN_FLAC") flac.push_back(line);
    return !flac.empty();
  }));
  ASSERT_EQ(flac.size(), 1u);
  // Level, category, message: the message is the base64 of a real FLAC stream.
  EXPECT_EQ(flac[0][0].convert_cast<std::string>(), "INFO");
  ASSERT_TRUE(flac[0][2].is_of_type<std::wstring>());
  const std::vector<unsigned char> bytes = testsupport::base64Decode(flac[0][2].convert_cast<std::string>());
  testsupport::TempFolder folder;
  testsupport::writeBytes(folder.file("copy.flac"), bytes.data(), bytes.size());
  int status = -1;
  const std::string check = testsupport::runCommand("flac -t -s '" + folder.file("copy.flac") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  // The engine's other lines arrive the same way, level before category.
  bool pluginLine = false;
  for (const FB::VariantList& line : events->of("ontvlog")) {
    ASSERT_EQ(line.size(), 3u);
    const std::string level = line[0].convert_cast<std::string>();
    EXPECT_TRUE(level == "INFO" || level == "DEBUG" || level == "WARN" || level == "ERROR") << level;
    pluginLine = pluginLine || line[1].convert_cast<std::string>() == "PLUGIN";
  }
  EXPECT_TRUE(pluginLine);
}

class LosingTheMicrophone : public PluginEvents, public ::testing::WithParamInterface<int> {};

TEST_P(LosingTheMicrophone, TellsThePageUnlessTestMode9) {
  const int mode = GetParam();
  initialise({{"testMode", mode}, {"AudioLogPercentage", 100}});
  element->call("start");
  ASSERT_TRUE(events->waitForCount("onvolume", 3));
  environment->rig->lose(microphone);
  // The engine tells of the loss on the device-check thread, then reports
  // it under its lock; once stop has the lock the report is out.
  ASSERT_TRUE(events->waitFor([&] {
    for (const FB::VariantList& line : events->of("ontvlog"))
      if (line.at(2).convert_cast<std::string>() == "Device unplugged, stop recorder") return true;
    return false;
  }));
  errorOf([&] { element->call("stop"); });
  browser.loop()->runPending();
  EXPECT_EQ(events->of("onpluginerror"),
            mode == 9 ? std::vector<FB::VariantList>{} : std::vector<FB::VariantList>{{"micpluckoff"}});
}
INSTANTIATE_TEST_SUITE_P(TestModes, LosingTheMicrophone, ::testing::Values(0, 9));

TEST_F(PluginEvents, TestModes8And10SilenceResultsAndLevels) {
  initialise({{"testMode", 10}});
  addCommands();
  recordSentence();
  EXPECT_TRUE(events->of("onvolume").empty());

  element->call("init", {page->object({{"testMode", 8}})});
  events->received.clear();
  playSentence();
  recordSentence("onvolume");
  ASSERT_TRUE(events->waitForCount("onsegmentationresult", 1));
  EXPECT_TRUE(events->of("onrecognitionresult").empty());
}

}  // namespace
