// The recognition loop on real speech pushed into the recognizer's buffer.
#include "loop_fixture.h"

namespace recognizer_test {
namespace {

namespace fs = boost::filesystem;

class LoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recognizer = initializedRecognizer();
    recognizer->AddDictionary(commandWords());
    commands = recognizer->AddGrammar(commandGrammar());
    recognizer->SwitchGrammar(commands);
    // The decoder's cepstral mean adapts over a first utterance, as with a real user.
    Results warmUp;
    warmUp.connect(*recognizer);
    recognizer->Start();
    const size_t n = push(*recognizer, concat({silence(0.3), speech(audio.path, "close the door"), silence(0.3)}));
    warmUp.waitForPartials(n);
    recognizer->Stop();
  }
  static void TearDownTestSuite() { recognizer.reset(); }
  void SetUp() override {
    results.reset(new Results);
    results->connect(*recognizer);
  }
  void TearDown() override { recognizer->Stop(); }

  static std::vector<short> said(const char* text) {
    return concat({silence(0.3), speech(audio.path, text), silence(0.6)});
  }

  static boost::shared_ptr<RecognizerImpl> recognizer;
  static int32_t commands;
  static TempFolder audio;
  std::unique_ptr<Results> results;
};
boost::shared_ptr<RecognizerImpl> LoopTest::recognizer;
int32_t LoopTest::commands;
TempFolder LoopTest::audio;

