// A real recording through the encoder, checked with the standard tools.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "encoder/encoder_impl.h"
#include "encoder/encoder_support.h"
#include "logging/logging.h"
#include "support/spoken_audio.h"

using namespace varlo;
using namespace testsupport;

namespace {

// Speaks and encodes one sentence once for the whole suite; the tests then only read the shared
// results, so their order does not matter.
class RecordingThroughEncoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder();
    speech = new std::vector<short>(speak(*folder, "Please say the words on the screen, then stop the recording."));
    // 1600 is the smallest common multiple of a push (800) and a frame (320). Rounding up with
    // silence turns 40001 samples into 41600, so no push reads past the end and no partial frame
    // remains.
    speech->resize((speech->size() + 1599) / 1600 * 1600, 0);  // whole pushes and whole frames
    // Must exist before the encoder runs, as the callback below assigns to it.
    flacMessage = new std::string();
    pluginLogLevel = 100;
    auto encoder = createEncoder(320);
    encoder->ConnectLog([](const std::string& category, const std::string&, const std::string& message) {
      if (category == "PLUGIN_FLAC") *flacMessage = message;
    });
    encoder->Start();
    for (size_t i = 0; i < speech->size(); i += 800) encoder->Push(&(*speech)[i]);
    encoder->WaitEmpty();
    encoder->Stop();
    text = new std::string(encoder->GetResult(&duration));
    int count = 0;
    const unsigned char* data = encoder->GetFlacData(&count);
    // Copied because the encoder that handed out the pointer is gone when this function returns.
    flac = new std::vector<unsigned char>(data, data + count);
    pluginLogLevel = 0;
  }
  static void TearDownTestSuite() {
    delete flac;
    delete text;
    delete flacMessage;
    delete speech;
    delete folder;
  }

  // Pointers, so that the speech is made in SetUpTestSuite and not while the program's static
  // objects are initialised.
  static TempFolder* folder;
  static std::vector<short>* speech;
  static std::string* text;
  static std::string* flacMessage;
  static std::vector<unsigned char>* flac;
  static int duration;
};

TempFolder* RecordingThroughEncoder::folder;
std::vector<short>* RecordingThroughEncoder::speech;
std::string* RecordingThroughEncoder::text;
std::string* RecordingThroughEncoder::flacMessage;
std::vector<unsigned char>* RecordingThroughEncoder::flac;
int RecordingThroughEncoder::duration;

// Finds the value in ffprobe's key=value lines: "channels=1" gives "1" for the key channels. The
// key must start the line; an absent one gives an empty string.
std::string field(const std::string& output, const std::string& key) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

}  // namespace

TEST_F(RecordingThroughEncoder, DurationCountsEveryFrame) {
  ASSERT_GT(speech->size(), 16000u);  // at least a second of speech
  // A frame is 320 samples or 20 ms, so one second of speech gives 50 frames and 1000.
  EXPECT_EQ(duration, static_cast<int>(speech->size() / 320 * 20));
}

TEST_F(RecordingThroughEncoder, FfmpegDecodesSpeexAt16kHzMono) {
  const auto stream = base64Decode(*text);
  const auto flv = parseFlv(stream);
  ASSERT_TRUE(flv.ok);
  ASSERT_EQ(flv.tags.size(), speech->size() / 320);

  const std::string path = folder->file("recording.flv");
  writeBytes(path, stream.data(), stream.size());
  int status = 0;
  const std::string probe = runCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels:format=duration "
      "-of default=nw=1 '" +
          path + "'",
      &status);
  ASSERT_EQ(status, 0) << probe;
  EXPECT_EQ(field(probe, "codec_name"), "speex");
  EXPECT_EQ(field(probe, "sample_rate"), "16000");
  EXPECT_EQ(field(probe, "channels"), "1");
  // The container's duration runs to the last frame's timestamp.
  EXPECT_NEAR(std::stod(field(probe, "duration")), duration / 1000.0, 0.021);

  const std::string decodedPath = folder->file("decoded.raw");
  runCommand("ffmpeg -v error -y -i '" + path + "' -f s16le -ac 1 -ar 16000 '" + decodedPath + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  const auto decoded = rig::readSamples(decodedPath);
  EXPECT_EQ(decoded.size(), speech->size());

  // The decoded speech follows the input's loudness from frame to frame.
  const auto input = normalised(*speech);
  auto energies = [](const std::vector<short>& s, size_t frames) {
    std::vector<double> e(frames);
    for (size_t f = 0; f < frames; ++f)
      for (size_t i = f * 320; i < (f + 1) * 320 && i < s.size(); ++i) e[f] += double(s[i]) * s[i];
    // The added 1 makes a silent frame 0 instead of minus infinity, which would spoil the means.
    for (double& v : e) v = std::log10(1.0 + v);
    return e;
  };
  // Both lists need the same number of frames, as the sums below walk them together.
  const size_t frames = std::min(input.size(), decoded.size()) / 320;
  const auto a = energies(input, frames), b = energies(decoded, frames);
  double ma = 0, mb = 0;
  for (size_t f = 0; f < frames; ++f) ma += a[f] / frames, mb += b[f] / frames;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t f = 0; f < frames; ++f)
    sab += (a[f] - ma) * (b[f] - mb), saa += (a[f] - ma) * (a[f] - ma), sbb += (b[f] - mb) * (b[f] - mb);
  // This is the correlation of the two loudness curves: 1 when they rise and fall together, near 0
  // when unrelated. A constant difference in level does not lower it.
  EXPECT_GT(sab / std::sqrt(saa * sbb), 0.8);
}

TEST_F(RecordingThroughEncoder, FlacCopyPassesFlacTestAndDecodesToTheNormalisedSamples) {
  const std::string path = folder->file("copy.flac");
  writeBytes(path, flac->data(), flac->size());
  int status = 0;
  // The flac tool's test mode decodes the whole file without writing it, and a damaged or cut
  // frame gives a status other than 0.
  const std::string check = runCommand("flac -t -s '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;

  const std::string raw = folder->file("copy.raw");
  runCommand("flac -d -s -f --force-raw-format --endian=little --sign=signed -o '" + raw + "' '" + path + "' 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  // FLAC is lossless, so here each sample must match exactly.
  EXPECT_EQ(rig::readSamples(raw), normalised(*speech));
  // If normalising left this speech unchanged, the check above could not tell a normalised copy
  // from a raw one.
  EXPECT_NE(normalised(*speech), *speech);
}

TEST_F(RecordingThroughEncoder, FlacMessageIsTheCopyInBase64) {
  // The callback's message and GetFlacData must give the same bytes.
  EXPECT_EQ(base64Decode(*flacMessage), *flac);
}
