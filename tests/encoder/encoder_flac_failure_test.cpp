// The encoder when the FLAC library refuses: the two calls that can fail are
// replaced in this program by ones that fail on request and otherwise pass
// through to the library.
#include <FLAC/stream_encoder.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <tuple>
#include <vector>

#include "encoder/encoder_impl.h"
#include "encoder/encoder_support.h"
#include "logging/logging.h"
#include "support/log_lines.h"

namespace {
// Both replacements below read these switches at each call, so a test can turn a failure on and
// off between two runs of the same encoder.
std::atomic<bool> failNew{false};
std::atomic<bool> failInit{false};
}  // namespace

extern "C" FLAC__StreamEncoder* FLAC__stream_encoder_new(void) {
  using New = FLAC__StreamEncoder* (*)(void);
  // RTLD_NEXT finds the definition after this program's own, which is the library's; a plain call
  // by name would come back to this function. The lookup is done once and kept.
  static const New real = reinterpret_cast<New>(dlsym(RTLD_NEXT, "FLAC__stream_encoder_new"));
  return failNew ? nullptr : real();
}

extern "C" FLAC__StreamEncoderInitStatus FLAC__stream_encoder_init_stream(
    FLAC__StreamEncoder* encoder, FLAC__StreamEncoderWriteCallback write, FLAC__StreamEncoderSeekCallback seek,
    FLAC__StreamEncoderTellCallback tell, FLAC__StreamEncoderMetadataCallback metadata, void* client) {
  using Init = FLAC__StreamEncoderInitStatus (*)(FLAC__StreamEncoder*, FLAC__StreamEncoderWriteCallback,
                                                 FLAC__StreamEncoderSeekCallback, FLAC__StreamEncoderTellCallback,
                                                 FLAC__StreamEncoderMetadataCallback, void*);
  static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "FLAC__stream_encoder_init_stream"));
  // The library is not called here, so the encoder object stays uninitialised. The tests expect
  // this status's number in the log text.
  if (failInit) return FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE;
  return real(encoder, write, seek, tell, metadata, client);
}

using namespace varlo;
using namespace testsupport;

namespace {

using Message = std::tuple<std::string, std::string, std::string>;

// Drives one encoder with a FLAC failure switched on, and collects what it reports in two places:
// the connected callback (messages) and the log file lines (log).
class FlacRefused : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel = pluginLogLevel.load();
    // The callback gets messages only while the level allows it; at level 0 nothing arrives, as
    // MessagesStayAtHomeAtLevelZero checks.
    pluginLogLevel = 100;
    encoder = createEncoder(320);
    encoder->ConnectLog([this](const std::string& c, const std::string& l, const std::string& m) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.emplace_back(c, l, m);
    });
  }
  void TearDown() override {
    // The switches and the level are globals of the whole program, so without this reset a later
    // test would inherit the failure.
    failNew = false;
    failInit = false;
    pluginLogLevel = savedLevel;
  }

  // One run of 5 frames; the FLV text of it.
  std::string Run() {
    // 1600 samples are two pushes of 800 and five frames of 320. At 16 kHz a frame lasts 20 ms,
    // hence the duration of 100 below, which must hold whether or not FLAC works.
    std::vector<short> audio(1600);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<short>(9000 * std::sin(i * 0.05));
    encoder->Start();
    for (size_t i = 0; i < audio.size(); i += 800) encoder->Push(&audio[i]);
    encoder->WaitEmpty();
    encoder->Stop();
    int duration = 0;
    std::string text = encoder->GetResult(&duration);
    EXPECT_EQ(duration, 100);
    return text;
  }

  // Hands over the messages and empties the list under the lock, so that the next call shows only
  // what came after this one.
  std::vector<Message> Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    auto all = messages;
    messages.clear();
    return all;
  }

  int32_t savedLevel = 0;
  LogLines log;
  boost::shared_ptr<Encoder> encoder;
  std::mutex mutex;
  std::vector<Message> messages;
};

}  // namespace

TEST_F(FlacRefused, NoEncoderStillGivesTheSpeexRecordingAndNoCopy) {
  failNew = true;
  const auto flv = parseFlv(base64Decode(Run()));
  EXPECT_TRUE(flv.ok);
  EXPECT_EQ(flv.tags.size(), 5u);
  // Comparing the whole list also shows that no PLUGIN_FLAC message was sent.
  EXPECT_EQ(Taken(), std::vector<Message>{Message("PLUGIN", "ERROR", "Flac encoder allocation error")});
  EXPECT_EQ(log.Count("Flac encoder allocation error"), 1);
  EXPECT_EQ(log.Count("Uploading flac"), 0);
  // Starting at -1 shows that GetFlacData really wrote the 0.
  int count = -1;
  encoder->GetFlacData(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(FlacRefused, RefusedStreamStillGivesTheSpeexRecordingAndNoCopy) {
  failInit = true;
  const auto flv = parseFlv(base64Decode(Run()));
  EXPECT_TRUE(flv.ok);
  EXPECT_EQ(flv.tags.size(), 5u);
  const std::string text =
      "Init flac stream failed, status = " + std::to_string(FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE);
  EXPECT_EQ(Taken(), std::vector<Message>{Message("logger", "DEBUG", text)});
  EXPECT_EQ(log.Count(text), 1);
  EXPECT_EQ(log.Count("Uploading flac"), 0);
}

TEST_F(FlacRefused, MessagesStayAtHomeAtLevelZero) {
  pluginLogLevel = 0;
  failNew = true;
  Run();
  // With failNew still set there would be no encoder to initialise, and the second run would not
  // reach the other failure.
  failNew = false;
  failInit = true;
  Run();
  EXPECT_TRUE(Taken().empty());
  // The file halves test their own switch.
  EXPECT_EQ(log.Count("Flac encoder allocation error"), 1);
  EXPECT_EQ(log.Count("Init flac stream failed, status = " +
                      std::to_string(FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE)),
            1);
}

TEST_F(FlacRefused, NextRunHasItsCopyAgain) {
  failInit = true;
  Run();
  // Drops the failed run's message, so that the single one expected below belongs to the second
  // run.
  Taken();
  failInit = false;
  Run();
  const auto messages = Taken();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<0>(messages[0]), "PLUGIN_FLAC");
  EXPECT_EQ(log.Count("Uploading flac"), 1);
  std::vector<short> samples;
  const auto bytes = base64Decode(std::get<2>(messages[0]));
  // The message text is the copy in base64; all 1600 samples must come out of it, so nothing of
  // the refused run is left in front.
  EXPECT_TRUE(decodeFlac(bytes.data(), bytes.size(), &samples));
  EXPECT_EQ(samples.size(), 1600u);
}