TEST_F(LoopTest, PartialsShowStableWordsAndTheSegmentationHoldsEveryWord) {
  recognizer->Start();
  const size_t n = push(*recognizer, said("open the door"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();

  ASSERT_EQ(1u, results->segmentations.size());
  ASSERT_EQ(1u, results->segmentations[0].segments.size());
  const std::vector<Segment>& list = results->segmentations[0].segments[0];
  EXPECT_EQ("open the door", spokenWords(list));
  int32_t previousEnd = -1;
  bool filler = false;
  for (const Segment& s : list) {
    EXPECT_EQ(previousEnd + 1, s.startFrame) << s.word;
    EXPECT_LE(s.startFrame, s.endFrame) << s.word;
    previousEnd = s.endFrame;
    filler = filler || s.word == "<sil>" || s.word == "<s>" || s.word.find("CIFILLER-C") == 0;
  }
  EXPECT_LE(previousEnd, static_cast<int32_t>(n * 5));
  EXPECT_TRUE(filler);

  // Every block sends both results; new stable words appear in order.
  EXPECT_EQ(n, results->first.size());
  EXPECT_EQ(n, results->second.size());
  std::string shown;
  std::string last;
  for (const auto& p : results->first) {
    EXPECT_EQ(0, p.status);
    EXPECT_EQ(std::string::npos, p.hyp.find_first_of("<_")) << p.hyp;
    EXPECT_EQ(std::string::npos, p.hyp.find("CIFILLER")) << p.hyp;
    if (!p.hyp.empty() && p.hyp != last) shown += (shown.empty() ? "" : " ") + p.hyp;
    if (!p.hyp.empty()) last = p.hyp;
  }
  // Words may show early and be replaced; the text settles on the sentence.
  ASSERT_GE(shown.size(), 13u);
  EXPECT_EQ("open the door", shown.substr(shown.size() - 13)) << shown;
  EXPECT_EQ("open the door", results->second.back().hyp);
  for (const auto& p : results->second) {
    EXPECT_EQ(results->second.back().uttid, p.uttid);
    if (p.hypseg.empty()) {
      EXPECT_EQ(0, p.score);  // no hypothesis, no score
    }
  }
}

TEST_F(LoopTest, RestartFromAWordEndsTheUtteranceAndDecodesFromThatWord) {
  LogCapture log;
  recognizer->Start();
  size_t n = push(*recognizer, said("close the door"));
  ASSERT_TRUE(results->waitForPartials(n));
  const size_t before = results->first.size();
  EXPECT_TRUE(recognizer->RestartFrom("the"));
  n += push(*recognizer, said("the window"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();

  EXPECT_EQ("", results->first[before].hyp);  // the block in progress belongs to the old utterance
  ASSERT_EQ(1u, results->segmentations.size());
  const auto& lists = results->segmentations[0].segments;
  ASSERT_EQ(2u, lists.size());
  EXPECT_EQ("close the door", spokenWords(lists[0]));
  EXPECT_EQ("the window", spokenWords(lists[1]));
  EXPECT_NE(results->first[before - 1].uttid, results->first.back().uttid);
  EXPECT_EQ(commands, RecognizerTestAccess::selectedGrammar(*recognizer) - 1);
  // The rebuild logs as AddGrammar and SwitchGrammar do.
  const std::vector<std::string> lines = log.snapshot();
  const auto rebuilt = std::find(lines.begin(), lines.end(), "About to init new fsg starting with word the");
  ASSERT_NE(lines.end(), rebuilt);
  const std::vector<std::string> switched = {
      "varlo::RecognizerImpl::SwitchGrammar",
      "TESTLOGS: About to switch grammar to id: " + std::to_string(commands + 1)};
  EXPECT_NE(lines.end(), std::search(rebuilt, lines.end(), switched.begin(), switched.end()));
  recognizer->SwitchGrammar(commands);
}

TEST_F(LoopTest, ARestartKeepsTheWordsOfASentenceCutShortWhereTheEndOfARunDoesNot) {
  // Without garbage arcs nothing carries a cut sentence to the grammar's end.
  GrammarOptions noGarbage;
  noGarbage.noGarbage = true;
  recognizer->SwitchGrammar(recognizer->AddGrammar(commandGrammar(), noGarbage));
  recognizer->EndRecording();
  recognizer->Start();
  size_t n = push(*recognizer, said("close"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();
  recognizer->Start();
  n += push(*recognizer, said("close"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->RestartFrom("the");
  n += push(*recognizer, said("the window"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();
  commands = recognizer->AddGrammar(commandGrammar(), GrammarOptions());
  recognizer->SwitchGrammar(commands);

  // A run that ends on the cut sentence gives no path: it is not a grammar sentence.
  ASSERT_EQ(2u, results->segmentations.size());
  ASSERT_EQ(1u, results->segmentations[0].segments.size());
  EXPECT_TRUE(results->segmentations[0].segments[0].empty()) << spokenWords(results->segmentations[0].segments[0]);
  // A restart keeps what was said before it (the decoder may lay the next
  // grammar word over the pause).
  const auto& restarted = results->segmentations[1].segments;
  ASSERT_EQ(2u, restarted.size());
  const std::string before = spokenWords(restarted[0]);
  EXPECT_TRUE(before == "close" || before == "close the") << before;
  EXPECT_EQ("the window", spokenWords(restarted[1]));
}

TEST_F(LoopTest, ARestartRequestedBeforeStartHasNoEffect) {
  recognizer->RestartFrom("the");
  recognizer->Start();
  const size_t n = push(*recognizer, said("open the window"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();
  ASSERT_EQ(1u, results->segmentations.size());
  ASSERT_EQ(1u, results->segmentations[0].segments.size());
  EXPECT_EQ("open the window", spokenWords(results->segmentations[0].segments[0]));
}

TEST_F(LoopTest, ARestartWithoutASelectedGrammarOpensANewUtteranceWithTheCurrentOne) {
  recognizer->RemoveAllGrammars();  // selectedGrammar now names no stored grammar
  LogCapture log;
  recognizer->Start();
  size_t n = push(*recognizer, silence(0.2));
  ASSERT_TRUE(results->waitForPartials(n));  // the run has begun
  recognizer->RestartFrom("the");
  n += push(*recognizer, said("open the window"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();
  EXPECT_TRUE(log.has("Restart from word the failed, keeping the current grammar"));
  ASSERT_EQ(1u, results->segmentations.size());
  EXPECT_EQ(2u, results->segmentations[0].segments.size());
  commands = recognizer->AddGrammar(commandGrammar());
  recognizer->SwitchGrammar(commands);
}

TEST_F(LoopTest, SwitchingToAnUnknownGrammarWhileRunningRestartsTheRunWithTheOldOne) {
  recognizer->Start();
  const size_t n = push(*recognizer, silence(0.1));
  ASSERT_TRUE(results->waitForPartials(n));
  EXPECT_THROW(recognizer->SwitchGrammar(99), RecognizerInvalidGrammarIdException);
  EXPECT_EQ(1u, results->segmentations.size());  // the run was stopped around the switch
  EXPECT_EQ(Running, RecognizerTestAccess::state(*recognizer));
  EXPECT_EQ(commands, RecognizerTestAccess::selectedGrammar(*recognizer));
  const size_t more = push(*recognizer, said("open the window"));
  ASSERT_TRUE(results->waitForPartials(n + more));
  recognizer->Stop();
  ASSERT_EQ(2u, results->segmentations.size());
  // Decoded with the command grammar still.
  EXPECT_EQ(0u, spokenWords(results->segmentations[1].segments[0]).find("open the window"));
}

TEST_F(LoopTest, StartWhileRunningEndsTheRunAndStopTwiceChangesNothing) {
  recognizer->Start();
  size_t n = push(*recognizer, said("open the door"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Start();
  EXPECT_EQ(1u, results->segmentations.size());
  n += push(*recognizer, said("close the window"));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();
  LogCapture log;
  recognizer->Stop();
  EXPECT_EQ(std::vector<std::string>{"varlo::RecognizerImpl::Stop"}, log.snapshot());
  ASSERT_EQ(2u, results->segmentations.size());
  EXPECT_EQ("close the window", spokenWords(results->segmentations[1].segments[0]));
  EXPECT_EQ(Initialized, RecognizerTestAccess::state(*recognizer));
}

// A recognizer of its own: 163 s of room noise leave the decoder's cepstral mean far from speech.
TEST(LoopTimeoutTest, TimesOutAfter3270DecodedBlocksWithoutCountingPopTimeOuts) {
  auto recognizer = initializedRecognizer();
  recognizer->AddDictionary(commandWords());
  recognizer->SwitchGrammar(recognizer->AddGrammar(commandGrammar()));
  std::unique_ptr<Results> results(new Results);
  results->connect(*recognizer);
  LogCapture log;
  recognizer->Start();
  std::vector<short> quiet = silence(0.05 * 1000, 7);
  push(*recognizer, quiet);
  // A pause longer than the 2 s Pop wait.
  ASSERT_TRUE(log.waitFor("recognizer thread, pop back buffer is empty"));
  push(*recognizer, silence(0.05 * 2270, 8));
  ASSERT_TRUE(results->waitFor([&] { return !results->segmentations.empty(); }));  // no Stop needed
  EXPECT_TRUE(log.has("recognizer thread loop is 3270"));
  ASSERT_EQ(3270u, results->first.size());  // 3269 blocks and the time-out
  EXPECT_EQ(3269u, results->second.size());
  const PartialRecognitionResult& timeout = results->first.back();
  EXPECT_EQ(5, timeout.status);
  EXPECT_EQ(results->first[3268].hyp, timeout.hyp);
  EXPECT_EQ(results->first[3268].uttid, timeout.uttid);
  EXPECT_EQ(Running, RecognizerTestAccess::state(*recognizer));
  recognizer->Stop();
  EXPECT_EQ(1u, results->segmentations.size());
}

TEST_F(LoopTest, LeftoverAudioIsReusedWithin500MillisecondsAndLoggedToTheRawFile) {
  const int32_t digits = recognizer->AddGrammar(testsupport::sevenGrammar());
  recognizer->SwitchGrammar(digits);
  recognizer->Start();
  size_t n = push(*recognizer, concat({silence(0.3), speech(audio.path, "seven"), silence(1.0)}));
  ASSERT_TRUE(results->waitForPartials(n));
  recognizer->Stop();
  const int32_t leftover = RecognizerTestAccess::leftover(*recognizer);
  EXPECT_GT(leftover, 40 * 160) << results->second.back().hypseg;  // most of the silence after the word

  auto rawFiles = [] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(getenv("TEMP")))
      if (entry.path().extension() == ".raw") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  };
  // Runs started within one second share a file name: none of the files of
  // earlier runs may stand in for the file of this one.
  for (const fs::path& file : rawFiles()) fs::remove(file);
  const size_t rawBefore = rawFiles().size();

  // Within the window: the samples behind the word open the next utterance.
  boost::posix_time::ptime now = RecognizerTestAccess::leftoverDeadline(*recognizer) -
                                 boost::posix_time::milliseconds(400);
  recognizer->SetClock([&] { return now; });
  {
    LogCapture log;
    recognizer->Start();
    n = push(*recognizer, silence(0.15, 9));
    ASSERT_TRUE(results->waitForPartials(results->second.size() + n));
    recognizer->Stop();
    EXPECT_TRUE(log.has("About to re-use leftover " + std::to_string(leftover)));
  }
  ASSERT_FALSE(rawFiles().empty());
  EXPECT_EQ(2u * (std::min(leftover, 32000) + 3 * 800), fs::file_size(rawFiles().back()));

  // 100 ms after the window: nothing is reused.
  const int32_t latest = RecognizerTestAccess::leftover(*recognizer);
  now = RecognizerTestAccess::leftoverDeadline(*recognizer) + boost::posix_time::milliseconds(100);
  {
    LogCapture log;
    recognizer->Start();
    recognizer->Stop();
    EXPECT_TRUE(log.has("No leftover because leftover is " + std::to_string(latest) +
                        " and time is -00:00:00.100000"));
  }
  // With file logging off there is no raw file.
  const size_t rawWithLogging = rawFiles().size();
  EXPECT_LE(rawBefore + 1, rawWithLogging);
  recognizer->Start();
  push(*recognizer, silence(0.1, 10));
  recognizer->Stop();
  EXPECT_EQ(rawWithLogging, rawFiles().size());

  recognizer->SetClock([] { return boost::posix_time::microsec_clock::local_time(); });
  recognizer->SwitchGrammar(commands);
}

}  // namespace
}  // namespace recognizer_test
