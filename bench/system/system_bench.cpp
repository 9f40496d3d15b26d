// The whole system measured as a page runs it, and beside it Debian's
// command-line tools on the same audio; one table. Every measurement runs
// in a process of its own (forked before any thread exists), so that CPU
// time and resident memory are its own.
//
//   <build>/bench/system/system_bench
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input.h"
#include "encoder/encoder.h"
#include "mic-checker/mic_checker.h"
#include "page_objects.h"
#include "recognizer/recognizer.h"
#include "session.h"

namespace {

using namespace std::chrono_literals;
using orvex::Clock;
typedef std::map<std::string, double> Figures;

const char* const commands[] = {"open the door", "close the window", "open the window", "close the door"};
const char* const voices[] = {"en-us", "en-us+f3", "en-us+m3"};
const char* const outside[] = {"what time is it",   "the weather is nice today", "please call my mother",
                               "turn on the radio", "where is the station",      "I would like a cup of coffee"};

// Any number of commands in one utterance: the end state leads back to the start.
Json::Value commandGrammar() {
  Json::Value g;
  g["start"] = 0;
  g["end"] = 3;
  const struct {
    const char* word;
    int from, to;
  } arcs[] = {{"open", 0, 1}, {"close", 0, 1}, {"the", 1, 2}, {"door", 2, 3}, {"window", 2, 3}, {"", 3, 0}};
  for (const auto& a : arcs) {
    Json::Value t;
    t["word"] = a.word;
    t["from"] = a.from;
    t["to"] = a.to;
    g["transitions"].append(t);
  }
  return g;
}

std::vector<std::string> commandWords() { return orvex::grammarWords(commandGrammar()); }

struct Sound {
  std::string file;
  std::vector<short> samples;
  double seconds() const { return samples.size() / 16000.0; }
  size_t blocks() const { return (samples.size() + 799) / 800; }
};

Sound makeSound(const std::string& name, const std::vector<std::pair<std::string, std::string>>& spoken,
                double minimumSeconds) {
  Sound s;
  const std::vector<short> pause(static_cast<size_t>(0.8 * 16000), 0);
  s.samples = pause;
  while (s.seconds() < minimumSeconds || s.samples.size() == pause.size()) {
    for (const auto& text : spoken) {
      const std::vector<short> speech = rig::readSamples(orvex::spokenSound(text.first, text.second).rawFile);
      s.samples.insert(s.samples.end(), speech.begin(), speech.end());
      s.samples.insert(s.samples.end(), pause.begin(), pause.end());
    }
  }
  s.file = rig::scratchFolder() + "/" + name + ".raw";
  rig::writeSamples(s.file, s.samples);
  return s;
}

double cpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double residentMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return NAN;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the measurement in a child process; its figures come back as lines.
Figures inChild(const std::function<void(Figures&)>& measure) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The decoder library's messages would drown the table.
    const int console = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    Figures f;
    try {
      measure(f);
    } catch (const std::exception& e) {
      dprintf(console, "system_bench: %s\n", e.what());
      f["failed"] = 1;
    }
    std::ostringstream out;
    out.precision(17);
    for (const auto& entry : f) out << entry.first << " " << entry.second << "\n";
    const std::string text = out.str();
    if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures f;
  std::istringstream in(text);
  for (std::string key; in >> key;) in >> f[key];
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f["failed"] = 1;
  return f;
}

// A command-line tool on the sound: its CPU per second of sound and its peak memory.
Figures tool(const std::string& command, const Sound& sound) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  const double cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  Figures f{{"per_s", cpu / sound.seconds()}, {"rss", u.ru_maxrss / 1024.0}};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f["failed"] = 1;
  return f;
}

std::unique_ptr<orvex::Session> readyPage() {
  orvex::SessionOptions options;
  options.pluginFolder = ORVEX_PLUGIN_FOLDER;
  auto page = std::make_unique<orvex::Session>(options);
  if (page->init() != 0) throw std::runtime_error("the plug-in did not start");
  const std::vector<std::string> words = commandWords();
  page->addDictionary(orvex::dictionaryFor(words, Json::Value(Json::arrayValue), ORVEX_PRONUNCIATIONS));
  page->switchGrammar(page->addGrammar(commandGrammar()));
  return page;
}

