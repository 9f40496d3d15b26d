// The recording path of the stream callback: one 800-sample block with its
// level, its copy into the replay store and three consumers' copies. It runs
// once per 50 ms of sound on the audio thread and must take far less.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "recorder/recorder_impl.h"

namespace {

void RecordOneBlock(benchmark::State& state) {
  varlo::RecorderImpl recorder;
  std::vector<std::vector<short>> consumers(3, std::vector<short>(800));
  for (auto& consumer : consumers)
    recorder.ConnectAudio([&consumer](const short* block) { std::memcpy(consumer.data(), block, 800 * sizeof(short)); });
  recorder.ConnectVolume([](short level) { benchmark::DoNotOptimize(level); });
  std::vector<short> input(800), output(800);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<short>((i * 7919) % 60000 - 30000);
  for (auto _ : state) {
    recorder.RecordCallback(input.data(), output.data(), 800, nullptr, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
// The store fills after 3600 blocks; both the storing and the full case are timed.
BENCHMARK(RecordOneBlock)->Iterations(3600)->Name("RecordOneBlock/storing");
BENCHMARK(RecordOneBlock)->MinTime(0.2)->Name("RecordOneBlock/steady");

}  // namespace
