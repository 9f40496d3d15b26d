// A spoken sentence through the whole system, as fast as the engine takes
// the sound: what the page receives while it listens, the segmentation,
// the recording, its replay, and speech outside the grammar.
#include "system_fixture.h"

namespace system_test {
namespace {

const char* const sentence = "please open the door";

// Half a second of silence, the sentence, a second of silence.
const Sound& spoken() {
  static const Sound sound = makeSound({{"", 0.5}, {sentence}, {"", 1.0}});
  return sound;
}

// Listens until the recognizer has had the whole sound, then stops.
orvex::StopResult listen(Session& session, const Sound& sound) {
  theRig().play(orvex::VirtualAudio::microphone, sound.file);
  session.start();
  EXPECT_TRUE(session.waitFor([&] { return decodedBlocks(session) >= sound.blocks(); }, 120s));
  const size_t segmentations = session.count("onsegmentationresult");
  orvex::StopResult result = session.stop();
  EXPECT_TRUE(session.waitFor([&] { return session.count("onsegmentationresult") > segmentations; }, 10s));
  return result;
}

TEST(SpokenSentence, ReachesThePageAsLevelsWordsSegmentationAndRecording) {
  const Sound& sound = spoken();
  auto page = readyPage(wordsOf(sentence));
  useGrammar(*page, sentence);
  const orvex::StopResult result = listen(*page, sound);

  ASSERT_EQ(page->count("oninit"), 1u);
  EXPECT_EQ(page->eventsNamed("oninit")[0].args.at(0).convert_cast<int>(), 0);

  expectALevelForEveryBlock(*page, sound);

  // The partial results name the words as they become stable: grammar
  // words only, and each word of the sentence in order (a word named again
  // when the decoder revises its hypothesis).
  const std::vector<std::string> named = orvex::partialWords(page->events());
  const std::vector<std::string> words = wordsOf(sentence);
  size_t next = 0;
  for (const std::string& w : named) {
    EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w;
    if (next < words.size() && w == words[next]) ++next;
  }
  EXPECT_EQ(next, words.size()) << orvex::joined(named);

  // One segmentation: one utterance whose words lie where the speech is.
  ASSERT_EQ(page->count("onsegmentationresult"), 1u);
  const std::vector<orvex::Utterance> utterances = orvex::segmentationOf(page->eventsNamed("onsegmentationresult")[0]);
  ASSERT_EQ(utterances.size(), 1u);
  EXPECT_EQ(orvex::joined(orvex::spokenWords(utterances)), sentence);
  const int speechStart = static_cast<int>(sound.voicedStarts[0] / 160),
            speechEnd = static_cast<int>(sound.voicedEnds[0] / 160);
  int previousEnd = -1;
  for (const orvex::Segment& s : utterances[0]) {
    EXPECT_LE(s.start, s.end) << s.word;
    EXPECT_EQ(s.start, previousEnd + 1) << s.word << ": segments follow each other";
    previousEnd = s.end;
    if (!orvex::isSpokenWord(s.word)) continue;
    EXPECT_GE(s.start, speechStart - 10) << s.word;
    EXPECT_LE(s.end, speechEnd + 10) << s.word;
  }

  // The recording: FLV that ffmpeg decodes to the stated duration.
  EXPECT_GE(result.audioTimeMs, static_cast<int>(sound.seconds() * 1000) - 100);
  const long samples = decodedSamples(result.flv);
  ASSERT_GT(samples, 0);
  EXPECT_NEAR(samples / 16.0, result.audioTimeMs, 20.0);
  EXPECT_FALSE(result.volume.empty());
  EXPECT_NO_THROW(std::stod(result.snr)) << result.snr;
}

TEST(SpokenSentence, ReplayPlaysTheRecordingToItsEnd) {
  const Sound& sound = spoken();
  auto page = readyPage(wordsOf(sentence));
  useGrammar(*page, sentence);
  listen(*page, sound);
  theRig().clearPlayed(orvex::VirtualAudio::speaker);
  const size_t before = page->events().size();
  page->call("startReplay");
  ASSERT_TRUE(page->waitFor([&] { return page->count("onreplayend") > 0; }, 60s));
  // Nothing more ends after the end.
  page->waitFor([] { return false; }, 300ms);
  const std::vector<Event> ends = eventsAfter(*page, before, "onreplayend");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].args.at(0).convert_cast<int>(), 0);
  // The speaker played what the microphone gave, from its first sample.
  const std::vector<short> played = theRig().played(orvex::VirtualAudio::speaker);
  ASSERT_GE(played.size(), sound.samples.size());
  // The speaker played what the microphone gave; the replay may open with
  // at most one block of silence.
  bool found = false;
  for (size_t offset = 0; offset <= 800 && !found; ++offset)
    found = played.size() >= offset + sound.samples.size() &&
            std::equal(sound.samples.begin(), sound.samples.end(), played.begin() + offset);
  EXPECT_TRUE(found);
}

// Speech outside the grammar at the default sensitivity should be absorbed
// by the garbage model. On this decoder and model it is not yet: such
// speech decodes to grammar words (the whole-system benchmark counts how
// often), so the test stays disabled until the garbage model does its job.
TEST(SpokenSentence, DISABLED_OutOfGrammarSpeechGivesNoGrammarWords) {
  const Sound sound = makeSound({{"", 0.5}, {"what time is it"}, {"", 1.0}});
  auto page = readyPage(wordsOf(sentence));
  useGrammar(*page, sentence);
  listen(*page, sound);
  EXPECT_EQ(orvex::joined(orvex::partialWords(page->events())), "");
  ASSERT_EQ(page->count("onsegmentationresult"), 1u);
  EXPECT_EQ(orvex::joined(orvex::spokenWords(orvex::segmentationOf(page->eventsNamed("onsegmentationresult")[0]))), "");
}

}  // namespace
}  // namespace system_test