size_t decodedBlocks(const orvex::Session& page) {
  size_t n = 0;
  for (const orvex::Event& e : page.events()) n += e.name == "onrecognitionresult";
  return n;
}

// One recording through the page: the whole engine's CPU per second of
// sound, the stop's time, and (paced) how late each word's first stable
// partial result comes after the word's end.
void recording(const Sound& sound, bool paced, Figures& f) {
  orvex::VirtualAudio audio(paced);
  audio.play({sound.file, sound.samples.size()});
  auto page = readyPage();
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  page->start();
  if (!page->waitFor([&] { return decodedBlocks(*page) >= sound.blocks(); }, 600s))
    throw std::runtime_error("the recognizer did not take the whole sound");
  const double cpu1 = cpuSeconds(RUSAGE_SELF);
  const auto stopping = Clock::now();
  const orvex::StopResult result = page->stop();
  f["stop_ms"] = ms(Clock::now() - stopping);
  f["cpu_per_s"] = (cpu1 - cpu0) / sound.seconds();
  page->waitFor([&] { return page->count("onsegmentationresult") > 0; }, 10s);
  const std::vector<orvex::Event> segmentations = page->eventsNamed("onsegmentationresult");
  if (segmentations.empty()) throw std::runtime_error("no segmentation");
  const std::vector<orvex::Utterance> utterances = orvex::segmentationOf(segmentations[0]);
  f["grammar_words"] = static_cast<double>(orvex::spokenWords(utterances).size());
  if (!paced || utterances.size() != 1) return;

  // Block k's level reaches the page at least 50 k ms after the stream began.
  const std::vector<orvex::Event> levels = page->eventsNamed("onvolume");
  Clock::time_point began = levels.at(0).at - 50ms;
  for (size_t k = 0; k < levels.size(); ++k)
    began = std::min(began, levels[k].at - std::chrono::milliseconds(50 * (k + 1)));
  std::vector<orvex::Event> partials;
  for (const orvex::Event& e : page->eventsNamed("onrecognitionresult"))
    if (!e.args.at(1).convert_cast<std::string>().empty()) partials.push_back(e);
  std::vector<double> late;
  size_t p = 0;
  for (const orvex::Segment& s : utterances[0]) {
    if (!orvex::isSpokenWord(s.word)) continue;
    const std::string word = orvex::readableWord(s.word);
    const Clock::time_point end = began + std::chrono::milliseconds(10 * (s.end + 1));
    while (p < partials.size()) {
      const std::string text = " " + partials[p].args.at(1).convert_cast<std::string>() + " ";
      if (partials[p].at >= end - 200ms && text.find(" " + word + " ") != std::string::npos) break;
      ++p;
    }
    if (p == partials.size()) break;
    late.push_back(ms(partials[p].at - end));
    ++p;
  }
  if (late.empty()) return;
  f["latency_mean_ms"] = std::accumulate(late.begin(), late.end(), 0.0) / late.size();
  f["latency_worst_ms"] = *std::max_element(late.begin(), late.end());
  f["latency_words"] = static_cast<double>(late.size());
  f["audio_ms"] = result.audioTimeMs;
}

// Mean and worst of a list of figures, under the key and the key with "_worst".
void meanAndWorst(const std::vector<double>& values, const std::string& key, Figures& f) {
  if (values.empty()) throw std::runtime_error("nothing measured for " + key);
  f[key] = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
  f[key + "_worst"] = *std::max_element(values.begin(), values.end());
}

// A page records in real time and its microphone goes: from the loss to the
// page's "micpluckoff". The losses fall at different moments of the device
// check's once-a-second poll.
void microphoneLoss(const Sound& sound, Figures& f) {
  orvex::VirtualAudio audio(true);
  audio.play({sound.file, sound.samples.size()});
  auto page = readyPage();
  std::vector<double> late;
  for (int round = 0; round < 5; ++round) {
    const size_t errors = page->count("onpluginerror");
    const size_t levels = page->count("onvolume");
    page->start();
    if (!page->waitFor([&] { return page->count("onvolume") >= levels + 4; }, 10s))
      throw std::runtime_error("no sound before the loss");
    page->waitFor([] { return false; }, std::chrono::milliseconds(230 * round));
    const Clock::time_point lost = Clock::now();
    audio.rig().lose(orvex::VirtualAudio::microphone);
    if (!page->waitFor([&] { return page->count("onpluginerror") > errors; }, 20s))
      throw std::runtime_error("the loss was not reported");
    const orvex::Event event = page->eventsNamed("onpluginerror").back();
    if (event.args.at(0).convert_cast<std::string>() != "micpluckoff")
      throw std::runtime_error("another error than micpluckoff");
    late.push_back(ms(event.at - lost));
    page->stop();
    audio.rig().restore(orvex::VirtualAudio::microphone);
  }
  meanAndWorst(late, "loss_ms", f);
}

