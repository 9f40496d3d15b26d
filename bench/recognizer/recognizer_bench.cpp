// The recognizer thread on a minute of espeak-ng speech with the default garbage
// model, per-block decode times, Debian's pocketsphinx_continuous on the same audio
// with the plain grammar, and the garbage figures on out-of-grammar speech.
//
// Run: recognizer_bench [plug-in folder]; the folder (default: the build's) gives the
// model data, so another model of the garbage word can be measured without a rebuild.
#include <sphinxbase/err.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>

#include "decoder_access.h"
#include "speech.h"

using namespace varlo;
using namespace recognizer_test;
namespace fs = boost::filesystem;
typedef std::chrono::steady_clock Clock;

namespace {

const char* const sentences[] = {"open the door", "close the door", "open the window", "close the window"};
const char* const voices[] = {"-v en-us", "-v en-gb -s 140", "-v en+f3 -s 190", "-v en-us+m3 -s 160",
                              "-v en-gb-scotland -s 150"};
// Out of the grammar; the last two hold one of its words.
const char* const outside[] = {"please call my mother", "what time is it", "I would like a cup of coffee",
                               "turn on a radio", "where is my station", "good morning everybody",
                               "how much is this", "seven apples and bananas", "the weather is nice today",
                               "where is the station"};
const Dictionary words = {{"open", "OW P AH N"}, {"close", "K L OW S"}, {"the", "DH AH"},
                          {"door", "D AO R"},    {"window", "W IH N D OW"}};

Grammar commands() {
  Grammar g;
  g.end = 3;
  for (auto arc : {std::make_tuple(0, 1, "open"), std::make_tuple(0, 1, "close"), std::make_tuple(1, 2, "the"),
                   std::make_tuple(2, 3, "door"), std::make_tuple(2, 3, "window")}) {
    Transition t;
    std::tie(t.from, t.to, t.word) = arc;
    g.transitions.push_back(t);
  }
  return g;
}

// One recognizer, fed block by block, with the arrival time of every partial result.
struct Run {
  boost::shared_ptr<Recognizer> recognizer = createRecognizer(800);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> partials;
  bool ready = false;

  explicit Run(const std::string& pluginFolder) {
    recognizer->ConnectInit([this](const InitResult&) {
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
      changed.notify_all();
    });
    recognizer->ConnectPartial([this](const PartialResult&) {
      std::lock_guard<std::mutex> lock(mutex);
      partials.push_back(Clock::now());
      changed.notify_all();
    });
    recognizer->Init(pluginFolder);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return ready; });
    lock.unlock();
    recognizer->AddDictionary(words);
  }
  void use(int32_t sensitivity) {
    GrammarOptions options;
    options.sensitivity = sensitivity;
    recognizer->SwitchGrammar(recognizer->AddGrammar(commands(), options));
  }
  // Decodes the audio as one run.
  void decode(const std::vector<short>& samples) {
    const std::vector<short> padded = blocks(samples);
    const size_t before = partials.size();
    recognizer->Start();
    for (size_t i = 0; i < padded.size(); i += 800) recognizer->Push(padded.data() + i);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return partials.size() >= before + padded.size() / 800; });
    lock.unlock();
    recognizer->Stop();
  }
};

