// How well the whole engine recognises speech in a grammar and refuses
// speech outside it: a labelled set of utterances (corpus.cpp) played
// through the virtual microphone to the recognition plug-in, as a page gets
// them, for three grammar shapes at several sensitivities, cold (the first
// utterance of a new decoder) and warm (after one utterance of the same
// voice). Figures, not assertions.
//
//   <build>/bench/recognition/recognition_bench [options]   (--help lists them)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "audio.h"
#include "audio_input.h"
#include "corpus.h"
#include "page_objects.h"
#include "session.h"
#include "utterances.h"

namespace recognition_bench {
namespace {

using namespace std::chrono_literals;

// The raw string is closed before RECOGNITION_BENCH_AUDIO and reopened after it, because a macro
// is not expanded inside a literal. The three adjacent pieces join into one text, so the macro
// must itself be a string literal. The parenthesis right after the second opening is printed and
// closes "(default".
const char* const usage = R"(Usage: recognition_bench [options]

Plays a labelled set of utterances through the virtual microphone to the
recognition plug-in and prints, per part of the set, grammar shape and
sensitivity: in-grammar sentences recognised exactly, the word error rate,
out-of-grammar utterances rejected (nothing came back, or only grammar words
that were truly said) and out-of-grammar utterances taken for a whole
grammar sentence; each cold and warm.