// A page calls start while it records in real time: the call's time.
void startOverRunning(const Sound& sound, Figures& f) {
  orvex::VirtualAudio audio(true);
  audio.play({sound.file, sound.samples.size()});
  auto page = readyPage();
  page->start();
  std::vector<double> took;
  for (int round = 0; round < 5; ++round) {
    const size_t levels = page->count("onvolume");
    if (!page->waitFor([&] { return page->count("onvolume") >= levels + 6; }, 10s))
      throw std::runtime_error("no sound before the start");
    const Clock::time_point starting = Clock::now();
    page->start();
    took.push_back(ms(Clock::now() - starting));
  }
  page->stop();
  meanAndWorst(took, "restart_ms", f);
}

// Resident memory of the host alone, with one engine after a recording,
// and with a second engine beside it.
void memory(const Sound& sound, Figures& f) {
  orvex::VirtualAudio audio(false);
  audio.play({sound.file, sound.samples.size()});
  f["rss_host"] = residentMB();
  std::vector<std::unique_ptr<orvex::Session>> pages;
  for (const char* key : {"rss_one", "rss_two"}) {
    pages.push_back(readyPage());
    orvex::Session& page = *pages.back();
    page.start();
    page.waitFor([&] { return decodedBlocks(page) >= sound.blocks(); }, 300s);
    page.stop();
    f[key] = residentMB();
  }
}

varlo::Grammar engineGrammar(const Json::Value& page) {
  varlo::Grammar g;
  g.start = page["start"].asInt();
  g.end = page["end"].asInt();
  for (const Json::Value& t : page["transitions"]) {
    varlo::Transition arc;
    arc.word = t["word"].asString();
    arc.from = t["from"].asInt();
    arc.to = t["to"].asInt();
    g.transitions.push_back(arc);
  }
  return g;
}

// One consumer alone, fed the sound block by block from this thread: the
// CPU of its own threads per second of sound.
template <class Consumer, class Begin, class Finish>
double consumerCpu(Consumer& consumer, const Sound& sound, Begin begin, Finish finish) {
  // Whole blocks that are also whole Speex frames (320 samples).
  std::vector<short> padded = sound.samples;
  padded.resize((padded.size() + 1599) / 1600 * 1600, 0);
  begin();
  const double process0 = cpuSeconds(RUSAGE_SELF), thread0 = threadCpuSeconds();
  for (size_t i = 0; i < padded.size(); i += 800) consumer.Push(padded.data() + i);
  finish();
  return ((cpuSeconds(RUSAGE_SELF) - process0) - (threadCpuSeconds() - thread0)) / sound.seconds();
}

void recognizerAlone(const Sound& sound, Figures& f) {
  boost::shared_ptr<varlo::Recognizer> recognizer = varlo::createRecognizer(800);
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::vector<Clock::time_point> partials;
  recognizer->ConnectInit([&](const varlo::InitResult&) {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    changed.notify_all();
  });
  recognizer->ConnectPartial([&](const varlo::PartialResult&) {
    std::lock_guard<std::mutex> lock(mutex);
    partials.push_back(Clock::now());
    changed.notify_all();
  });
  recognizer->Init(ORVEX_PLUGIN_FOLDER);
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ready; });
  }
  varlo::Dictionary dictionary;
  for (const auto& word : orvex::lookUpPronunciations(ORVEX_PRONUNCIATIONS, commandWords()))
    for (size_t i = 0; i < word.second.size(); ++i)
      dictionary[i == 0 ? word.first : word.first + "(" + std::to_string(i + 1) + ")"] = word.second[i];
  recognizer->AddDictionary(dictionary);
  recognizer->SwitchGrammar(recognizer->AddGrammar(engineGrammar(commandGrammar()), varlo::GrammarOptions()));
  f["recognizer_cpu_per_s"] = consumerCpu(
      *recognizer, sound, [&] { recognizer->Start(); },
      [&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return partials.size() >= sound.blocks(); });
      });
  recognizer->Stop();
  // The buffer was never empty: partial results come one decoded block apart.
  std::vector<double> perBlock;
  for (size_t i = 1; i < partials.size(); ++i) perBlock.push_back(ms(partials[i] - partials[i - 1]));
  f["decode_mean_ms"] = std::accumulate(perBlock.begin(), perBlock.end(), 0.0) / perBlock.size();
  f["decode_worst_ms"] = *std::max_element(perBlock.begin(), perBlock.end());
}

