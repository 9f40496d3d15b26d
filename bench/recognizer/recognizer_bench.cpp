// The recognizer thread on a minute of espeak-ng commands with the default garbage
// model beside Debian's pocketsphinx_continuous on the same audio with the plain
// grammar (each timed from its first sample to its last result, start-up apart), and
// the garbage figures on out-of-grammar speech.
//
// Run: recognizer_bench [plug-in folder]; the folder (default: the build's) gives the
// model data, so another model of the garbage word can be measured without a rebuild.
#include <sphinxbase/err.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "decoder_access.h"
#include "decoder_cost.h"
#include "speech.h"

using namespace varlo;
using namespace recognizer_test;
namespace fs = boost::filesystem;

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

// One recognizer with the command words, ready for a grammar.
struct Run {
  boost::shared_ptr<Recognizer> recognizer = createRecognizer(800);
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;

  explicit Run(const std::string& pluginFolder) {
    recognizer->ConnectInit([this](const InitResult&) {
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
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

// The recognizer thread against pocketsphinx_continuous on a minute of the
// commands, timed as system_bench times them (which prints the whole table).
void speed(const fs::path& folder, const std::string& pluginFolder) {
  const bench::BenchGrammar commands = bench::commandGrammar(folder.string());
  const bench::Spoken cycle = bench::spokenSentences(commands.sentences);
  const std::vector<short> minute = bench::repeatedTo(cycle, 60);
  const double seconds = minute.size() / 16000.0;
  const bench::Figures ours = bench::repeated(3, [&](bench::Figures& f) {
    bench::recognizerCost(pluginFolder, commands, GrammarOptions(), minute, cycle.samples.size() / 800, f);
  });
  const bench::Figures peer =
      bench::repeated(3, [&](bench::Figures& f) { bench::peerCost(pluginFolder, commands, minute, f); });
  if (ours.count("failed") || peer.count("failed")) {
    std::printf("Recognizer thread against pocketsphinx_continuous: failed\n");
    return;
  }
  std::printf("Recognizer thread, %.1f s of commands, default garbage model (sensitivity 50), medians of 3:\n",
              seconds);
  std::printf("  start-up %.3f s; %.4f s per s of sound; per block mean %.3f ms, worst %.3f ms\n",
              ours.at("startup_s"), ours.at("cpu_per_s"), ours.at("block_mean_ms"), ours.at("block_worst_ms"));
  std::printf("pocketsphinx_continuous, same sound, the grammar without garbage arcs:\n");
  std::printf("  start-up %.3f s; %.4f s per s of sound (recognizer / it: %.2f)\n", peer.at("startup_s"),
              peer.at("cpu_per_s"), ours.at("cpu_per_s") / peer.at("cpu_per_s"));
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