  --plugin-folder DIR   the installation folder to measure (default the build's)
  --workers N           processes that run engines side by side (default 12;
                        most of an engine's time is its stop's wait)
  --part P              development, held-out or all (default all)
  --sensitivities LIST  comma-separated (default 0,25,50,80,100)
  --modes LIST          warm, cold or both (default warm,cold)
  --shapes LIST         commands, reading, numbers (default all three)
  --per-condition N     utterances of each kind per voice and room (default 6)
  --audio DIR           where the sound files are made and kept
                        (default )" RECOGNITION_BENCH_AUDIO R"()
  --details FILE        every utterance's result, one line each
)";

struct Options {
  std::string pluginFolder = ORVEX_PLUGIN_FOLDER, audio = RECOGNITION_BENCH_AUDIO, details;
  int workers = 12, perCondition = 6;
  std::vector<Part> parts{Development, HeldOut};
  std::vector<int> sensitivities{0, 25, 50, 80, 100};
  // One entry per mode to run: false is warm, true is cold. The same values later index the
  // tallies in printTables.
  std::vector<bool> cold{false, true};
  std::set<std::string> shapes{"commands", "reading", "numbers"};
};

Options parse(int argc, char** argv) {
  Options o;
  for (Arguments args(argc, argv); args.next();) {
    const std::string a = args.name();
    // Called only in the branches that take a value, so an option without one, such as --help,
    // does not consume the next argument.
    auto value = [&] { return args.value(); };
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    } else if (a == "--plugin-folder") {
      o.pluginFolder = value();
    } else if (a == "--workers") {
      // Raised to at least 1: with no worker the jobs would not run and the tables would be empty.
      // Text that does not start with a number makes std::stoi throw, which main reports before it
      // returns 1.
      o.workers = std::max(1, std::stoi(value()));
    } else if (a == "--per-condition") {
      o.perCondition = std::max(1, std::stoi(value()));
    } else if (a == "--part") {
      o.parts = partsNamed(value());
    } else if (a == "--sensitivities") {
      // A given list replaces the defaults instead of adding to them, hence the clear; --modes
      // does the same.
      o.sensitivities.clear();
      for (const std::string& s : split(value(), ',')) o.sensitivities.push_back(std::stoi(s));
    } else if (a == "--modes") {
      o.cold.clear();
      for (const std::string& m : split(value(), ',')) {
        if (m != "warm" && m != "cold") throw std::runtime_error("--modes takes warm and cold");
        o.cold.push_back(m == "cold");
      }
    } else if (a == "--shapes") {
      const std::vector<std::string> s = split(value(), ',');
      o.shapes = std::set<std::string>(s.begin(), s.end());
    } else if (a == "--audio") {
      o.audio = value();
    } else if (a == "--details") {
      o.details = value();
    } else {
      throw std::runtime_error("unknown option " + a + " (--help lists them)");
    }
  }
  return o;
}

// Builds the JSON form of a grammar that both orvex::grammarWords and Session::addGrammar take.
// State 0 is the start, and the arcs are numbered in their order from 0, so three arcs get the
// indexes 0, 1 and 2.
Json::Value grammarObject(const GrammarShape::Grammar& g) {
  Json::Value grammar(Json::objectValue);
  grammar["start"] = 0;
  grammar["end"] = g.end;
  // A reference to the member inside grammar, so that the appends below land in the object that is
  // returned.
  Json::Value& transitions = grammar["transitions"] = Json::Value(Json::arrayValue);
  int index = 0;
  for (const Arc& a : g.arcs) {
    Json::Value t(Json::objectValue);
    t["word"] = a.word;
    t["index"] = index++;
    t["from"] = a.from;
    t["to"] = a.to;
    t["glue"] = false;
    transitions.append(t);
  }
  return grammar;
}

// One engine run: the utterances it hears in order (the first a warm-up when warm).
struct Job {
  int sensitivity;
  // When cold, runJob opens a new engine for each utterance; when warm, one engine hears them all.
  bool cold;
  std::vector<size_t> utterances;
  // SIZE_MAX stands for no warm-up, as 0 is a valid index into the set.
  size_t warmUp = SIZE_MAX;
};

struct Heard {
  std::string words;    // what came back
  int extraBlocks = 0;  // blocks from the file's end to the last segment's
};

// The words that came back for one utterance.
Heard recognise(orvex::Session& session, orvex::VirtualAudio& audio, const Utterance& u,
                const std::map<int, int>& ids) {
  // The engine must have been opened for this utterance's shape and part: ids holds the grammars
  // of that shape and part only, and at throws for an index it lacks.
  session.switchGrammar(ids.at(u.grammar));
  // A fresh copy each time: the microphone goes on where it was with a file it has played.
  static int plays = 0;
  const std::vector<short> samples = readRaw(u.sound);
  orvex::Sound sound;
  // Two names are used in turn, play-1, play-0, play-1 and so on, so a play has another path than
  // the one before it while at most two files remain. The counter is static and so runs on across
  // the engines of one process.
  sound.rawFile = rig::scratchFolder() + "/play-" + std::to_string(++plays % 2) + ".raw";
  std::remove(sound.rawFile.c_str());
  rig::writeSamples(sound.rawFile, samples);
  sound.samples = samples.size();
  audio.play(sound);
  // Rounded up to whole blocks of 800 samples: 1600 samples give 2 blocks, 1601 give 3. A
  // part-filled last block still counts as one to wait for.
  const size_t blocks = (sound.samples + 799) / 800;
  // A session's events pile up over the utterances of a warm run, so both counts are taken before
  // the start. Only what is added to them belongs to this utterance.
  const size_t before = session.count("onrecognitionresult");
  const size_t segmentations = session.count("onsegmentationresult");
  session.start();
  // The file, its quiet tail included, and nothing after it: the stop comes
  // once the recognizer has decoded the file's blocks.
  session.waitFor([&] { return session.count("onrecognitionresult") >= before + blocks; },
                  std::chrono::milliseconds(static_cast<int>(sound.seconds() * 1000)) + 30s);
  session.stop();
  session.waitFor([&] { return session.count("onsegmentationresult") > segmentations; }, 10s);
  // A fast speaker keeps what it is given: megabytes a second.
  audio.rig().clearPlayed(orvex::VirtualAudio::speaker);
  audio.rig().clearPlayed(rig::outputMapperName);
  const std::vector<orvex::Event> results = session.eventsNamed("onsegmentationresult");
  Heard heard;
  // No new segmentation came within the 10 seconds. Without this check results.back() would be the
  // previous utterance's answer, or would not exist at all. The text in brackets is reported in
  // place of words and so appears in the details file.
  if (results.size() <= segmentations) {
    heard.words = "(no segmentation)";
    return heard;
  }
  const std::vector<orvex::Utterance> utterances = orvex::segmentationOf(results.back());
  heard.words = orvex::joined(orvex::spokenWords(utterances));
  // Where the last segment ends beyond the file (5 frames to a block): an upper
  // bound of the silence the microphone gave after it that was decoded.
  const int frames = utterances.empty() || utterances.back().empty() ? 0 : utterances.back().back().end + 1;
  // With 20 blocks the file has 100 frames. A last segment ending at frame 111 makes 112 frames,
  // and 12 / 5 gives 2 extra blocks. Speech that ends before the file does gives a negative
  // number: end frame 79 gives -4.
  heard.extraBlocks = (frames - static_cast<int>(blocks) * 5) / 5;
  return heard;
}

struct Engine {
  std::unique_ptr<orvex::Session> session;
  std::map<int, int> ids;  // grammar index -> the page's grammar id
};

// Opens a session with the grammars of the shape and part of u. The engine can serve other
// utterances only if they share both, which the grouping in makeJobs ensures.
Engine openEngine(const Options& o, const Utterance& u, int sensitivity) {
  const GrammarShape& shape = grammarShapes()[u.shape];
  orvex::SessionOptions so;
  so.pluginFolder = o.pluginFolder;
  Engine e;
  e.session = std::make_unique<orvex::Session>(so);
  const int status = e.session->init();
  if (status != 0) throw std::runtime_error("the plug-in did not initialise: " + std::to_string(status));
  // One dictionary covers the words of all the shape's grammars, since recognise switches between
  // them without adding words.
  std::vector<std::string> all;
  for (const auto& g : shape.of(u.part))
    for (const std::string& w : orvex::grammarWords(grammarObject(g))) all.push_back(w);
  // std::unique drops only neighbouring duplicates, so the words are sorted first.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  e.session->addDictionary(orvex::dictionaryFor(all, Json::Value(Json::arrayValue), ORVEX_PRONUNCIATIONS));
  for (size_t g = 0; g < shape.of(u.part).size(); ++g)
    e.ids[static_cast<int>(g)] = e.session->addGrammar(grammarObject(shape.of(u.part)[g]), sensitivity);
  return e;
}

void runJob(const Options& o, const std::vector<Utterance>& set, const Job& job, orvex::VirtualAudio& audio,
            std::ostream& out) {
  // Writes one tab-separated line that runAll reads back by position: sensitivity, mode, index
  // into the set, extra blocks, words. The words come last because they may be empty.
  auto report = [&](size_t i, const Heard& heard) {
    out << job.sensitivity << '\t' << (job.cold ? "cold" : "warm") << '\t' << i << '\t' << heard.extraBlocks << '\t'
        << heard.words << '\n';
  };
  if (job.cold) {
    for (size_t i : job.utterances) {
      // The engine lives for one pass of the loop, so it is gone before the next one is opened and
      // no utterance inherits anything from an earlier session.
      Engine e = openEngine(o, set[i], job.sensitivity);
      report(i, recognise(*e.session, audio, set[i], e.ids));
    }
    return;
  }
  // Needs at least one utterance in the job; makeJobs creates a group only when it has an
  // utterance to put in it.
  Engine e = openEngine(o, set[job.utterances.front()], job.sensitivity);
  // The result of the warm-up is dropped. The same utterance is also in the job's list, so it is
  // played again there and measured then.
  if (job.warmUp != SIZE_MAX) recognise(*e.session, audio, set[job.warmUp], e.ids);
  for (size_t i : job.utterances) report(i, recognise(*e.session, audio, set[i], e.ids));
}

// Makes one job for each combination of sensitivity, mode and group, a group being the utterances
// that share part, shape and voice and room. With 5 sensitivities, 2 modes and 10 groups that is
// 100 jobs. The jobs hold indexes into set, so its order must stay as it is from here on.
std::vector<Job> makeJobs(const Options& o, const std::vector<Utterance>& set) {
  std::map<std::tuple<int, int, std::string>, std::vector<size_t>> groups;
  for (size_t i = 0; i < set.size(); ++i) groups[{set[i].part, set[i].shape, set[i].group}].push_back(i);
  std::vector<Job> jobs;
  for (int s : o.sensitivities)
    for (bool cold : o.cold)
      for (const auto& g : groups) {
        Job j{s, cold, g.second};
        if (!cold) {
          // The warm-up: an utterance of the same voice and room in the grammar.
          for (size_t i : g.second)
            if (set[i].inGrammar) {
              // The first in-grammar utterance of the group is taken. A group without one keeps
              // SIZE_MAX, and its first measured utterance is then the first the engine hears.
              j.warmUp = i;
              break;
            }
        }
        jobs.push_back(j);
      }
  // The longest first, so that the processes end together.
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.cold > b.cold; });
  return jobs;
}

