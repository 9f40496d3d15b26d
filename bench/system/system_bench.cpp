// The whole system measured as a page runs it, and beside it Debian's
// command-line tools on the same audio, in two tables: what decoding costs
// (the recognizer alone against pocketsphinx_continuous, by length of sound,
// grammar and garbage model) and what the whole engine costs; between them
// the largest word loop that keeps up with real time, and at the end the
// goals' figures in a few lines. Every measurement runs in a process of its
// own (forked before any thread exists), so that CPU time and resident
// memory are its own; one runs at a time.
//
//   <build>/bench/system/system_bench [--repeat N] [--loops N,N,...] [--engine] [plug-in folder]
//
// --repeat: runs of each decoding measurement, whose medians are shown
// (default 3); --loops: the sizes of the word loops (default 50,500); the
// plug-in folder (default the build's) gives the plug-in and its model data.
// --engine: only the whole engine beside its parts alone (a minute's run, for
// a profiler).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input.h"
#include "decoder_cost.h"
#include "encoder/encoder.h"
#include "mic-checker/mic_checker.h"
#include "page_objects.h"
#include "session.h"

namespace {

using namespace std::chrono_literals;
using bench::Figures;
using orvex::Clock;

// Starts as the build's folder and may be replaced by the command line at the start of main. The
// measurements run in forked children, which inherit whatever value it has at the fork, so it must
// not change after the first measurement.
std::string pluginFolder = ORVEX_PLUGIN_FOLDER;
// Empty until main fills it from commandGrammar. readyPage reads it inside the forked children, so
// it has to be set before the first page is measured.
bench::BenchGrammar commands;

// Spoken one after the other as a single recording. The table prints their number from the array's
// size, so a sentence can be added here without touching the output code.
const char* const outside[] = {"what time is it",   "the weather is nice today", "please call my mother",
                               "turn on the radio", "where is the station",      "I would like a cup of coffee"};

// The same sound in two forms: the file is what the virtual microphone and the command-line tools
// read, the samples are what the recognizer, the encoder and the checker are fed directly.
// soundFile fills both from one vector, so that the figures compare like with like.
struct Sound {
  std::string file;
  std::vector<short> samples;
  double seconds() const { return samples.size() / 16000.0; }
  // Rounded up, so that a partly filled last block counts: 1700 samples give 2499 / 800 = 3
  // blocks. recording and memory wait for this many recognition results.
  size_t blocks() const { return (samples.size() + 799) / 800; }
};

// Called from main before the measurements, so that the children find the file already written and
// spend no measured CPU on making it.
Sound soundFile(const std::string& name, const std::vector<short>& samples) {
  Sound s{rig::scratchFolder() + "/" + name + ".raw", samples};
  rig::writeSamples(s.file, s.samples);
  return s;
}

// User and system time together. With RUSAGE_SELF this covers all threads of the process, finished
// ones included, which is why consumerCpu has to subtract its own thread's share.
double cpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The floating-point duration keeps fractions of a millisecond: 1.5 ms stays 1.5, where a cast to
// whole milliseconds would give 1.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A command-line tool on the sound: its CPU per second of sound and its peak memory.
Figures tool(const std::string& command, const Sound& sound) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The shell splits the command into its arguments and does the redirection, so the tool's own
    // output cannot land in the middle of the tables.
    execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves without running the exit handlers and stdio
    // flushing inherited from the benchmark, and the non-zero status marks the figures as failed
    // below.
    _exit(127);
  }
  int status = 0;
  rusage u{};
  // wait4 gives the usage of this one child, along with the descendants it waited for, so a tool
  // started by the shell is counted. getrusage with RUSAGE_CHILDREN would instead add up all the
  // children that had ended before.
  wait4(pid, &status, 0, &u);
  const double cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024 for MB.
  Figures f{{"per_s", cpu / sound.seconds()}, {"rss", u.ru_maxrss / 1024.0}};
  // The exit status means something only after a normal exit, so a death by signal is tested
  // first. The figures stay in the map beside the mark, and main relies on that when it adds two
  // tools' per_s with at().
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f["failed"] = 1;
  return f;
}

// Builds the JSON form that the page's addGrammar and grammarWords are given. The "transitions"
// array comes into being with the first append, so a grammar without arcs yields an object that
// has no such member.
Json::Value pageGrammar(const varlo::Grammar& grammar) {
  Json::Value g;
  g["start"] = grammar.start;
  g["end"] = grammar.end;
  for (const varlo::Transition& arc : grammar.transitions) {
    Json::Value t;
    t["word"] = arc.word;
    t["from"] = arc.from;
    t["to"] = arc.to;
    g["transitions"].append(t);
  }
  return g;
}

// The page with the command grammar and every pronunciation of its words,
// as the recognizer alone has them.
std::unique_ptr<orvex::Session> readyPage() {
  orvex::SessionOptions options;
  options.pluginFolder = pluginFolder;
  auto page = std::make_unique<orvex::Session>(options);
  // The exception leaves the measurement function, and inChild turns it into the "failed" figure;
  // the table then shows "failed" and the benchmark goes on.
  if (page->init() != 0) throw std::runtime_error("the plug-in did not start");
  const Json::Value grammar = pageGrammar(commands.grammar);
  // The words are gathered from the same JSON grammar that is added next, so dictionary and
  // grammar cannot differ in their words. The dictionary goes in before the grammar that uses it.
  page->addDictionary(orvex::dictionaryFor(orvex::grammarWords(grammar), Json::Value(Json::arrayValue),
                                           ORVEX_PRONUNCIATIONS, true));
  page->switchGrammar(page->addGrammar(grammar));
  return page;
}

