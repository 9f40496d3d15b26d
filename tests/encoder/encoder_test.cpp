/*
 * Runs the encoder through whole recordings and checks the FLV text, the FLAC copy, the reported
 * duration and the log messages. A run goes Start, Push, Stop, GetResult, with samples pushed in
 * blocks of 800 and encoded in frames of 320, each worth 20 ms. The results are read back with the
 * support readers and compared with the pushed samples after normalisation. The global
 * pluginLogLevel decides whether a collected run sends its FLAC copy to the connected log slot, so
 * the fixture restores it after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "encoder/base64.h"
#include "encoder/encoder_impl.h"
#include "encoder/encoder_support.h"
#include "logging/logging.h"
#include "support/log_lines.h"

using namespace varlo;
using namespace testsupport;

namespace {

// Exposes how many samples wait in the buffer.
class ObservedEncoder : public EncoderImpl {
 public:
  // The pop size of 320 equals one frame, so Unread falls in whole frames and a remainder stays
  // visible.
  ObservedEncoder() : EncoderImpl(320) {}
  uint32_t Unread() { return buffer->Unread(); }
};

// Collects what an encoder sends to its log slot. The mutex lets a message arrive on another
// thread while Flac reads the list.
struct Messages {
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, std::string>> list;
  void Connect(Encoder& encoder) {
    encoder.ConnectLog([this](const std::string& c, const std::string& l, const std::string& m) {
      std::lock_guard<std::mutex> lock(mutex);
      list.emplace_back(c, l, m);
    });
  }
  // Returns the base64 texts of the FLAC copies in order of arrival, and checks the level of each
  // on the way.
  std::vector<std::string> Flac() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> texts;
    for (const auto& m : list)
      if (std::get<0>(m) == "PLUGIN_FLAC") {
        EXPECT_EQ(std::get<1>(m), "INFO");
        texts.push_back(std::get<2>(m));
      }
    return texts;
  }
};

// A tone with a slowly changing level, so frames differ in peak.
std::vector<short> tone(size_t count, double amplitude = 12000, size_t offset = 0) {
  std::vector<short> s(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i + offset);
    s[i] = static_cast<short>(amplitude * (0.5 + 0.5 * std::sin(t / 3000.0)) * std::sin(t * 0.07));
  }
  return s;
}

// Push gets only a pointer, so the count must be a multiple of 800 or the last block would reach
// past the vector. A failed assertion here leaves only this helper, not the calling test.
void pushAll(Encoder& encoder, const std::vector<short>& samples) {
  ASSERT_EQ(samples.size() % 800, 0u);
  for (size_t i = 0; i < samples.size(); i += 800) encoder.Push(&samples[i]);
}

// Waits until the thread has taken every pushed frame, then collects the run.
std::string collect(Encoder& encoder, int* duration) {
  encoder.WaitEmpty();
  encoder.Stop();
  return encoder.GetResult(duration);
}

// Reads the copy that the encoder keeps, which these tests do after GetResult. A failed decode is
// reported but does not stop the test.
std::vector<short> flacSamples(Encoder& encoder) {
  int count = 0;
  const unsigned char* data = encoder.GetFlacData(&count);
  std::vector<short> samples;
  EXPECT_TRUE(decodeFlac(data, count, &samples));
  return samples;
}

// The same for a copy that was sent to the log slot as base64.
std::vector<short> flacSamples(const std::string& base64) {
  const auto bytes = base64Decode(base64);
  std::vector<short> samples;
  EXPECT_TRUE(decodeFlac(bytes.data(), bytes.size(), &samples));
  return samples;
}

// pluginLogLevel is shared by the whole process, so a level set in one test would otherwise change
// the uploads in the next.
class EncoderRun : public ::testing::Test {
 protected:
  void SetUp() override { savedLevel = pluginLogLevel.load(); }
  void TearDown() override { pluginLogLevel = savedLevel; }
  int32_t savedLevel = 0;
};

}  // namespace

TEST_F(EncoderRun, GetResultWithoutARunIsEmptyAndLeavesTheDuration) {
  auto encoder = createEncoder(320);
  // 77 is a value no run here reports, so it shows whether GetResult wrote to the duration.
  int duration = 77;
  EXPECT_EQ(encoder->GetResult(&duration), "");
  EXPECT_EQ(duration, 77);
}

TEST_F(EncoderRun, RunWithoutAudioIsTheEmptyStream) {
  auto encoder = createEncoder(320);
  encoder->Start();
  encoder->Stop();
  int duration = 77;
  const std::string text = encoder->GetResult(&duration);
  EXPECT_EQ(duration, 0);
  // 196 bytes need 66 groups of three, the last one padded, and 66 x 4 is 264.
  ASSERT_EQ(text.size(), 264u);
  const auto stream = emptyStream(0.0, 0.0);
  EXPECT_EQ(text, base64Encode(stream.data(), stream.size()));

  duration = 77;
  EXPECT_EQ(encoder->GetResult(&duration), "");  // already collected
  EXPECT_EQ(duration, 77);
}

// 3200 samples are 10 frames. The reported duration covers them all, 10 x 20 = 200 ms, while the
// metadata holds the last tag's timestamp, 9 x 20 = 180 ms, as 0.18 s.
TEST_F(EncoderRun, EachFrameBecomesOneTimestampedTag) {
  auto encoder = createEncoder(320);
  encoder->Start();
  pushAll(*encoder, tone(3200));
  int duration = 0;
  const std::string text = collect(*encoder, &duration);
  EXPECT_EQ(duration, 200);

  const auto stream = base64Decode(text);
  const auto flv = parseFlv(stream);
  ASSERT_TRUE(flv.ok);
  ASSERT_EQ(flv.tags.size(), 10u);
  size_t expectedSize = 196;
  double filesize = 0;
  for (size_t k = 0; k < flv.tags.size(); ++k) {
    const auto& tag = flv.tags[k];
    EXPECT_EQ(tag.timestamp, 20u * k);
    EXPECT_EQ(tag.soundHeader, 0xB2);
    EXPECT_GT(tag.payload.size(), 0u);
    EXPECT_LE(tag.payload.size(), 320u);
    expectedSize += tag.payload.size() + 16;
    // The metadata's filesize counts 12 bytes beside each payload, the tag header and sound
    // header. It leaves out the 4-byte size after the tag and the 196-byte head, so it is smaller
    // than the stream.
    filesize += tag.payload.size() + 12;
  }
  EXPECT_EQ(stream.size(), expectedSize);
  EXPECT_DOUBLE_EQ(flv.duration, 0.18);
  EXPECT_EQ(flv.filesize, filesize);
  EXPECT_EQ(encoder->GetFlvWriter().GetSize(), static_cast<int>(expectedSize));
}

TEST_F(EncoderRun, FlacCopyHoldsTheNormalisedFrames) {
  // One 320-sample frame per case: doubled, scaled down, silent, holding -32768.
  std::vector<short> recorded;
  // The peak sits at index 100; the other samples cycle through -other, 0 and other. Index 101 has
  // remainder 2, so in the first frame it is 5000, which doubles to 10000.
  auto frame = [&](short peak, short other) {
    for (int i = 0; i < 320; ++i) recorded.push_back(i == 100 ? peak : static_cast<short>(other * ((i % 3) - 1)));
  };
  frame(16000, 5000);
  frame(32767, 3);
  frame(0, 0);
  frame(-32768, 1000);
  frame(200, -77);
  recorded.resize(1600);
  ASSERT_EQ(recorded.size(), 1600u);

  auto encoder = createEncoder(320);
  pushAll(*encoder, recorded);  // waiting samples are encoded by the next run
  encoder->Start();
  int duration = 0;
  collect(*encoder, &duration);
  ASSERT_EQ(duration, 100);

  const auto samples = flacSamples(*encoder);
  EXPECT_EQ(samples, normalised(recorded));
  EXPECT_EQ(samples[100], 32000);
  EXPECT_EQ(samples[101], 10000);
  EXPECT_EQ(samples[320 + 100], 32000);
  EXPECT_EQ(samples[320], -2);  // -3 x 32000/32767, truncated toward zero
  EXPECT_EQ(samples[640 + 5], 0);
  EXPECT_EQ(samples[960 + 100], -32000);
  // The gain stops at 2, so a quiet frame is not raised to 32000.
  EXPECT_EQ(samples[1280 + 100], 400);
}

TEST_F(EncoderRun, PartFrameIsNeverEncodedAndLeftoverSamplesAreDropped) {
  ObservedEncoder encoder;
  pushAll(encoder, tone(2400));  // 7.5 frames
  encoder.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Seven frames take 2240 of the 2400 samples and leave 160, which the thread cannot use. The
  // deadline turns a stuck thread into a failure instead of a hang.
  while (encoder.Unread() != 160 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(encoder.Unread(), 160u);
  encoder.Stop();
  int duration = 0;
  encoder.GetResult(&duration);
  // Seven whole frames of 20 ms; the half frame adds nothing.
  EXPECT_EQ(duration, 140);
  EXPECT_EQ(encoder.Unread(), 0u);

  const auto next = tone(1600, 9000, 5000);
  pushAll(encoder, next);
  encoder.Start();
  collect(encoder, &duration);
  EXPECT_EQ(duration, 100);
  // The duration could not show a leftover: 160 + 1600 samples still make five whole frames. Only
  // the samples would be shifted, so they are compared one by one.
  EXPECT_EQ(flacSamples(encoder), normalised(next));  // nothing of the last run's half frame
}

TEST_F(EncoderRun, FramesPushedBeforeTheStopAreEncodedEvenWhenTheThreadIsBehind) {
  // The facade stops the stream first, then the encoder: a thread still
  // behind at that moment must not lose the end of the recording.
  auto encoder = createEncoder(320);
  encoder->Start();
  const auto audio = tone(100 * 800);  // 250 frames, pushed far faster than they are encoded
  pushAll(*encoder, audio);
  // There is deliberately no WaitEmpty before this Stop, so Stop and GetResult must see to the
  // frames still waiting.
  encoder->Stop();
  int duration = 0;
  const auto flv = parseFlv(base64Decode(encoder->GetResult(&duration)));
  EXPECT_EQ(duration, 5000);
  ASSERT_TRUE(flv.ok);
  EXPECT_EQ(flv.tags.size(), 250u);
  EXPECT_EQ(flv.tags.back().timestamp, 249u * 20);
  EXPECT_EQ(flacSamples(*encoder), normalised(audio));
}

// The second Start must finish the open run as GetResult would, sending its copy, and then begin
// with an empty stream. Level 100 makes each collected run send one, so the messages count the
// runs.
TEST_F(EncoderRun, StartWhileARunIsOpenCollectsItFirst) {
  pluginLogLevel = 100;
  auto encoder = createEncoder(320);
  Messages messages;
  messages.Connect(*encoder);

  const auto first = tone(1600);
  encoder->Start();
  pushAll(*encoder, first);
  encoder->WaitEmpty();
  encoder->Start();
  auto flac = messages.Flac();
  ASSERT_EQ(flac.size(), 1u);  // the first run's copy went out
  EXPECT_EQ(flacSamples(flac[0]), normalised(first));

  const auto second = tone(3200, 8000, 1234);
  pushAll(*encoder, second);
  int duration = 0;
  const auto flv = parseFlv(base64Decode(collect(*encoder, &duration)));
  EXPECT_EQ(duration, 200);
  ASSERT_TRUE(flv.ok);
  EXPECT_EQ(flv.tags.size(), 10u);
  // Timestamps begin again at 0, so the second run does not continue the first one's clock.
  EXPECT_EQ(flv.tags.front().timestamp, 0u);
  flac = messages.Flac();
  ASSERT_EQ(flac.size(), 2u);
  EXPECT_EQ(flacSamples(flac[1]), normalised(second));
}

// Levels of 0 and below must send nothing, and levels of 100 and above must send each time.
// Repeating the runs guards against a random choice that happens to come out right once.
TEST_F(EncoderRun, UploadRuleSendsNoneAtLevelZeroAndEveryCopyFromLevelHundred) {
  auto encoder = createEncoder(320);
  Messages messages;
  messages.Connect(*encoder);
  const auto audio = tone(1600);
  auto run = [&] {
    encoder->Start();
    pushAll(*encoder, audio);
    encoder->WaitEmpty();
    encoder->Stop();
    int duration = 0;
    encoder->GetResult(&duration);
  };
  for (int level : {0, -5}) {
    pluginLogLevel = level;
    for (int i = 0; i < 3; ++i) run();
  }
  EXPECT_TRUE(messages.Flac().empty());
  EXPECT_TRUE(messages.list.empty());

  for (int level : {100, 250}) {
    pluginLogLevel = level;
    for (int i = 0; i < 3; ++i) {
      run();
      const auto flac = messages.Flac();
      ASSERT_FALSE(flac.empty());
      int count = 0;
      const unsigned char* data = encoder->GetFlacData(&count);
      // The message must be the very copy that GetFlacData returns for the same run.
      EXPECT_EQ(flac.back(), base64Encode(data, count));
    }
  }
  // Two levels with three runs each; the six earlier runs added nothing.
  EXPECT_EQ(messages.Flac().size(), 6u);
}

// A run without audio still sends a copy at level 100, so no samples are needed here. Only the
// slot connected last may receive it.
TEST_F(EncoderRun, ConnectLogReplacesTheSlot) {
  pluginLogLevel = 100;
  auto encoder = createEncoder(320);
  Messages first, second;
  first.Connect(*encoder);
  second.Connect(*encoder);
  encoder->Start();
  encoder->Stop();
  int duration = 0;
  encoder->GetResult(&duration);
  EXPECT_TRUE(first.list.empty());
  EXPECT_EQ(second.Flac().size(), 1u);
}

// At level 100 a collected run would send its copy, so an empty list shows that destruction does
// not collect. The inner block destroys the encoder before the check.
TEST_F(EncoderRun, DestroyingAnOpenRunSendsNoCopy) {
  pluginLogLevel = 100;
  Messages messages;
  {
    auto encoder = createEncoder(320);
    messages.Connect(*encoder);
    encoder->Start();
    pushAll(*encoder, tone(1600));
    encoder->WaitEmpty();
  }
  EXPECT_TRUE(messages.list.empty());
}

// Each pop of 800 holds 2.5 frames, so the third frame spans both pops. Cutting each pop on its
// own would give 4 tags instead of 5.
TEST_F(EncoderRun, AnyPopSizeStillEncodesWholeSpeexFrames) {
  auto encoder = createEncoder(800);
  encoder->Start();
  pushAll(*encoder, tone(1600));
  int duration = 0;
  const auto flv = parseFlv(base64Decode(collect(*encoder, &duration)));
  EXPECT_EQ(duration, 100);
  EXPECT_EQ(flv.tags.size(), 5u);
}

TEST_F(EncoderRun, LogFileLines) {
  LogLines log;
  pluginLogLevel = 100;
  auto encoder = createEncoder(320);
  encoder->Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log.Count("encoder thread, pop back buffer is empty") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // At least one, not exactly one: a slow machine may wait long enough for the line to appear
  // again.
  EXPECT_GE(log.Count("encoder thread, pop back buffer is empty"), 1);  // 2 s without audio
  encoder->Stop();
  int duration = 0;
  encoder->GetResult(&duration);
  EXPECT_EQ(log.Count("Uploading flac"), 1);

  pluginLogLevel = 0;
  encoder->Start();
  encoder->Stop();
  encoder->GetResult(&duration);
  EXPECT_EQ(log.Count("Uploading flac"), 1);  // no copy at level 0
  for (const auto& line : log.Lines())  // and all at INFO
    EXPECT_TRUE(line == "Uploading flac" || line == "encoder thread, pop back buffer is empty") << line;
}

// Shows that a run at level 0 still uses up one random draw. Both encoders start from the same
// seed and make one run, one at level 0 and one at 50; if the first had not drawn, its next 40
// decisions would lag one behind the other's.
TEST_F(EncoderRun, EveryCollectedRunDrawsWhateverTheLevel) {
  // Encoders made within one second are seeded alike, so they draw alike.
  boost::shared_ptr<Encoder> skipping, drawing;
  // Tries again when the clock's second changed while the pair was being made, since the seeds
  // could then differ.
  for (;;) {
    const std::time_t before = std::time(nullptr);
    skipping = createEncoder(320);
    drawing = createEncoder(320);
    if (std::time(nullptr) == before) break;
  }
  Messages fromSkipping, fromDrawing;
  fromSkipping.Connect(*skipping);
  fromDrawing.Connect(*drawing);
  // Five frames; whether the run sent its copy.
  auto run = [](Encoder& encoder, Messages& messages, int level) {
    pluginLogLevel = level;
    // Counting before and after tells whether this run sent a copy, whatever earlier runs have
    // left in the list.
    const size_t before = messages.Flac().size();
    encoder.Start();
    pushAll(encoder, tone(1600));
    encoder.WaitEmpty();
    encoder.Stop();
    int duration = 0;
    encoder.GetResult(&duration);
    return messages.Flac().size() > before;
  };
  EXPECT_FALSE(run(*skipping, fromSkipping, 0));  // sends nothing, but draws
  // The result may be either, so it is ignored; the run only keeps the two sequences in step.
  run(*drawing, fromDrawing, 50);
  std::vector<bool> sentBySkipping, sentByDrawing;
  for (int i = 0; i < 40; ++i) {
    sentBySkipping.push_back(run(*skipping, fromSkipping, 50));
    sentByDrawing.push_back(run(*drawing, fromDrawing, 50));
  }
  EXPECT_EQ(sentBySkipping, sentByDrawing);
  // At level 50 some copies go and some do not, so a missed draw would show.
  EXPECT_NE(std::count(sentByDrawing.begin(), sentByDrawing.end(), true), 0);
  EXPECT_NE(std::count(sentByDrawing.begin(), sentByDrawing.end(), false), 0);
}