void encoderAlone(const Sound& sound, Figures& f) {
  boost::shared_ptr<varlo::Encoder> encoder = varlo::createEncoder(320);
  int duration = 0;
  f["encoder_cpu_per_s"] = consumerCpu(
      *encoder, sound, [&] { encoder->Start(); },
      [&] {
        encoder->WaitEmpty();
        encoder->Stop();
        encoder->GetResult(&duration);
      });
}

void micCheckerAlone(const Sound& sound, Figures& f) {
  boost::shared_ptr<varlo::MicChecker> checker = varlo::createMicChecker(800);
  f["mic_checker_cpu_per_s"] = consumerCpu(
      *checker, sound, [&] { checker->Start(false); },
      [&] {
        checker->WaitEmpty();
        checker->Stop();
        checker->GetResult();
      });
}

// The same grammar and words for the command-line decoder.
void writeDecoderFiles(const std::string& dict, const std::string& fsg) {
  std::ofstream d(dict);
  for (const auto& word : orvex::lookUpPronunciations(ORVEX_PRONUNCIATIONS, commandWords()))
    for (size_t i = 0; i < word.second.size(); ++i)
      d << word.first << (i == 0 ? "" : "(" + std::to_string(i + 1) + ")") << " " << word.second[i] << "\n";
  const Json::Value g = commandGrammar();
  std::ofstream out(fsg);
  out << "FSG_BEGIN commands\nNUM_STATES 4\nSTART_STATE 0\nFINAL_STATE 3\n";
  for (const Json::Value& t : g["transitions"])
    out << "TRANSITION " << t["from"].asInt() << " " << t["to"].asInt() << " 1.0 " << t["word"].asString() << "\n";
  out << "FSG_END\n";
}

std::string cell(const Figures& f, const std::string& key, const char* format, double scale = 1.0) {
  if (f.count("failed") || !f.count(key)) return "failed";
  char text[64];
  std::snprintf(text, sizeof text, format, f.at(key) * scale);
  return text;
}

void row(const std::string& what, const std::string& ours, const std::string& theirs) {
  std::printf("| %-56s | %-25s | %-32s |\n", what.c_str(), ours.c_str(), theirs.c_str());
}

}  // namespace