// The page's recognition results so far, counted on from the last call: a
// wait asks after every event, and a count from the first would make the
// benchmark's own CPU grow with the square of the recording inside the
// whole engine's figure.
class DecodedBlocks {
 public:
  explicit DecodedBlocks(const orvex::Session& page) : page(page) {}
  size_t operator()() {
    const std::vector<orvex::Event>& events = page.events();
    // The comparison adds 1 for a recognition result and 0 for another event. The position in seen
    // outlives the call, so each event is looked at once; this holds as long as the page only
    // appends to its list.
    for (; seen < events.size(); ++seen) decoded += events[seen].name == "onrecognitionresult";
    return decoded;
  }

 private:
  // Held by reference, so the page must outlive the counter. In recording and memory the counter
  // is declared after the page and therefore destroyed first.
  const orvex::Session& page;
  size_t seen = 0, decoded = 0;
};

// One recording through the page: the whole engine's CPU per second of
// sound, the stop's time, and (paced) how late each word's first stable
// partial result comes after the word's end.
void recording(const Sound& sound, bool paced, Figures& f) {
  // Declared before the page, so that it is destroyed after it: the engine is gone before the
  // virtual microphone it records from.
  orvex::VirtualAudio audio(paced);
  // Unpaced: the sound at once, then silence only as a microphone gives it,
  // so that the recording is as long as the sound (and the little silence
  // that comes while the recognizer catches up).
  audio.rig().setPacedAfterSound(!paced);
  audio.play({sound.file, sound.samples.size()});
  auto page = readyPage();
  DecodedBlocks decoded(*page);
  // Read after readyPage, so that loading the model, the dictionary and the grammar stays out of
  // the CPU per second of sound.
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  page->start();
  // One recognition result is counted for each block, so 60 s of sound is done after 960000 / 800
  // = 1200 of them. The time limit turns a stuck recognizer into a failed figure instead of an
  // endless run.
  if (!page->waitFor([&] { return decoded() >= sound.blocks(); }, 600s))
    throw std::runtime_error("the recognizer did not take the whole sound");
  // Read before stop, so that cpu_per_s holds the work done while recording and none of what stop
  // sets off; the stop is timed apart, by the wall clock.
  const double cpu1 = cpuSeconds(RUSAGE_SELF);
  const auto stopping = Clock::now();
  const orvex::StopResult result = page->stop();
  f["stop_ms"] = ms(Clock::now() - stopping);
  f["cpu_per_s"] = (cpu1 - cpu0) / sound.seconds();
  // The segmentation may reach the page after stop has returned. The wait's own answer is not
  // needed, because the list is checked for being empty just below.
  page->waitFor([&] { return page->count("onsegmentationresult") > 0; }, 10s);
  const std::vector<orvex::Event> segmentations = page->eventsNamed("onsegmentationresult");
  if (segmentations.empty()) throw std::runtime_error("no segmentation");
  const std::vector<orvex::Utterance> utterances = orvex::segmentationOf(segmentations[0]);
  f["grammar_words"] = static_cast<double>(orvex::spokenWords(utterances).size());
  // The length the engine says it recorded. The table sets it beside the length of the sound
  // given, and the silence that came while the recognizer caught up shows as the difference.
  f["audio_s"] = result.audioTimeMs / 1000.0;
  // Lateness needs sound in real time and one utterance, whose frame numbers can be counted from
  // the start of the stream. Otherwise the latency keys stay unset and their cells show "failed".
  if (!paced || utterances.size() != 1) return;

  // Block k's level reaches the page at least 50 k ms after the stream began.
  const std::vector<orvex::Event> levels = page->eventsNamed("onvolume");
  // Each level gives an upper bound for the stream's start, and the smallest bound is the closest.
  // Levels seen at 57, 103 and 160 ms give 7, 3 and 10 ms, so the start is taken as 3 ms. With no
  // levels at all, at(0) throws and the run counts as failed.
  Clock::time_point began = levels.at(0).at - 50ms;
  for (size_t k = 0; k < levels.size(); ++k)
    began = std::min(began, levels[k].at - std::chrono::milliseconds(50 * (k + 1)));
  // The partial results that hold some text, in the order in which they came. Empty ones could
  // match no word.
  std::vector<orvex::Event> partials;
  for (const orvex::Event& e : page->eventsNamed("onrecognitionresult"))
    if (!e.args.at(1).convert_cast<std::string>().empty()) partials.push_back(e);
  std::vector<double> late;
  // Moves forward only, over all words of the utterance, so that a word spoken twice is matched to
  // a later partial the second time.
  size_t p = 0;
  for (const orvex::Segment& s : utterances[0]) {
    // Entries of the segmentation that are no spoken words have no partial text to wait for.
    if (!orvex::isSpokenWord(s.word)) continue;
    const std::string word = orvex::readableWord(s.word);
    // Segment ends count 10 ms frames and name the word's last one, hence the + 1: a word whose
    // last frame is 99 ends 1000 ms after the stream began.
    const Clock::time_point end = began + std::chrono::milliseconds(10 * (s.end + 1));
    while (p < partials.size()) {
      // The blanks at both ends let the search below match whole words only: "open" is not found
      // inside "opened", yet is found as the first or the last word of the text.
      const std::string text = " " + partials[p].args.at(1).convert_cast<std::string>() + " ";
      // A partial may show the word a little before the end the segmentation gives it, so up to
      // 200 ms early is accepted and a lateness can be as low as -200 ms. Older partials are
      // passed over, since there the word may be an earlier occurrence.
      if (partials[p].at >= end - 200ms && text.find(" " + word + " ") != std::string::npos) break;
      ++p;
    }
    // The partials have run out, so the words that remain go unmeasured. latency_words tells how
    // many were measured.
    if (p == partials.size()) break;
    late.push_back(ms(partials[p].at - end));
    // This partial is used up: the search for the next word begins at the one after it.
    ++p;
  }
  if (late.empty()) return;
  f["latency_mean_ms"] = std::accumulate(late.begin(), late.end(), 0.0) / late.size();
  f["latency_worst_ms"] = *std::max_element(late.begin(), late.end());
  f["latency_words"] = static_cast<double>(late.size());
}

