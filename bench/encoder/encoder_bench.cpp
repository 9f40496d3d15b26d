// Cost of encoding one second of audio (Speex in FLV plus the FLAC copy) and
// of the speech-to-noise estimate, beside Debian's speexenc and flac tools
// on the same audio.
#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder_impl.h"
#include "encoder/encoder_support.h"
#include "snr/snr.h"
#include "support/spoken_audio.h"

using namespace varlo;

namespace {

constexpr int kEncodeSeconds = 20;  // fits the encoder's 25 s buffer at once

std::unique_ptr<testsupport::TempFolder> folder;
std::vector<short> speech;  // one pass of the spoken text

// Speech repeated to the length, over quiet noise so that pauses are not
// digital silence.
std::vector<short> audio(int seconds) {
  std::vector<short> s(static_cast<size_t>(seconds) * 16000);
  std::mt19937 generator(1);
  std::normal_distribution<double> noise(0.0, 40.0);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<short>(std::max(-32768.0, std::min(32767.0, speech[i % speech.size()] + noise(generator))));
  return s;
}

// Time per second of audio, and how many times faster than real time.
void perAudioSecond(benchmark::State& state, double seconds) {
  const double audioSeconds = seconds * static_cast<double>(state.iterations());
  state.counters["s_per_audio_s"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

// The whole encoder: buffer, encoder thread, Speex, FLV tags, FLAC, base64.
void BM_Encoder(benchmark::State& state) {
  const auto samples = audio(kEncodeSeconds);
  auto encoder = createEncoder(320);
  size_t textSize = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < samples.size(); i += 800) encoder->Push(&samples[i]);
    encoder->Start();
    encoder->WaitEmpty();
    encoder->Stop();
    encoder->Push(&samples[0]);  // wakes a thread waiting in its pop
    int duration = 0;
    textSize = encoder->GetResult(&duration).size();
  }
  perAudioSecond(state, kEncodeSeconds);
  state.counters["base64_bytes_per_audio_s"] = static_cast<double>(textSize) / kEncodeSeconds;
}

// The two codecs alone, called as the encoder calls them, without the thread.
void BM_SpeexLibrary(benchmark::State& state) {
  const auto samples = audio(kEncodeSeconds);
  void* speexState = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  int quality = 4;
  speex_encoder_ctl(speexState, SPEEX_SET_QUALITY, &quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<short> frame(320);
  char out[320];
  for (auto _ : state) {
    for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
      std::copy(samples.begin() + at, samples.begin() + at + 320, frame.begin());
      speex_bits_reset(&bits);
      speex_encode_int(speexState, frame.data(), &bits);
      benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof out));
    }
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(speexState);
  perAudioSecond(state, kEncodeSeconds);
}

void BM_FlacLibrary(benchmark::State& state) {
  const auto samples = audio(kEncodeSeconds);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    testsupport::flacEncode(samples, [&bytes](const unsigned char*, size_t count) { bytes += count; });
  }
  perAudioSecond(state, kEncodeSeconds);
  state.counters["flac_bytes_per_audio_s"] = static_cast<double>(bytes) / kEncodeSeconds;
}

// Debian's command-line encoders on the same samples (process start included).
void commandLine(benchmark::State& state, const std::string& command) {
  const auto samples = audio(kEncodeSeconds);
  const std::string raw = folder->file("bench.raw");
  testsupport::writeBytes(raw, samples.data(), samples.size() * sizeof(short));
  const std::string line = command + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
  perAudioSecond(state, kEncodeSeconds);
}

void BM_SpeexencTool(benchmark::State& state) {
  commandLine(state, "speexenc -w --quality 4 --16bit --le --rate 16000 '" + folder->file("bench.raw") + "' '" +
                         folder->file("bench.spx") + "'");
}

void BM_FlacTool(benchmark::State& state) {
  commandLine(state, "flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
                     "--sample-rate=16000 -o '" + folder->file("bench.flac") + "' '" + folder->file("bench.raw") + "'");
}

void BM_EstimateSnr(benchmark::State& state) {
  const auto samples = audio(static_cast<int>(state.range(0)));
  std::vector<int16_t> recording(samples.begin(), samples.end());
  float snr = 0;
  for (auto _ : state) snr = estimate_snr(recording.data(), static_cast<int32_t>(recording.size()));
  state.counters["snr_dB"] = snr;
}

}  // namespace

BENCHMARK(BM_Encoder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpeexLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeexencTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EstimateSnr)->Arg(10)->Arg(160)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  folder.reset(new testsupport::TempFolder());
  speech = testsupport::speak(*folder,
                              "The quick brown fox jumps over the lazy dog. Please say the words on the screen, "
                              "then stop the recording. One two three four five six seven eight nine ten.");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  folder.reset();
  return 0;
}
