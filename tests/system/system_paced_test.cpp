// The whole system in real time, where the page acts while the user speaks:
// switching grammars between two sentences, restarting from a word, and
// the microphone unplugged during a recording.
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
  // No block is lost or decoded twice at the restart: the two utterances
  // hold five frames per decoded block (one partial result each; the stop
  // may drop the last one), less the decoder's last frame of each.
  const int frames = firstFrames + utterances[1].back().end + 1;
  const int blocks = static_cast<int>(decodedBlocks(*page));
  EXPECT_GE(frames, 5 * blocks - 2);
  EXPECT_LE(frames, 5 * (blocks + 1));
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

}  // namespace
}  // namespace system_test
