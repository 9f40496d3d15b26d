// The whole system in real time, where the page acts while the user speaks:
// switching grammars between two sentences, restarting from a word, the
// microphone unplugged during a recording, and a page without a token
// beside one that records.
#include "plugin/page_check.h"
#include "system_fixture.h"

namespace system_test {
namespace {

class Paced : public ::testing::Test {
 protected:
  void SetUp() override { theRig().setPaced(true); }
  void TearDown() override {
    theRig().restore(orvex::VirtualAudio::microphone);
    theRig().setPaced(false);
  }
  // Words named by partial results after the n-th event.
  static std::vector<std::string> namedAfter(const Session& page, size_t n) {
    return orvex::partialWords(std::vector<Event>(page.events().begin() + n, page.events().end()));
  }
  static bool names(const std::vector<std::string>& named, const std::string& word) {
    return std::find(named.begin(), named.end(), word) != named.end();
  }
  // The raw-audio logs that the recognizer's runs wrote to the temporary folder.
  static std::vector<fs::path> rawAudioLogs() {
    std::vector<fs::path> logs;
    for (const fs::directory_entry& entry : fs::directory_iterator(Environment::folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("varlo-", 0) == 0 && entry.path().extension() == ".raw") logs.push_back(entry.path());
    }
    return logs;
  }
};

TEST_F(Paced, StopSwitchStartGoesOnWithTheSecondGrammar) {
  const Sound sound = makeSound({{"", 0.3}, {"please open the door"}, {"", 1.5}, {"close the window"}, {"", 0.8}});
  auto page = readyPage(wordsOf("please open the door close window"));
  useGrammar(*page, "please open the door");
  const int second = page->addGrammar(orvex::sentenceGrammar(wordsOf("close the window")));
  theRig().play(orvex::VirtualAudio::microphone, sound.file);
  page->start();
  ASSERT_TRUE(page->waitFor([&] { return names(namedAfter(*page, 0), "door"); }, 30s));
  const size_t switched = page->events().size();
  const orvex::StopResult first = page->stopSwitchStart(second);
  const size_t levelsAtSwitch = page->count("onvolume");
  ASSERT_TRUE(page->waitFor([&] { return names(namedAfter(*page, switched), "window"); }, 30s));
  const orvex::StopResult last = page->stop();
  const size_t levelsAtStop = page->count("onvolume");
  page->waitFor([&] { return page->count("onsegmentationresult") >= 2; }, 10s);

  // One segmentation per grammar's run, each with its own sentence.
  const std::vector<Event> segmentations = page->eventsNamed("onsegmentationresult");
  ASSERT_EQ(segmentations.size(), 2u);
  EXPECT_EQ(orvex::joined(orvex::spokenWords(orvex::segmentationOf(segmentations[0]))), "please open the door");
  EXPECT_EQ(orvex::joined(orvex::spokenWords(orvex::segmentationOf(segmentations[1]))), "close the window");
  // After the switch the partial results name the second sentence's words only.
  for (const std::string& w : namedAfter(*page, switched))
    EXPECT_TRUE(w == "close" || w == "the" || w == "window") << w;

  // The first recording ends where the page switched, before the second
  // sentence; the second one holds the rest: the microphone never stopped.
  EXPECT_NEAR(first.audioTimeMs, levelsAtSwitch * 50.0, 150.0);
  EXPECT_LT(first.audioTimeMs, sound.voicedStarts[1] / 16.0);
  EXPECT_NEAR(first.audioTimeMs + last.audioTimeMs, levelsAtStop * 50.0, 150.0);
  for (const orvex::StopResult* r : {&first, &last}) EXPECT_NEAR(decodedSamples(r->flv) / 16.0, r->audioTimeMs, 20.0);
}

TEST_F(Paced, RestartFromAWordBeginsAnUtteranceThere) {
  const Sound sound = makeSound({{"", 0.3}, {"please"}, {"", 1.2}, {"open the door"}, {"", 0.8}});
  auto page = readyPage(wordsOf("please open the door"));
  useGrammar(*page, "please open the door");
  // With file logging on, the run writes every block it decodes to its raw-audio log.
  for (const fs::path& log : rawAudioLogs()) fs::remove(log);
  page->call("enableLogs");
  theRig().play(orvex::VirtualAudio::microphone, sound.file);
  page->start();
  // The learner pauses after "please": the page restarts from the next word.
  ASSERT_TRUE(page->waitFor([&] { return names(namedAfter(*page, 0), "please"); }, 30s));
  const size_t levels = page->count("onvolume");
  ASSERT_TRUE(page->waitFor([&] { return page->count("onvolume") >= levels + 8; }, 30s));
  ASSERT_LT(page->count("onvolume") * 800, sound.voicedStarts[1]);
  const size_t restarted = page->events().size();
  EXPECT_TRUE(page->restartFrom("open"));
  ASSERT_TRUE(page->waitFor([&] { return decodedBlocks(*page) >= sound.blocks(); }, 30s));
  page->stop();
  page->call("disableLogs");
  page->waitFor([&] { return page->count("onsegmentationresult") > 0; }, 10s);

  // The restart ended the first utterance; the second began at "open".
  ASSERT_EQ(page->count("onsegmentationresult"), 1u);
  const std::vector<orvex::Utterance> utterances = orvex::segmentationOf(page->eventsNamed("onsegmentationresult")[0]);
  ASSERT_EQ(utterances.size(), 2u);
  ASSERT_FALSE(utterances[0].empty()) << "the cut utterance came back without a segment";
  // The decoder may end the cut utterance on the next grammar word, laid
  // over the tail of "please".
  const std::string before = orvex::joined(orvex::spokenWords({utterances[0]}));
  EXPECT_TRUE(before == "please" || before == "please open") << before;
  // The rebuilt grammar starts at "open". (Its short "the" is often taken by
  // a sentence-mark arc of the garbage model: "open door".)
  const std::vector<std::string> after = orvex::spokenWords({utterances[1]});
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), "open") << orvex::joined(after);
  EXPECT_EQ(after.back(), "door") << orvex::joined(after);
  EXPECT_EQ(std::count(after.begin(), after.end(), "please"), 0) << orvex::joined(after);
  // Frames count from the start of each utterance: the first utterance's
  // frames and the second's up to "open" add up to where "open" is.
  const int firstFrames = utterances[0].back().end + 1;
  for (const orvex::Segment& s : utterances[1]) {
    if (s.word == "open") {
      EXPECT_NEAR(firstFrames + s.start, sound.voicedStarts[1] / 160.0, 10.0);
    }
  }
  // No block is lost or decoded twice at the restart, nor at the stop: the
  // blocks the run decoded are the microphone's sound and then its silence,
  // in order, and no more than the microphone gave (one level each). Every
  // partial result is one of them (the stop may drop the last ones).
  // The segments are not counted for this: the decoder's end of an
  // utterance leaves out the last few frames when it takes them for silence.
  const std::vector<fs::path> logs = rawAudioLogs();
  ASSERT_EQ(logs.size(), 1u);
  const std::vector<short> decoded = rig::readSamples(logs[0].string());
  ASSERT_EQ(decoded.size() % 800, 0u);
  ASSERT_GE(decoded.size(), sound.samples.size());
  std::vector<short> heard = sound.samples;
  heard.resize(decoded.size(), 0);
  const auto differ = std::mismatch(heard.begin(), heard.end(), decoded.begin());
  EXPECT_TRUE(differ.first == heard.end()) << "decoded blocks differ from block " << (differ.first - heard.begin()) / 800;
  EXPECT_LE(decoded.size() / 800, page->count("onvolume"));
  EXPECT_LE(decodedBlocks(*page), decoded.size() / 800);
  EXPECT_LE(firstFrames + utterances[1].back().end + 1, static_cast<int>(decoded.size() / 160));
  const std::vector<std::string> named = namedAfter(*page, restarted);
  EXPECT_TRUE(names(named, "door")) << orvex::joined(named);
}