// The worker processes share a job counter; each writes its results to a file.
std::map<std::tuple<int, bool, size_t>, std::string> runAll(const Options& o, const std::vector<Utterance>& set,
                                                             const std::vector<Job>& jobs, const std::string& work,
                                                             std::vector<int>& extra) {
  // The mapping is shared and made before the forks, so all workers see the same counter. In
  // ordinary memory each child would count in its own copy, and every worker would run all the
  // jobs.
  auto* next = static_cast<std::atomic<size_t>*>(
      mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  // mmap reports failure with MAP_FAILED, which is not a null pointer.
  if (next == MAP_FAILED) throw std::runtime_error("cannot share the job counter");
  new (next) std::atomic<size_t>(0);
  std::vector<pid_t> children;
  for (int w = 0; w < o.workers; ++w) {
    const std::string results = work + "/results-" + std::to_string(w);
    // The child gets copies of the options, the set and the jobs as they are now, so nothing needs
    // to be passed to it. Results come back through its file, because what it changes in its own
    // memory does not reach the parent.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start a worker");
    if (pid == 0) {
      // The decoder library's messages go to a file of the worker's own.
      const int log = open((work + "/console-" + std::to_string(w)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) dup2(log, STDERR_FILENO);
      int status = 0;
      try {
        // Created after the fork, so each worker has an audio object of its own.
        orvex::VirtualAudio audio(false);
        audio.rig().setPacedAfterSound(true);
        std::ofstream out(results);
        // The increment is atomic and returns the old value, so each job goes to exactly one
        // worker. A worker ends at the first number past the last job; with 100 jobs and 12
        // workers that all finish, the counter ends at 112.
        for (size_t j; (j = (*next)++) < jobs.size();) {
          runJob(o, set, jobs[j], audio, out);
          out.flush();
          std::fprintf(stdout, ".");
          std::fflush(stdout);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "worker %d: %s\n", w, e.what());
        std::fprintf(stdout, "\nworker %d failed: %s\n", w, e.what());
        status = 1;
      }
      // _exit does not flush stdio buffers either, so this is done by hand.
      std::fflush(nullptr);
      // _exit runs no destructors: the worker's sound folder goes here.
      std::system(("rm -rf '" + rig::scratchFolder() + "'").c_str());
      _exit(status);
    }
    children.push_back(pid);
  }
  bool failed = false;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A worker ended by a signal has no exit status of its own, so it is caught by WIFEXITED. The
    // loop goes on after a failure so that every child is waited for.
    failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  std::printf("\n");
  // Thrown before main removes the work folder, so the console files are still there to read.
  if (failed) throw std::runtime_error("a worker failed (its console file in " + work + " says why)");
  std::map<std::tuple<int, bool, size_t>, std::string> results;
  for (int w = 0; w < o.workers; ++w) {
    std::ifstream in(work + "/results-" + std::to_string(w));
    for (std::string line; std::getline(in, line);) {
      const std::vector<std::string> f = split(line, '\t');
      // A line needs its first four fields; the fifth may be absent when no words came back, and
      // is then stored as an empty string.
      if (f.size() < 4) continue;
      // The line "50, warm, 7, 2, one two", with tabs for the commas, is stored as "one two" under
      // sensitivity 50, not cold, utterance 7, and adds 2 to extra. These keys are what
      // printTables looks up.
      results[{std::stoi(f[0]), f[1] == "cold", std::stoul(f[2])}] = f.size() > 4 ? f[4] : "";
      extra.push_back(std::stoi(f[3]));
    }
  }
  return results;
}

// Word-level edit distance.
size_t edits(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, as it is the diagonal neighbour of the
      // next column.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Counts for one line of a table in one mode. The field in is the base for exact, out is the base
// for rejected and accepted, and reference, the number of words said, is the base for edits.
struct Tally {
  int in = 0, exact = 0, out = 0, rejected = 0, accepted = 0;
  size_t edits = 0, reference = 0;
};

std::string percent(int n, int of) {
  // Nothing was measured, so a dash replaces a division by zero. It is four characters wide, like
  // " 83%" for 5 of 6, which keeps the columns aligned.
  if (of == 0) return "   -";
  char text[16];
  std::snprintf(text, sizeof text, "%3.0f%%", 100.0 * n / of);
  return text;
}

void printTables(const Options& o, const std::vector<Utterance>& set,
                 const std::map<std::tuple<int, bool, size_t>, std::string>& results, std::ostream* details) {
  const std::vector<GrammarShape>& shapes = grammarShapes();
  for (Part part : o.parts) {
    std::set<std::string> groups;
    for (const Utterance& u : set)
      if (u.part == part) groups.insert(u.group);
    std::printf("\n== %s part: %zu voices and rooms ==\n", partName(part), groups.size());
    for (size_t s = 0; s < shapes.size(); ++s) {
      if (!o.shapes.count(shapes[s].name)) continue;
      int in = 0, out = 0;
      for (const Utterance& u : set)
        if (u.part == part && u.shape == static_cast<int>(s)) (u.inGrammar ? in : out)++;
      std::printf("\n%s (%zu grammar%s: %s): %d in-grammar, %d out-of-grammar utterances\n", shapes[s].name.c_str(),
                  shapes[s].of(part).size(), shapes[s].of(part).size() > 1 ? "s" : "",
                  shapes[s].of(part).front().label.c_str(), in, out);
      std::printf("  sensitivity | exact warm cold | word errors warm cold | rejected warm cold | taken as a sentence warm cold\n");
      for (int sens : o.sensitivities) {
        // Indexed by the mode: t[0] is warm, t[1] is cold. A mode that was not run keeps its zeros
        // and prints as dashes.
        Tally t[2];
        for (size_t i = 0; i < set.size(); ++i) {
          const Utterance& u = set[i];
          if (u.part != part || u.shape != static_cast<int>(s)) continue;
          for (bool cold : o.cold) {
            // The index i is the one runJob wrote, so this must be the same set in the same order.
            // An utterance without a result is left out of the tallies instead of counting as an
            // error.
            const auto found = results.find({sens, cold, i});
            if (found == results.end()) continue;
            const std::vector<std::string> got = words(found->second), said = words(lower(u.text));
            Tally& x = t[cold];
            if (u.inGrammar) {
              ++x.in;
              x.exact += got == said;
              x.edits += edits(got, said);
              x.reference += said.size();
            } else {
              ++x.out;
              const bool rejected = subsequence(got, said);
              x.rejected += rejected;
              // An utterance can be neither rejected nor accepted, when words came back that were
              // not said but do not make a whole sentence. The two columns therefore need not add
              // up to 100%.
              x.accepted += !rejected && !got.empty() && wholeSentence(shapes[s].of(part)[u.grammar], got);
            }
            if (details)
              *details << partName(part) << '\t' << shapes[s].name << '\t' << sens << '\t' << (cold ? "cold" : "warm")
                       << '\t' << (u.inGrammar ? "in" : "out") << '\t' << u.group << '\t' << u.text << '\t'
                       << found->second << '\n';
          }
        }
        // The error rate can pass 100%, since extra words count as edits too: 6 edits against 4
        // words said give 150%.
        auto wer = [](const Tally& x) {
          if (!x.reference) return std::string("   -");
          char text[16];
          std::snprintf(text, sizeof text, "%3.0f%%", 100.0 * x.edits / x.reference);
          return std::string(text);
        };
        std::printf("  %11d |       %s %s |             %s %s |          %s %s |                     %s %s\n", sens,
                    percent(t[0].exact, t[0].in).c_str(), percent(t[1].exact, t[1].in).c_str(), wer(t[0]).c_str(),
                    wer(t[1]).c_str(), percent(t[0].rejected, t[0].out).c_str(),
                    percent(t[1].rejected, t[1].out).c_str(), percent(t[0].accepted, t[0].out).c_str(),
                    percent(t[1].accepted, t[1].out).c_str());
      }
    }
  }
}

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    // Checked first, before time goes into making sounds and starting workers.
    orvex::checkInstallation(o.pluginFolder);
    std::vector<Utterance> set = buildSet(o.parts, o.shapes, o.perCondition);
    const auto start = std::chrono::steady_clock::now();
    std::printf("Recognition of %zu utterances, model data of %s\n", set.size(), o.pluginFolder.c_str());
    // Must run before runAll, whose workers read the sound file of each utterance.
    makeSounds(set, o.audio, o.workers);
    const std::vector<Job> jobs = makeJobs(o, set);
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char work[] = "/tmp/recognition-bench-XXXXXX";
    if (!mkdtemp(work)) throw std::runtime_error("cannot make a work folder");
    std::printf("%zu engine runs on %d processes ", jobs.size(), o.workers);
    // Flushed before the forks: text still in the buffer would be copied into every worker and
    // printed again by each of them.
    std::fflush(stdout);
    std::vector<int> extra;
    const auto results = runAll(o, set, jobs, work, extra);
    std::system(("rm -rf '" + std::string(work) + "'").c_str());
    // Stays null without --details, and printTables then writes no lines per utterance.
    std::unique_ptr<std::ofstream> details;
    if (!o.details.empty()) details = std::make_unique<std::ofstream>(o.details);
    printTables(o, set, results, details.get());
    std::printf(
        "\nexact: in-grammar sentences recognised word for word; word errors: edits per word said;\n"
        "rejected: out-of-grammar utterances for which nothing came back, or only grammar words truly said;\n"
        "taken as a sentence: out-of-grammar utterances that came back as a whole grammar sentence not said.\n"
        "The last word of an utterance ended at most %d x 50 ms after its file. %.0f s\n",
        extra.empty() ? 0 : *std::max_element(extra.begin(), extra.end()),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recognition_bench: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace recognition_bench

// The program's entry point has to be in the global namespace, so it forwards to the main above
// and returns its status: 0, or 1 after an exception.
int main(int argc, char** argv) { return recognition_bench::main(argc, argv); }
