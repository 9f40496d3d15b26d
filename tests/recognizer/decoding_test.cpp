// A grammar built by the recognizer, loaded into the real decoder, decoding espeak-ng speech.
#include "loop_fixture.h"

namespace recognizer_test {
namespace {

class DecodingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recognizer = initializedRecognizer();
    recognizer->AddDictionary(commandWords());
    recognizer->SwitchGrammar(recognizer->AddGrammar(commandGrammar()));
    // The decoder's cepstral mean adapts over a first utterance, as with a real user.
    decode(concat({silence(0.3), speech(audio.path, "close the door"), silence(0.3)}));
  }
  static void TearDownTestSuite() { recognizer.reset(); }

  static std::vector<Segment> decode(const std::vector<short>& audio) {
    return decodeUtterance(*recognizer, blocks(audio));
  }
  static boost::shared_ptr<RecognizerImpl> recognizer;
  static TempFolder audio;
};
boost::shared_ptr<RecognizerImpl> DecodingTest::recognizer;
TempFolder DecodingTest::audio;

TEST_F(DecodingTest, GrammarSentencesAreRecognised) {
  for (const char* sentence : {"open the door", "close the window", "open the window", "close the door"}) {
    const std::vector<short> spoken = speech(audio.path, sentence);
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(sentence, spokenWords(decode(concat({silence(0.3), spoken, silence(0.3)}))));
  }
}

TEST_F(DecodingTest, FramesCountTenMillisecondsFromTheStartOfEachUtterance) {
  const std::vector<short> spoken = speech(audio.path, "close the window");
  const std::vector<short> utterance = concat({silence(1.0), spoken, silence(0.5)});
  for (int repeat = 0; repeat < 2; ++repeat) {
    const std::vector<Segment> segments = decode(utterance);
    ASSERT_EQ("close the window", spokenWords(segments)) << "utterance " << repeat;
    const auto first = std::find_if(segments.begin(), segments.end(),
                                    [](const Segment& s) { return s.word == "close"; });
    // espeak-ng starts its sound at once; the word begins after the 100 frames of silence.
    EXPECT_NEAR(100, first->startFrame, 8) << "utterance " << repeat;
    const int32_t frames = static_cast<int32_t>(blocks(utterance).size() / 160);
    EXPECT_NEAR(frames - 1, segments.back().endFrame, 6) << "utterance " << repeat;
  }
}


}  // namespace
}  // namespace recognizer_test