TEST_F(Paced, AMicrophoneUnpluggedWhileRecordingIsReportedOnce) {
  const Sound sound = makeSound({{"", 0.3}, {"please open the door"}, {"", 0.5}});
  auto page = readyPage(wordsOf("please open the door"));
  useGrammar(*page, "please open the door");
  theRig().play(orvex::VirtualAudio::microphone, sound.file);
  page->start();
  ASSERT_TRUE(page->waitFor([&] { return page->count("onvolume") >= 10; }, 30s));
  theRig().lose(orvex::VirtualAudio::microphone);
  ASSERT_TRUE(page->waitFor([&] { return page->count("onpluginerror") > 0; }, 10s));
  // The device check runs once a second: two more rounds find nothing new.
  const size_t levels = page->count("onvolume");
  page->waitFor([] { return false; }, 2500ms);
  const std::vector<Event> errors = page->eventsNamed("onpluginerror");
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(errors[0].args.size(), 1u);
  EXPECT_EQ(errors[0].args[0].convert_cast<std::string>(), "micpluckoff");
  // The engine stopped the recording: no more levels.
  EXPECT_EQ(page->count("onvolume"), levels);
  EXPECT_EQ(page->count("onsegmentationresult"), 1u);
}

TEST_F(Paced, APageWithoutATokenGetsNothingWhileAnEntitledPageRecords) {
  const Sound sound = makeSound({{"", 0.3}, {"please open the door"}, {"", 0.8}});
  auto page = readyPage(wordsOf("please open the door"));
  useGrammar(*page, "please open the door");
  // Another page of the same browser, with the same library.
  host::Page other(page->browser(), host::PageOptions{"https://www.quillane.example/lesson"});
  auto unchecked = other.embed(page->browser().load(std::string(ORVEX_PLUGIN_FOLDER) + "/" + orvex::pluginFileName),
                               orvex::pluginMimeType);
  std::vector<std::string> received;
  std::vector<host::PageObjectPtr> listeners;
  for (const char* name : {"oninit", "onrecognitionresult", "onsegmentationresult", "onvolume", "onpluginerror",
                           "onreplayend", "ontvlog"}) {
    listeners.push_back(other.function([&received, name](const FB::VariantList&) {
      received.push_back(name);
      return FB::variant();
    }));
    unchecked->addEventListener(name, listeners.back());
  }
  auto callback = other.function([&received](const FB::VariantList&) {
    received.push_back("callback");
    return FB::variant();
  });

  theRig().play(orvex::VirtualAudio::microphone, sound.file);
  page->start();
  ASSERT_TRUE(page->waitFor([&] { return page->count("onvolume") >= 10; }, 30s));
  theRig().clearEvents(orvex::VirtualAudio::microphone);
  // While the entitled page records, the other one tries every member of
  // the microphone, the volume, the logs and the machine.
  EXPECT_EQ(page_check::errorOf([&] { unchecked->call("init"); }), "Init failed.");
  const std::pair<const char*, FB::VariantList> members[] = {
      {"start", {}},          {"start", {true}},        {"stop", {}},         {"stopSwitchStart", {1}},
      {"startReplay", {}},    {"stopReplay", {}},       {"setVolume", {0.0}}, {"log", {"a line"}},
      {"mute", {}},           {"unmute", {}},           {"enableLogs", {}},   {"disableLogs", {}},
      {"enableTvLogs", {}},   {"disableTvLogs", {}},    {"startLog", {"a line", callback}},
      {"startGetSystemInfo", {callback}},
  };
  for (const auto& m : members)
    EXPECT_EQ(page_check::errorOf([&] { unchecked->call(m.first, m.second); }), page_check::refused) << m.first;
  for (const char* property : {"systemInfo", "outputDeviceStatus"})
    EXPECT_EQ(page_check::errorOf([&] { unchecked->get(property); }), page_check::refused) << property;
  EXPECT_EQ(unchecked->get("version").convert_cast<std::string>(), "2.3.1.1");
  // No stream of the other page opened or started the microphone.
  EXPECT_EQ(theRig().events(orvex::VirtualAudio::microphone), std::vector<std::string>{});

  ASSERT_TRUE(page->waitFor([&] { return decodedBlocks(*page) >= sound.blocks(); }, 30s));
  const orvex::StopResult result = page->stop();
  ASSERT_TRUE(page->waitFor([&] { return page->count("onsegmentationresult") > 0; }, 10s));
  EXPECT_EQ(received, std::vector<std::string>{});

  // The entitled page's recording is whole: a level for every block of the
  // sound, the sentence, and a recording of the time it ran.
  expectALevelForEveryBlock(*page, sound);
  EXPECT_EQ(orvex::joined(orvex::spokenWords(orvex::segmentationOf(page->eventsNamed("onsegmentationresult")[0]))),
            "please open the door");
  EXPECT_NEAR(result.audioTimeMs, page->count("onvolume") * 50.0, 150.0);
  EXPECT_NEAR(decodedSamples(result.flv) / 16.0, result.audioTimeMs, 20.0);
}

}  // namespace
}  // namespace system_test