// Mean and worst of a list of figures, under the key and the key with "_worst".
void meanAndWorst(const std::vector<double>& values, const std::string& key, Figures& f) {
  // An empty list has no mean and no greatest element: the division would be by zero and
  // max_element would give an iterator that must not be read.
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
    // Both counts are taken before start because the page's events add up over the rounds. Only
    // what comes beyond them belongs to this round.
    const size_t errors = page->count("onpluginerror");
    const size_t levels = page->count("onvolume");
    page->start();
    // Four further levels, about 200 ms of sound, show that the recording really runs before the
    // microphone is taken away.
    if (!page->waitFor([&] { return page->count("onvolume") >= levels + 4; }, 10s))
      throw std::runtime_error("no sound before the loss");
    // A condition that is never true makes the wait last its full time: 0, 230, 460, 690 and 920
    // ms in the five rounds. That spreads the losses over the one-second poll, where a fixed delay
    // could meet it at the same point each time.
    page->waitFor([] { return false; }, std::chrono::milliseconds(230 * round));
    const Clock::time_point lost = Clock::now();
    audio.rig().lose(orvex::VirtualAudio::microphone);
    if (!page->waitFor([&] { return page->count("onpluginerror") > errors; }, 20s))
      throw std::runtime_error("the loss was not reported");
    // The wait above has seen a new error, so the last one in the list belongs to this round.
    const orvex::Event event = page->eventsNamed("onpluginerror").back();
    if (event.args.at(0).convert_cast<std::string>() != "micpluckoff")
      throw std::runtime_error("another error than micpluckoff");
    // Uses the time noted in the event, not the moment at which the wait returned.
    late.push_back(ms(event.at - lost));
    // The page is stopped while the microphone is still missing and the microphone comes back
    // afterwards, so the next round starts afresh on a working device.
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
  // This first start is not timed: it begins the recording over which the five timed calls are
  // made.
  page->start();
  std::vector<double> took;
  for (int round = 0; round < 5; ++round) {
    // Counted anew in each round. Six more levels, about 300 ms of sound, mean that the call meets
    // a recording in full run and not one that the previous round has only just begun.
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
  audio.rig().setPacedAfterSound(true);
  audio.play({sound.file, sound.samples.size()});
  // Taken before the first page exists, but with the virtual microphone set up, so the rig's
  // memory is part of the host's figure and not of the engine's.
  f["rss_host"] = bench::residentMB();
  // Keeps the first page alive while the second is made; otherwise rss_two would again show a
  // single engine.
  std::vector<std::unique_ptr<orvex::Session>> pages;
  // The order of the keys matters: the first pass measures with one engine in the process, the
  // second with two.
  for (const char* key : {"rss_one", "rss_two"}) {
    pages.push_back(readyPage());
    orvex::Session& page = *pages.back();
    DecodedBlocks decoded(page);
    page.start();
    page.waitFor([&] { return decoded() >= sound.blocks(); }, 300s);
    page.stop();
    // Read after the stop but with the page still in the vector, so it shows what an engine holds
    // on to between recordings.
    f[key] = bench::residentMB();
  }
}

// One consumer alone, fed the sound block by block from this thread: the
// CPU of its own threads per second of sound.
template <class Consumer, class Begin, class Finish>
double consumerCpu(Consumer& consumer, const Sound& sound, Begin begin, Finish finish) {
  // Whole blocks that are also whole Speex frames (320 samples).
  std::vector<short> padded = sound.samples;
  // 1600 is the smallest length that is a multiple of both 800 and 320. 960800 samples become
  // 961600, and 960000 stay as they are. The result is still divided by the unpadded sound's
  // length.
  padded.resize((padded.size() + 1599) / 1600 * 1600, 0);
  // Called before the first clock readings, so the CPU this call uses on starting the consumer
  // stays out of the figure.
  begin();
  const double process0 = cpuSeconds(RUSAGE_SELF), thread0 = bench::threadCpuSeconds();
  for (size_t i = 0; i < padded.size(); i += 800) consumer.Push(padded.data() + i);
  // Has to return only when the consumer has worked through all it was given, because the CPU is
  // read right after it. A block still waiting then would be missing from the cost.
  finish();
  // The process's CPU less this thread's own leaves the consumer's threads, provided nothing else
  // runs in the process. 2.5 s in all with 0.1 s spent here over 60 s of sound gives 0.04 s per
  // second.
  return ((cpuSeconds(RUSAGE_SELF) - process0) - (bench::threadCpuSeconds() - thread0)) / sound.seconds();
}

void encoderAlone(const Sound& sound, Figures& f) {
  boost::shared_ptr<varlo::Encoder> encoder = varlo::createEncoder(320);
  // GetResult needs somewhere to put the duration; the benchmark does not use the value.
  int duration = 0;
  f["encoder_cpu_per_s"] = consumerCpu(
      *encoder, sound, [&] { encoder->Start(); },
      [&] {
        // The waiting, the stop and the fetching of the result all lie before the last CPU
        // reading, so what the encoder's threads do to finish its output is part of its cost.
        encoder->WaitEmpty();
        encoder->Stop();
        encoder->GetResult(&duration);
      });
}

void micCheckerAlone(const Sound& sound, Figures& f) {
  // Created for 800 samples, the step in which consumerCpu pushes the sound.
  boost::shared_ptr<varlo::MicChecker> checker = varlo::createMicChecker(800);
  f["mic_checker_cpu_per_s"] = consumerCpu(
      *checker, sound, [&] { checker->Start(false); },
      [&] {
        checker->WaitEmpty();
        checker->Stop();
        checker->GetResult();
      });
}


// A failed run or a missing key becomes the word "failed" and never a zero that could pass for a
// measurement. The format must take exactly one double, and the result is cut at 63 characters.
std::string cell(const Figures& f, const std::string& key, const char* format) {
  if (f.count("failed") || !f.count(key)) return "failed";
  char text[64];
  std::snprintf(text, sizeof text, format, f.at(key));
  return text;
}

// Refuses a divisor of zero or less as well as missing figures, so the table cannot show "inf" or
// "nan". The start-up row uses it with another key than the default.
std::string ratio(const Figures& a, const Figures& b, const std::string& key = "cpu_per_s") {
  if (a.count("failed") || b.count("failed") || !a.count(key) || !b.count(key) || b.at(key) <= 0) return "failed";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a.at(key) / b.at(key));
  return text;
}