// Each sentence as one utterance straight through the decoder (the loop adds nothing here).
void garbageFigures(const fs::path& folder, const std::string& pluginFolder) {
  std::printf("Garbage model, %zu out-of-grammar sentences and %zu grammar sentences x %zu voices:\n",
              std::size(outside), std::size(sentences), std::size(voices));
  for (int32_t s : {25, 50, 80}) {
    Run run(pluginFolder);
    run.use(s);
    RecognizerImpl& recognizer = dynamic_cast<RecognizerImpl&>(*run.recognizer);
    auto decode = [&](const char* text, const char* voice) {
      return spokenWords(
          decodeUtterance(recognizer, blocks(concat({silence(0.3), speech(folder, text, voice), silence(0.3)}))));
    };
    decode("close the door", voices[0]);  // cepstral mean settles
    int inOk = 0, inN = 0, garbageOnly = 0, asCommand = 0, outN = 0;
    size_t outWords = 0;
    for (const char* v : voices) {
      for (const char* text : sentences) inOk += decode(text, v) == text, ++inN;
      for (const char* text : outside) {
        const std::string words = decode(text, v);
        garbageOnly += words.empty();
        asCommand += std::count(std::begin(sentences), std::end(sentences), words);
        outWords += words.empty() ? 0 : 1 + std::count(words.begin(), words.end(), ' ');
        ++outN;
      }
    }
    std::printf("  sensitivity %d: out-of-grammar garbage alone %d/%d (taken for a command %d, %.2f words each);"
                " grammar sentence recognised %d/%d\n",
                s, garbageOnly, outN, asCommand, static_cast<double>(outWords) / outN, inOk, inN);
  }
}

void speed(const fs::path& folder, const std::string& pluginFolder) {
  std::vector<short> minute;
  while (minute.size() < 60 * 16000)
    for (const char* v : voices)
      for (const char* text : sentences) {
        const std::vector<short> part = concat({speech(folder, text, v), silence(0.6)});
        minute.insert(minute.end(), part.begin(), part.end());
      }
  minute = blocks(minute);
  const double seconds = minute.size() / 16000.0;

  Run run(pluginFolder);
  run.use(50);
  const auto start = Clock::now();
  run.decode(minute);
  // With the buffer never empty, partials come one decoded block apart.
  std::vector<double> perBlock;
  for (size_t i = 1; i < run.partials.size(); ++i)
    perBlock.push_back(std::chrono::duration<double, std::milli>(run.partials[i] - run.partials[i - 1]).count());
  const double decoding = std::chrono::duration<double>(run.partials.back() - start).count();
  std::printf("Recognizer thread, %.1f s of speech, default garbage model (sensitivity 50):\n", seconds);
  std::printf("  real-time factor %.4f, per block mean %.3f ms, worst %.3f ms (%zu blocks)\n", decoding / seconds,
              std::accumulate(perBlock.begin(), perBlock.end(), 0.0) / perBlock.size(),
              *std::max_element(perBlock.begin(), perBlock.end()), run.partials.size());

  // The command-line decoder on the same audio with the plain grammar.
  const fs::path raw = folder / "minute.raw", dict = folder / "commands.dic", fsg = folder / "commands.fsg";
  std::ofstream(raw.string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(minute.data()), minute.size() * 2);
  std::ofstream d(dict.string());
  for (const auto& w : words) d << w.first << " " << w.second << "\n";
  d.close();
  std::ofstream g(fsg.string());
  g << "FSG_BEGIN commands\nNUM_STATES 4\nSTART_STATE 0\nFINAL_STATE 3\n";
  for (const Transition& t : commands().transitions)
    g << "TRANSITION " << t.from << " " << t.to << " 1.0 " << t.word << "\n";
  g << "TRANSITION 3 0 1.0\nFSG_END\n";  // back to the start after each sentence
  g.close();
  const std::string command = "pocketsphinx_continuous -infile " + raw.string() + " -hmm " + pluginFolder +
                              "/resources/am/tovk2.cd_semi_8000 -dict " + dict.string() + " -fsg " + fsg.string() +
                              " -remove_silence no -logfn /dev/null > /dev/null";
  const auto cliStart = Clock::now();
  const int status = std::system(command.c_str());
  const double cli = std::chrono::duration<double>(Clock::now() - cliStart).count();
  std::printf("pocketsphinx_continuous, same audio, plain grammar: %s, real-time factor %.4f (whole process)\n",
              status == 0 ? "ok" : "failed", cli / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  err_set_logfp(NULL);
  const std::string pluginFolder = argc > 1 ? argv[1] : VARLO_PLUGIN_ROOT;
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("varlo-bench-%%%%%%%%");
  fs::create_directories(folder);
  speed(folder, pluginFolder);
  garbageFigures(folder, pluginFolder);
  fs::remove_all(folder);
  return 0;
}