int main() {
  std::vector<std::pair<std::string, std::string>> spoken, outsideSpoken;
  for (const char* v : voices)
    for (const char* c : commands) spoken.emplace_back(c, v);
  for (const char* o : outside) outsideSpoken.emplace_back(o, "en-us");
  std::printf("Making the sound (espeak-ng)...\n");
  const Sound minute = makeSound("minute", spoken, 60.0);
  const Sound speech = makeSound("speech", {spoken.begin(), spoken.begin() + 4}, 0.0);
  const Sound oog = makeSound("outside", outsideSpoken, 0.0);
  std::printf(
      "Measuring: %.1f s of commands as fast as the engine takes them, %.1f s in real time, "
      "%.1f s of speech outside the grammar...\n",
      minute.seconds(), speech.seconds(), oog.seconds());

  const Figures fast = inChild([&](Figures& f) { recording(minute, false, f); });
  const Figures paced = inChild([&](Figures& f) { recording(speech, true, f); });
  const Figures outsideRun = inChild([&](Figures& f) { recording(oog, false, f); });
  const Figures recognizer = inChild([&](Figures& f) { recognizerAlone(minute, f); });
  const Figures encoder = inChild([&](Figures& f) { encoderAlone(minute, f); });
  const Figures checker = inChild([&](Figures& f) { micCheckerAlone(minute, f); });
  const Figures rss = inChild([&](Figures& f) { memory(minute, f); });
  const Figures loss = inChild([&](Figures& f) { microphoneLoss(speech, f); });
  const Figures restart = inChild([&](Figures& f) { startOverRunning(speech, f); });

  const std::string folder = rig::scratchFolder();
  writeDecoderFiles(folder + "/commands.dic", folder + "/commands.fsg");
  const Figures sphinx = tool("pocketsphinx_continuous -infile " + minute.file +
                                  " -hmm " ORVEX_PLUGIN_FOLDER "/resources/am/tovk2.cd_semi_8000 -dict " + folder +
                                  "/commands.dic -fsg " + folder + "/commands.fsg -remove_silence no -logfn /dev/null",
                              minute);
  const Figures speex =
      tool("speexenc -w --quality 4 --rate 16000 --le " + minute.file + " " + folder + "/minute.spx", minute);
  const Figures flac = tool(
      "flac -f --silent --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
      "--sample-rate=16000 -5 -o " +
          folder + "/minute.flac " + minute.file,
      minute);
  Figures both{{"per_s", speex.at("per_s") + flac.at("per_s")}};
  if (speex.count("failed") || flac.count("failed")) both["failed"] = 1;

  std::printf("\n");
  row("measure", "Orvex (this build)", "Debian command-line tools");
  std::printf("|%s|%s|%s|\n", std::string(58, '-').c_str(), std::string(27, '-').c_str(), std::string(34, '-').c_str());
  row("CPU s per s of sound: whole engine, through a page", cell(fast, "cpu_per_s", "%.4f"), "");
  row("  recognizer (decoder, garbage model, partials)", cell(recognizer, "recognizer_cpu_per_s", "%.4f"),
      "pocketsphinx_continuous " + cell(sphinx, "per_s", "%.4f"));
  row("  encoder (Speex in FLV + FLAC copy)", cell(encoder, "encoder_cpu_per_s", "%.4f"),
      "speexenc + flac " + cell(both, "per_s", "%.4f"));
  row("  microphone checker", cell(checker, "mic_checker_cpu_per_s", "%.4f"), "");
  row("decode time per 50 ms block: mean / worst (ms)",
      cell(recognizer, "decode_mean_ms", "%.3f") + " / " + cell(recognizer, "decode_worst_ms", "%.3f"), "");
  row("word end to its first stable partial: mean / worst (ms)",
      cell(paced, "latency_mean_ms", "%.0f") + " / " + cell(paced, "latency_worst_ms", "%.0f") + " (" +
          cell(paced, "latency_words", "%.0f") + " words)",
      "");
  row("stop to its result (ms): real time / fast sound",
      cell(paced, "stop_ms", "%.0f") + " / " + cell(fast, "stop_ms", "%.0f"), "");
  row("microphone loss to \"micpluckoff\": mean / worst (ms)",
      cell(loss, "loss_ms", "%.0f") + " / " + cell(loss, "loss_ms_worst", "%.0f"), "");
  row("start over a running engine: mean / worst (ms)",
      cell(restart, "restart_ms", "%.0f") + " / " + cell(restart, "restart_ms_worst", "%.0f"), "");
  row("resident memory (MB): host alone / one engine / two",
      cell(rss, "rss_host", "%.0f") + " / " + cell(rss, "rss_one", "%.0f") + " / " + cell(rss, "rss_two", "%.0f"),
      "pocketsphinx_continuous " + cell(sphinx, "rss", "%.0f") + " peak");
  row("grammar words from " + std::to_string(std::size(outside)) + " sentences outside the grammar",
      cell(outsideRun, "grammar_words", "%.0f") + " (default sensitivity)", "");
  std::printf(
      "\nSound: %.1f s of %zu commands in %zu voices (espeak-ng), 0.8 s pauses; grammar: any number of "
      "\"open|close the door|window\". CPU of a consumer is its own threads' time, fed alone; the whole "
      "engine's includes the page, its events and the virtual microphone. The tools run on the same raw "
      "file (pocketsphinx_continuous with the grammar without garbage model, speexenc -w --quality 4, "
      "flac -5). The microphone is lost 5 times at moments 230 ms apart, and start is called 5 times over a "
      "running recording, on the real-time sound.\n",
      minute.seconds(), std::size(commands), std::size(voices));
  return 0;
}