// Whether the recognizer thread decodes a second of sound in less than a second.
bool keepsUp(const Figures& f) { return !f.count("failed") && f.count("cpu_per_s") && f.at("cpu_per_s") < 1.0; }

// Blank when there is no figure, so that a failed run is not shown as too slow. The asterisks make
// the NO bold where the table is rendered as Markdown.
std::string realTime(const Figures& f) {
  if (f.count("failed") || !f.count("cpu_per_s")) return "";
  return keepsUp(f) ? "yes" : "**NO**";
}

// The signed change in per cent: from 0.0100 to 0.0103 gives "+3.0 %". The callers rule out failed
// runs first.
std::string growth(double from, double to) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f %%", (to / from - 1) * 100);
  return text;
}

void decodingRow(const std::string& grammar, const std::string& garbage, const std::string& sound,
                 const std::string& ours, const std::string& peer, const std::string& ratio,
                 const std::string& words, const std::string& realTime) {
  // The column widths here go with the dashes main prints under the heading, each two longer for
  // the blanks around the text (16 and 18, 15 and 17, and so on). Change both together.
  std::printf("| %-16s | %-15s | %-10s | %-27s | %-27s | %-6s | %-11s | %-8s |\n", grammar.c_str(), garbage.c_str(),
              sound.c_str(), ours.c_str(), peer.c_str(), ratio.c_str(), words.c_str(), realTime.c_str());
}

// One measurement of each decoder on one sound.
void decodingRow(const std::string& grammar, const std::string& garbage, const std::string& sound,
                 const Figures& ours, const Figures& peer, bool showPeer) {
  // showPeer blanks only the other decoder's cost, which would be the same in each row of a
  // grammar. The ratio and the word counts still use its figures.
  decodingRow(grammar, garbage, sound, cell(ours, "cpu_per_s", "%.4f s per s"),
              showPeer ? cell(peer, "cpu_per_s", "%.4f s per s") : "", ratio(ours, peer),
              cell(ours, "words", "%.0f") + " / " + cell(peer, "words", "%.0f"), realTime(ours));
}

// The widths 60, 27 and 32 go with the 62, 29 and 34 dashes that main prints under this table's
// heading.
void row(const std::string& what, const std::string& ours, const std::string& theirs) {
  std::printf("| %-60s | %-27s | %-32s |\n", what.c_str(), ours.c_str(), theirs.c_str());
}

std::string garbageName(const varlo::GrammarOptions& o) {
  // noGarbage comes first: when it is set, the sensitivity is not shown, whatever its value.
  return o.noGarbage ? "off" : "sensitivity " + std::to_string(o.sensitivity);
}

std::vector<size_t> sizesOf(const std::string& list) {
  std::vector<size_t> sizes;
  std::stringstream in(list);
  // "50,500" gives 50 and 500, and an empty list gives no loops. An item that does not begin with
  // a number, such as the empty one in "50,,500", makes stoul throw.
  for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::stoul(item));
  return sizes;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  // If the file cannot be opened, the reads leave both values untouched and the line shows "nan"
  // instead of a load of zero.
  double one = NAN, five = NAN;
  in >> one >> five;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f (1 min), %.1f (5 min)", one, five);
  return text;
}

const double grammarSeconds = 20;  // the sound of each grammar row

// Depends on the grammar's sentences alone, so loops that share their sentences get the same
// samples.
std::vector<short> grammarSound(const bench::BenchGrammar& g) {
  return bench::repeatedTo(bench::spokenSentences(g.sentences), grammarSeconds);
}

// The largest word loop, in steps of 25 words, whose recognizer keeps up with
// real time at the default sensitivity: halving between the sizes already
// measured (size to figures), one run for each further size.
struct Limit {
  size_t words = 0;  // 0: not even the smallest
  // Only the sizes this search measured itself, with their CPU seconds per second of sound. Sizes
  // handed in by main are left out, since they have rows of their own.
  std::map<size_t, double> tried;
  // The search ended at the upper bound without finding a size that falls behind, so words is a
  // lower bound and is printed with "at least".
  bool atCap = false;
};

// Takes the map by value, so that the search can add its own runs as a cache without changing the
// caller's medians.
Limit largestInRealTime(std::map<size_t, Figures> known, const std::string& folder) {
  const size_t step = 25, cap = 3200;
  Limit limit;
  auto measure = [&](size_t n) {
    if (!known.count(n)) {
      const bench::BenchGrammar g = bench::wordLoop(n, folder);
      const std::vector<short> sound = grammarSound(g);
      // The grammar and the sound are made in this process before the fork, so their cost is not
      // in the child's CPU. Only the figures come back.
      known[n] = bench::inChild([&](Figures& f) {
        bench::recognizerCost(pluginFolder, g, varlo::GrammarOptions(), sound, sound.size() / bench::blockSize, f);
      });
      if (!known[n].count("failed")) limit.tried[n] = known[n].at("cpu_per_s");
    }
    // Thrown for a failed run so that it is not mistaken for a loop that is too slow, which would
    // move the border. main catches it and prints the message in place of the result.
    if (known[n].count("failed")) throw std::runtime_error("the " + std::to_string(n) + "-word loop failed");
    return keepsUp(known[n]);
  };
  size_t low = 0, high = 0;  // low keeps up (0: nothing yet), high does not (0: nothing yet)
  // Narrows the range with what is already known: low becomes the largest size that keeps up and
  // high the smallest that does not. Failed sizes say nothing and are passed over.
  for (const auto& k : known) {
    if (k.second.count("failed")) continue;
    if (keepsUp(k.second))
      low = std::max(low, k.first);
    else if (high == 0 || k.first < high)
      high = k.first;
  }
  if (high && low > high) low = 0;  // noise at the border: look again below
  // Runs only when no known size falls behind: doubles until one does. From 500 it tries 1000 and
  // 2000 and then stops, as 4000 is above the cap, with the answer "at least 2000". From nothing
  // it begins at 25.
  while (high == 0) {
    const size_t next = std::max(low * 2, step);
    if (next > cap) {
      limit.words = low;
      limit.atCap = true;
      return limit;
    }
    (measure(next) ? low : high) = next;
  }
  // Keeps low as a size that keeps up, or 0, and high as one that does not. With 50 and 500 the
  // first try is 275; if that keeps up, the next is 387 rounded down to 375. It ends when the two
  // are at most one step apart.
  while (high - low > step) {
    size_t middle = (low + high) / 2 / step * step;
    // A low that is no multiple of 25 can lie above the rounded middle: 60 and 86 give 73, rounded
    // down to 50. Then 85 is tried, which is still below high because the gap is more than a step.
    // Without this the range might not shrink.
    if (middle <= low) middle = low + step;
    (measure(middle) ? low : high) = middle;
  }
  limit.words = low;
  return limit;
}

// The whole engine over its parts alone: "w / (r + e) / w / (r + e + c)".
std::string overheadOf(const Figures& fast, const Figures& recognizer, const Figures& encoder,
                       const Figures& checker) {
  if (fast.count("failed") || recognizer.count("failed") || encoder.count("failed") || checker.count("failed"))
    return "failed";
  // With 0.06 for the whole engine, 0.03 for the recognizer and 0.01 each for encoder and checker,
  // the result is "1.50 / 1.20". The goals at the end of main cut this text at its first blank, so
  // the form must stay.
  const double parts = recognizer.at("cpu_per_s") + encoder.at("encoder_cpu_per_s");
  char text[64];
  std::snprintf(text, sizeof text, "%.2f / %.2f", fast.at("cpu_per_s") / parts,
                fast.at("cpu_per_s") / (parts + checker.at("mic_checker_cpu_per_s")));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  bool engineOnly = false;
  std::vector<size_t> loops = {50, 500};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last matches neither this branch nor the next, and
    // ends in the usage message because it begins with a dash.
    if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--loops" && i + 1 < argc)
      loops = sizesOf(argv[++i]);
    else if (a == "--engine")
      engineOnly = true;
    else if (!a.empty() && a[0] != '-')
      pluginFolder = a;
    else {
      std::fprintf(stderr, "usage: system_bench [--repeat N] [--loops N,N,...] [--engine] [plug-in folder]\n");
      return 2;
    }
  }
  const auto began = Clock::now();
  // Read before any sound is made or measured, so that it shows what else kept the machine busy
  // and not the benchmark itself.
  const std::string loadBefore = loadAverage();
  const std::string folder = rig::scratchFolder();
  const std::string model = bench::acousticModel(pluginFolder);
  std::printf("Making the sound (espeak-ng)...\n");
  commands = bench::commandGrammar(folder);
  // The commands are grammar 0 and the loops follow in the order given, so grammar g belongs to
  // loops[g - 1]. The measuring and the printing below both count on this.
  std::vector<bench::BenchGrammar> grammars = {commands};
  for (size_t n : loops) grammars.push_back(bench::wordLoop(n, folder));
  const bench::Spoken commandCycle = bench::spokenSentences(commands.sentences);
  // One whole repetition of the commands, and the window for the cost at the start and at the end
  // of a sound. The cycle is padded to whole blocks, so the division leaves no remainder.
  const size_t cycleBlocks = commandCycle.samples.size() / bench::blockSize;
  // The order is used below: index 0 gives the start-up row, index 1 is the 60 s run set beside
  // the whole engine, and the last is the long run whose windows are compared.
  const double lengths[] = {10, 60, 160};
  std::vector<std::vector<short>> grammarSounds;
  // Made once for each grammar, so that all garbage models and pocketsphinx_continuous get
  // identical samples.
  for (const bench::BenchGrammar& g : grammars) grammarSounds.push_back(grammarSound(g));

  const Sound minute = soundFile("minute", bench::repeatedTo(commandCycle, 60));
  // The first four commands only, as this sound is played in real time and several times over. The
  // command grammar must therefore have at least four sentences.
  const Sound speech =
      soundFile("speech", bench::spokenSentences({commands.sentences.begin(), commands.sentences.begin() + 4}).samples);
  std::vector<std::pair<std::string, std::string>> outsideSentences;
  for (const char* o : outside) outsideSentences.emplace_back(o, "en-us");
  const Sound oog = soundFile("outside", bench::spokenSentences(outsideSentences).samples);

  if (engineOnly) {
    std::printf("Measuring the whole engine and its parts alone on %.1f s of commands...\n", minute.seconds());
    const Figures recognizer = bench::repeated(repeat, [&](Figures& f) {
      bench::recognizerCost(pluginFolder, commands, varlo::GrammarOptions(), minute.samples, cycleBlocks, f);
    });
    const Figures fast = bench::repeated(repeat, [&](Figures& f) { recording(minute, false, f); });
    const Figures encoder = bench::repeated(repeat, [&](Figures& f) { encoderAlone(minute, f); });
    const Figures checker = bench::repeated(repeat, [&](Figures& f) { micCheckerAlone(minute, f); });
    std::printf("CPU s per s: whole engine %s, recognizer %s, encoder %s, checker %s\n",
                cell(fast, "cpu_per_s", "%.4f").c_str(), cell(recognizer, "cpu_per_s", "%.4f").c_str(),
                cell(encoder, "encoder_cpu_per_s", "%.4f").c_str(),
                cell(checker, "mic_checker_cpu_per_s", "%.4f").c_str());
    std::printf("  whole engine / (recognizer + encoder, each alone): %s\n",
                overheadOf(fast, recognizer, encoder, checker).c_str());
    return 0;
  }

  // One measurement at a time, each in its own process: one core busy.
  std::printf("Measuring the decoders (%d runs each, medians)...\n", repeat);
  varlo::GrammarOptions byDefault;
  std::vector<Figures> ours, peers;
  for (double seconds : lengths) {
    const std::vector<short> samples = bench::repeatedTo(commandCycle, seconds);
    // Both decoders get the same samples at each length, and the two lists grow together, so that
    // one index names the same sound in both.
    ours.push_back(bench::repeated(repeat, [&](Figures& f) {
      bench::recognizerCost(pluginFolder, commands, byDefault, samples, cycleBlocks, f);
    }));
    peers.push_back(bench::repeated(repeat, [&](Figures& f) { bench::peerCost(pluginFolder, commands, samples, f); }));
  }
  std::vector<varlo::GrammarOptions> garbageModels;
  // The order matters: entry 1, sensitivity 50, is what the search for the largest loop starts
  // from. The entry without garbage arcs is added last.
  for (int32_t s : {0, 50, 100}) {
    varlo::GrammarOptions o;
    o.sensitivity = s;
    garbageModels.push_back(o);
  }
  garbageModels.emplace_back();
  garbageModels.back().noGarbage = true;
  std::vector<std::vector<Figures>> byGrammar;
  std::vector<Figures> peerByGrammar;
  std::map<size_t, Figures> loopsByDefault;
  for (size_t g = 0; g < grammars.size(); ++g) {
    const std::vector<short>& sound = grammarSounds[g];
    byGrammar.emplace_back();
    for (const varlo::GrammarOptions& o : garbageModels)
      byGrammar.back().push_back(bench::repeated(repeat, [&](Figures& f) {
        bench::recognizerCost(pluginFolder, grammars[g], o, sound, sound.size() / bench::blockSize, f);
      }));
    // Measured once for each grammar, outside the loop over garbage models, because its grammar
    // has no garbage arcs. All rows of that grammar are compared with this one figure.
    peerByGrammar.push_back(
        bench::repeated(repeat, [&](Figures& f) { bench::peerCost(pluginFolder, grammars[g], sound, f); }));
    // Skips grammar 0, the commands, which is no loop. Index 1 is the run at sensitivity 50.
    if (g > 0) loopsByDefault[loops[g - 1]] = byGrammar.back()[1];
  }
  std::printf("Looking for the largest word loop that keeps up at sensitivity 50...\n");
  Limit limit;
  std::string limitError;
  // A loop that fails spoils only its own line of the output; the measurements of the whole engine
  // still run.
  try {
    limit = largestInRealTime(loopsByDefault, folder);
  } catch (const std::exception& e) {
    limitError = e.what();
  }

  std::printf("Measuring the whole engine: %.1f s of commands as fast as the engine takes them, %.1f s in real "
              "time, %.1f s of speech outside the grammar...\n",
              minute.seconds(), speech.seconds(), oog.seconds());
  const Figures fast = bench::repeated(repeat, [&](Figures& f) { recording(minute, false, f); });
  const Figures paced = bench::inChild([&](Figures& f) { recording(speech, true, f); });
  const Figures outsideRun = bench::inChild([&](Figures& f) { recording(oog, false, f); });
  const Figures encoder = bench::repeated(repeat, [&](Figures& f) { encoderAlone(minute, f); });
  const Figures checker = bench::repeated(repeat, [&](Figures& f) { micCheckerAlone(minute, f); });
  const Figures rss = bench::inChild([&](Figures& f) { memory(minute, f); });
  const Figures loss = bench::inChild([&](Figures& f) { microphoneLoss(speech, f); });
  const Figures restart = bench::inChild([&](Figures& f) { startOverRunning(speech, f); });
  // The tools are not wrapped in inChild, since tool forks a process of its own and reads that
  // child's usage.
  const Figures speex =
      tool("speexenc -w --quality 4 --rate 16000 --le " + minute.file + " " + folder + "/minute.spx", minute);
  const Figures flac = tool(
      "flac -f --silent --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
      "--sample-rate=16000 -5 -o " +
          folder + "/minute.flac " + minute.file,
      minute);
  // The two tools run one after the other and their costs are added, because the engine's encoder
  // makes both outputs. Adding is possible even after a failure, as tool sets per_s in any case;
  // the mark then keeps the sum out of the table.
  Figures both{{"per_s", speex.at("per_s") + flac.at("per_s")}};
  if (speex.count("failed") || flac.count("failed")) both["failed"] = 1;

  std::printf("\nModel: %s (%s)\n\n", model.c_str(), bench::modelFingerprint(model).c_str());
  decodingRow("grammar", "garbage model", "sound", "Orvex recognizer", "pocketsphinx_continuous", "ratio",
              "words", "real time");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(18, '-').c_str(), std::string(17, '-').c_str(),
              std::string(12, '-').c_str(), std::string(29, '-').c_str(), std::string(29, '-').c_str(),
              std::string(8, '-').c_str(), std::string(13, '-').c_str(), std::string(10, '-').c_str());
  decodingRow("start-up", "", "", cell(ours[0], "startup_s", "%.3f s"), cell(peers[0], "startup_s", "%.3f s"),
              ratio(ours[0], peers[0], "startup_s"), "", "");
  for (size_t i = 0; i < std::size(lengths); ++i) {
    char sound[16];
    std::snprintf(sound, sizeof sound, "%.0f s", lengths[i]);
    decodingRow("4 commands", garbageName(byDefault), sound, ours[i], peers[i], true);
  }
  // The 160 s run, being the last of the lengths.
  const Figures& longest = ours.back();
  // Stays "failed" unless the run succeeded, because at() would throw on a missing figure and end
  // the benchmark before its tables are complete.
  std::string windows = "failed";
  if (!longest.count("failed"))
    windows = cell(longest, "first_window_per_s", "%.4f") + " / " + cell(longest, "last_window_per_s", "%.4f") +
              " (" + growth(longest.at("first_window_per_s"), longest.at("last_window_per_s")) + ")";
  std::string pairedGrowth = "failed";
  // The figure is already a ratio, so growth from 1.0 turns it into per cent: 1.02 is shown as
  // "+2.0 %".
  if (!longest.count("failed") && longest.count("window_block_ratio"))
    pairedGrowth = growth(1.0, longest.at("window_block_ratio"));
  char window[32];
  // A block is 50 ms, so 20 make a second: 250 blocks would be shown as "2 x 12.5 s".
  std::snprintf(window, sizeof window, "2 x %.1f s", cycleBlocks / 20.0);
  decodingRow("  within 160 s", "first / last", window, windows, "", "", "", "");
  decodingRow("  within 160 s", "block by block", window, pairedGrowth + " (median)", "", "", "", "");
  decodingRow("  per block", "mean / worst", "160 s",
              cell(longest, "block_mean_ms", "%.3f") + " / " + cell(longest, "block_worst_ms", "%.3f") + " ms", "",
              "", "", "");
  decodingRow("  resident MB", "ready", "", cell(ours[0], "rss_ready_mb", "%.0f"),
              cell(peers[0], "rss_ready_mb", "%.0f"), "", "", "");
  decodingRow("  resident MB", "after", "10/60/160",
              cell(ours[0], "rss_mb", "%.0f") + " / " + cell(ours[1], "rss_mb", "%.0f") + " / " +
                  cell(ours[2], "rss_mb", "%.0f"),
              cell(peers[0], "rss_mb", "%.0f") + " / " + cell(peers[1], "rss_mb", "%.0f") + " / " +
                  cell(peers[2], "rss_mb", "%.0f") + " (peak)",
              "", "", "");
  for (size_t g = 0; g < grammars.size(); ++g) {
    const std::string name = g == 0 ? "4 commands" : std::to_string(loops[g - 1]) + "-word loop";
    // pocketsphinx_continuous's cost is shown in the first row of each grammar only; its one
    // measurement serves all the rows.
    for (size_t o = 0; o < garbageModels.size(); ++o)
      decodingRow(name, garbageName(garbageModels[o]), "20 s", byGrammar[g][o], peerByGrammar[g], o == 0);
  }
  std::string largest;
  if (!limitError.empty())
    largest = "failed: " + limitError;
  else {
    // When not even the smallest loop kept up, this reads "0 words".
    largest = (limit.atCap ? "at least " : "") + std::to_string(limit.words) + " words";
    std::string tried;
    for (const auto& t : limit.tried) {
      char text[48];
      std::snprintf(text, sizeof text, "%s%zu: %.2f", tried.empty() ? "" : ", ", t.first, t.second);
      tried += text;
    }
    if (!tried.empty()) largest += " (s per s, one run each: " + tried + ")";
  }
  std::printf("\nThe largest word loop that keeps up with real time at sensitivity 50, in steps of 25 words: %s\n",
              largest.c_str());
  std::printf(
      "\nCPU of the recognizer thread from its start to the segmentation result of its Stop (the sound pushed "
      "as fast as it takes it), and of pocketsphinx_continuous from its first read of the sound (a pipe) to its "
      "end, each per second of sound; start-up (model, dictionary, grammar) apart, for the commands. \"real "
      "time\": the recognizer decodes a second of sound in less than a second of CPU. \"words\": words "
      "recognised, Orvex / pocketsphinx_continuous. Resident memory: the recognizer's process (which holds the "
      "benchmark's sound too) when the decoder is ready and after the sound; pocketsphinx_continuous's when it "
      "first reads and its peak. Sound: %zu sentences in 3 voices (espeak-ng) with 0.8 s pauses of room noise, "
      "repeated every %.1f s; the word loops (any sequence of their words, taken evenly from the model's "
      "dictionary, each smaller loop a part of the larger) all hear the same sound: three of their first 50 "
      "words at a time. pocketsphinx_continuous runs the same grammar without "
      "garbage arcs, with -remove_silence no and its defaults otherwise. \"within 160 s\": the recognizer's "
      "cost per second over the first and the last whole repetition of the sound, and the median of each block's "
      "time in the last beside the same block's in the first.\n\n",
      commands.sentences.size(), cycleBlocks / 20.0);

  // The 60 s run, made from the same cycle and length as the sound the whole engine and its parts
  // were given, so the rows of this table can be divided by one another.
  const Figures& recognizer = ours[1];
  row("measure (60 s of commands)", "Orvex (this build)", "Debian command-line tools");
  std::printf("|%s|%s|%s|\n", std::string(62, '-').c_str(), std::string(29, '-').c_str(), std::string(34, '-').c_str());
  row("CPU s per s of sound: whole engine, through a page", cell(fast, "cpu_per_s", "%.4f"), "");
  // The sound's length is wrapped in a small map so that cell can format it like the measured
  // figures.
  row("  recording's length: s of sound given / recorded",
      cell(Figures{{"s", minute.seconds()}}, "s", "%.1f") + " / " + cell(fast, "audio_s", "%.1f"), "");
  row("  recognizer (decoder, garbage model, partials)", cell(recognizer, "cpu_per_s", "%.4f"),
      "pocketsphinx_continuous " + cell(peers[1], "cpu_per_s", "%.4f"));
  row("  encoder (Speex in FLV + FLAC copy)", cell(encoder, "encoder_cpu_per_s", "%.4f"),
      "speexenc + flac " + cell(both, "per_s", "%.4f"));
  row("  microphone checker", cell(checker, "mic_checker_cpu_per_s", "%.4f"), "");
  const std::string overhead = overheadOf(fast, recognizer, encoder, checker);
  row("  whole / (recognizer + encoder), / (+ checker), each alone", overhead, "");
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
      "");
  row("grammar words from " + std::to_string(std::size(outside)) + " sentences outside the grammar",
      cell(outsideRun, "grammar_words", "%.0f") + " (default sensitivity)", "");
  std::printf(
      "\nThe whole engine's CPU is the process's from the page's start until the recognizer has had the whole "
      "sound, on the virtual microphone giving the sound at once and then silence in real time; it includes the "
      "page, its events and the virtual microphone, which is no part of the product: the rig's ALSA plug-in "
      "makes six system calls a block (four loss checks, a read of the sound, a write of the silence the "
      "recorder's output side plays), and with the audio library's poll most of the difference from the parts "
      "alone is there (perf, on this machine). A consumer alone is fed the same sound from the benchmark's "
      "thread; its CPU is that of its own threads. The whole engine, the encoder and the checker: medians of %d "
      "runs; the other rows one run. The tools run on the same raw file (speexenc -w --quality 4, flac -5). The "
      "microphone is lost 5 times at moments 230 ms apart, and start is called 5 times over a running "
      "recording, on the real-time sound.\n",
      repeat);

  // The goals in one place, so that two runs compare line by line.
  std::printf("\nGoals:\n");
  // The goals are printed for the reader to compare; a missed one does not change the exit status.
  std::printf("  recognizer / pocketsphinx_continuous, 10 s of commands:  %s (at most 1.30)\n",
              ratio(ours[0], peers[0]).c_str());
  std::printf("  recognizer / pocketsphinx_continuous, 160 s of commands: %s (at most 1.30)\n",
              ratio(ours[2], peers[2]).c_str());
  std::printf("  recognizer's cost per second, last / first %.1f s of 160 s: %s, block by block %s (within 3 %%)\n",
              cycleBlocks / 20.0,
              longest.count("failed") ? "failed"
                                      : growth(longest.at("first_window_per_s"), longest.at("last_window_per_s")).c_str(),
              pairedGrowth.c_str());
  // Takes the first of the two ratios, "1.50" out of "1.50 / 1.20". In "failed" no blank is found,
  // and substr then gives the whole word.
  std::printf("  whole engine / (recognizer + encoder, each alone): %s (at most 1.30)\n",
              overhead.substr(0, overhead.find(' ')).c_str());
  std::printf("\nRun time %.0f s, one measurement at a time; load average before %s, after %s.\n",
              std::chrono::duration<double>(Clock::now() - began).count(), loadBefore.c_str(),
              loadAverage().c_str());
  return 0;
}
