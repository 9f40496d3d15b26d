/*
 * Measures the CPU time and memory that decoding takes, for the recognizer inside the calling
 * process and for pocketsphinx_continuous as a program of its own. The grammar builders choose
 * sentences and write the decoder's files, the sound functions turn sentences into samples in
 * whole blocks, and recognizerCost and peerCost each fill a Figures map from such a grammar and
 * sound. repeated runs a measurement in forked children, one after another, and takes the median
 * of each figure. A run that breaks leaves the key "failed", which has to be checked before other
 * keys are read.
 */
#include "decoder_cost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "page_objects.h"
#include "recognizer/recognizer_impl.h"
#include "rig/rig.h"

namespace bench {

namespace {

double secondsOf(const timespec& t) { return t.tv_sec + t.tv_nsec / 1e9; }

// Reads lines such as "VmRSS:   20480 kB": stod skips the blanks and stops at the unit, and 20480
// / 1024 gives 20. The colon in the prefix keeps a longer key from matching, and a missing key
// gives NaN.
double statusMB(const std::string& file, const char* key) {
  std::ifstream status(file);
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  return NAN;
}

// A file that cannot be opened gives an empty text and no error; the polling in peerCost then
// takes the process as not yet asleep.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words a reader would see: no silences, fillers, garbage or twins.
size_t spokenWordCount(const std::string& text) {
  std::istringstream words(text);
  size_t n = 0;
  for (std::string word; words >> word;) n += !varlo::RecognizerImpl::FilterWord(word).empty();
  return n;
}

void writeDecoderFiles(BenchGrammar& g, const std::string& folder) {
  g.dictionaryFile = folder + "/" + g.name + ".dic";
  g.grammarFile = folder + "/" + g.name + ".fsg";
  std::ofstream d(g.dictionaryFile);
  for (const auto& entry : g.dictionary) d << entry.first << " " << entry.second << "\n";
  // States are numbered from 0, so the count is the highest number used plus one: the command
  // grammar ends in state 3 and has 4 states.
  int32_t states = g.grammar.end;
  for (const varlo::Transition& t : g.grammar.transitions) states = std::max({states, t.from, t.to});
  std::ofstream out(g.grammarFile);
  out << "FSG_BEGIN " << g.name << "\nNUM_STATES " << states + 1 << "\nSTART_STATE " << g.grammar.start
      << "\nFINAL_STATE " << g.grammar.end << "\n";
  for (const varlo::Transition& t : g.grammar.transitions) {
    out << "TRANSITION " << t.from << " " << t.to << " " << t.probability;
    // A transition line without a word is a null transition, which the decoder takes without
    // hearing anything.
    if (!t.word.empty()) out << " " << t.word;
    out << "\n";
  }
  out << "FSG_END\n";
}

// Every pronunciation the model's dictionary has, as the page would hand them over.
varlo::Dictionary pronunciations(const std::vector<std::string>& words) {
  varlo::Dictionary dictionary;
  // Further pronunciations get the numbered names of Sphinx dictionaries: the first of "the" is
  // stored as "the", the second as "the(2)".
  for (const auto& word : orvex::lookUpPronunciations(ORVEX_PRONUNCIATIONS, words))
    for (size_t i = 0; i < word.second.size(); ++i)
      dictionary[i == 0 ? word.first : word.first + "(" + std::to_string(i + 1) + ")"] = word.second[i];
  return dictionary;
}

varlo::Transition arc(int32_t from, int32_t to, const std::string& word) {
  varlo::Transition t;
  t.from = from;
  t.to = to;
  t.word = word;
  return t;
}

// The generator is seeded anew on each call, so the same count gives the same samples in every
// run, and a shorter noise is the beginning of a longer one.
std::vector<short> roomNoise(size_t count) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> noise(-12, 12);
  std::vector<short> samples(count);
  for (short& sample : samples) sample = static_cast<short>(noise(random));
  return samples;
}

}  // namespace

// Runs measure in a forked child and brings its figures back as text through a pipe. The child's
// CPU clock starts at zero, and a crash there costs only that run. Names and values are separated
// by blanks, so a figure's name must not contain one.
Figures inChild(const std::function<void(Figures&)>& measure) {
  int fds[2];
  if (pipe(fds) != 0) return {{"failed", 1}};
  // Text still in the stdio buffers would be copied into the child and could be printed twice.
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
      dprintf(console, "benchmark: %s\n", e.what());
      f["failed"] = 1;
    }
    std::ostringstream out;
    // 17 significant digits bring a double back unchanged from its text.
    out.precision(17);
    for (const auto& entry : f) out << entry.first << " " << entry.second << "\n";
    const std::string text = out.str();
    if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
    // _exit leaves out the exit handlers and static destructors that the child inherited from its
    // parent.
    _exit(0);
  }
  // While the parent holds the writing end open, its read would never see the end of the data.
  close(fds[1]);
  std::string text;
  char chunk[4096];
  // Reads to the end before waiting for the child, which could otherwise block on a full pipe
  // while the parent waits for its exit.
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures f;
  std::istringstream in(text);
  for (std::string key; in >> key;) in >> f[key];
  // Covers a child ended by a signal, which had no chance to report a failure itself.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f["failed"] = 1;
  return f;
}

// Each key is taken over the runs that have it, so a single failed run among three still leaves
// "failed" in the result. An even number of values gives the mean of the middle two: 1, 2, 4, 8
// gives 3.
Figures median(const std::vector<Figures>& runs) {
  std::map<std::string, std::vector<double>> values;
  for (const Figures& run : runs)
    for (const auto& entry : run) values[entry.first].push_back(entry.second);
  Figures f;
  for (auto& entry : values) {
    std::vector<double>& v = entry.second;
    std::sort(v.begin(), v.end());
    f[entry.first] = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  return f;
}

Figures repeated(int times, const std::function<void(Figures&)>& measure) {
  std::vector<Figures> runs;
  for (int i = 0; i < times; ++i) runs.push_back(inChild(measure));
  return median(runs);
}

double residentMB() { return statusMB("/proc/self/status", "VmRSS"); }

// Counts the calling thread alone, so it has to be called on the thread being measured, as the
// callbacks in recognizerCost do.
double threadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return secondsOf(t);
}

// Counts all threads of the process, which suits start-up work whichever thread does it.
double processCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return secondsOf(t);
}

// The sound is made once and then read from the scratch folder. "open the door" in the voice
// en-us+f3 becomes en_us_f3_open_the_door.raw.
std::vector<short> spoken(const std::string& text, const std::string& voice) {
  std::string name = voice + "_" + text;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  const std::string raw = rig::scratchFolder() + "/" + name + ".raw";
  if (!boost::filesystem::exists(raw)) rig::speak(text, rig::scratchFolder(), name, {"-v", voice});
  return rig::readSamples(raw);
}

std::vector<short> pause(double seconds) { return roomNoise(static_cast<size_t>(seconds * sampleRate)); }

Spoken spokenSentences(const std::vector<std::pair<std::string, std::string>>& sentences) {
  const std::vector<short> gap = pause(0.8);
  Spoken s;
  s.samples = gap;
  for (const auto& sentence : sentences) {
    const std::vector<short> speech = spoken(sentence.first, sentence.second);
    s.samples.insert(s.samples.end(), speech.begin(), speech.end());
    s.samples.insert(s.samples.end(), gap.begin(), gap.end());
    // The end includes the pause after the sentence, so a cut at this place falls into noise and
    // not into speech.
    s.sentenceEnds.push_back(s.samples.size());
  }
  // The outer modulo makes the padding 0 for a sound that already fills its blocks. With blocks of
  // 800, 2000 samples get 400 more and 1600 get none.
  const std::vector<short> rest = roomNoise((blockSize - s.samples.size() % blockSize) % blockSize);
  s.samples.insert(s.samples.end(), rest.begin(), rest.end());
  return s;
}

// Fills the length with whole cycles, then with the sentences that still fit, then with noise, so
// no sentence is cut. For a length of 1000 and a cycle of 400 with ends at 150 and 380, two cycles
// make 800, the first sentence brings it to 950 and noise fills the last 50. The cycle must not be
// empty, or the first loop would not end.
std::vector<short> repeatedTo(const Spoken& cycle, double seconds) {
  const size_t length = static_cast<size_t>(seconds * sampleRate) / blockSize * blockSize;
  std::vector<short> samples;
  while (samples.size() + cycle.samples.size() <= length)
    samples.insert(samples.end(), cycle.samples.begin(), cycle.samples.end());
  size_t part = 0;
  for (size_t end : cycle.sentenceEnds)
    if (samples.size() + end <= length) part = end;
  samples.insert(samples.end(), cycle.samples.begin(), cycle.samples.begin() + static_cast<std::ptrdiff_t>(part));
  const std::vector<short> rest = roomNoise(length - samples.size());
  samples.insert(samples.end(), rest.begin(), rest.end());
  return samples;
}

BenchGrammar commandGrammar(const std::string& folder) {
  BenchGrammar g;
  g.name = "commands";
  g.grammar.start = 0;
  g.grammar.end = 3;
  // The arc without a word leads from the end back to the start, so one utterance can hold many
  // commands.
  g.grammar.transitions = {arc(0, 1, "open"), arc(0, 1, "close"),  arc(1, 2, "the"),
                           arc(2, 3, "door"), arc(2, 3, "window"), arc(3, 0, "")};
  g.dictionary = pronunciations({"open", "close", "the", "door", "window"});
  for (const char* voice : {"en-us", "en-us+f3", "en-us+m3"})
    for (const char* command : {"open the door", "close the window", "open the window", "close the door"})
      g.sentences.emplace_back(command, voice);
  writeDecoderFiles(g, folder);
  return g;
}

// n must be at least 1, since the sentences are drawn from the first words of the loop. From 50 to
// 4000 words the pool, the shuffle and the draws are the same, so loops of these sizes hear the
// same sentences.
BenchGrammar wordLoop(size_t n, const std::string& folder) {
  // Plain lower-case words of three letters or more, spread evenly over the
  // dictionary and then shuffled the same way every run: the first n of
  // them are spread over it too. The generator's own numbers (not a
  // distribution's) keep the order the same on every library.
  const size_t pool = std::max<size_t>(n, 4000), heard = std::min<size_t>(n, 50);
  std::vector<std::string> all;
  std::ifstream in(ORVEX_PRONUNCIATIONS);
  for (std::string line; std::getline(in, line);) {
    const std::string word = line.substr(0, line.find(' '));
    // The letter test also drops numbered alternatives such as "the(2)"; pronunciations() adds
    // them again for the chosen words.
    if (word.size() >= 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      all.push_back(word);
  }
  // With fewer words than the pool the step below would be 0 and pick the same word each time.
  // With 10000 words and a pool of 4000 the step is 2.
  if (all.size() < pool) throw std::runtime_error("the pronunciation dictionary holds too few words");
  std::vector<std::string> words;
  for (size_t i = 0; i < pool; ++i) words.push_back(all[i * (all.size() / pool)]);
  std::mt19937 random(7);
  for (size_t i = words.size() - 1; i > 0; --i) std::swap(words[i], words[random() % (i + 1)]);
  words.resize(n);

  BenchGrammar g;
  g.name = std::to_string(n) + "-word-loop";
  g.grammar.start = 0;
  g.grammar.end = 1;
  for (const std::string& word : words) g.grammar.transitions.push_back(arc(0, 1, word));
  g.grammar.transitions.push_back(arc(1, 0, ""));
  g.dictionary = pronunciations(words);
  auto pick = [&] { return words[random() % heard]; };
  for (int i = 0; i < 12; ++i) {
    // Separate declarations fix the order of the draws; several calls within one expression could
    // be evaluated in an order that differs between compilers.
    const std::string first = pick(), second = pick();
    g.sentences.emplace_back(first + " " + second + " " + pick(), "en-us");
  }
  writeDecoderFiles(g, folder);
  return g;
}

std::string acousticModel(const std::string& pluginFolder) {
  // As the recognizer looks for it: the folder itself when it holds a model.
  if (boost::filesystem::exists(pluginFolder + "/mdef")) return pluginFolder;
  return pluginFolder + "/resources/am/tovk2.cd_semi_8000";
}

std::string modelFingerprint(const std::string& modelFolder) {
  // FNV-1a over the model files, in a fixed order.
  uint64_t hash = 1469598103934665603ull;
  uintmax_t bytes = 0;
  for (const char* name : {"feat.params", "mdef", "means", "variances", "sendump", "transition_matrices", "noisedict"}) {
    std::ifstream in(modelFolder + "/" + name, std::ios::binary);
    char chunk[65536];
    // The last read of a file usually comes up short and fails, yet its bytes count. A file of
    // 70000 bytes gives 65536, then 4464, then 0, which ends the loop. A file that is not there
    // adds nothing.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) hash = (hash ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
      bytes += static_cast<uintmax_t>(in.gcount());
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%016llx, %.1f MB", static_cast<unsigned long long>(hash), bytes / 1048576.0);
  return text;
}

// Pushes the whole sound at once and reads the recognizer thread's CPU clock inside its callbacks.
// It relies on one partial result for each block; with fewer, the wait before Stop would not end.
// windowBlocks must be at least 1, because the number of blocks is divided by it.
void recognizerCost(const std::string& pluginFolder, const BenchGrammar& grammar,
                    const varlo::GrammarOptions& options, const std::vector<short>& samples,
                    size_t windowBlocks, Figures& f) {
  const size_t blocks = samples.size() / blockSize;
  // Push is given only a pointer, so a last block that is not full would be read past the end of
  // the samples.
  if (blocks == 0 || samples.size() % blockSize) throw std::runtime_error("the sound is no whole number of blocks");
  boost::shared_ptr<varlo::Recognizer> recognizer = varlo::createRecognizer(blockSize);
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false, ended = false;
  int32_t initStatus = -1;
  // The recognizer thread's CPU after each decoded block (its partial
  // results are sent on that thread) and after its segmentation result.
  std::vector<double> cpuAfter;
  // Reserved beforehand so that growing the vector does not add to the CPU time of the measured
  // thread.
  cpuAfter.reserve(blocks + 1);
  double cpuAtEnd = 0;
  size_t words = 0;
  recognizer->ConnectInit([&](const varlo::InitResult& r) {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    initStatus = r.status;
    changed.notify_all();
  });
  recognizer->ConnectPartial([&](const varlo::PartialResult&) {
    // Read before the lock is taken, so that the bookkeeping here is not charged to the block just
    // decoded.
    const double cpu = threadCpuSeconds();
    std::lock_guard<std::mutex> lock(mutex);
    cpuAfter.push_back(cpu);
    if (cpuAfter.size() >= blocks) changed.notify_all();
  });
  recognizer->ConnectFinal([&](const varlo::FinalResult& r) {
    const double cpu = threadCpuSeconds();
    std::lock_guard<std::mutex> lock(mutex);
    cpuAtEnd = cpu;
    ended = true;
    // A final result of another type still ends the wait, but adds no words.
    if (const auto* s = dynamic_cast<const varlo::FinalSegmentationResult*>(&r))
      for (const auto& utterance : s->segments)
        for (const varlo::Segment& segment : utterance) words += spokenWordCount(segment.word);
    changed.notify_all();
  });

  const double startup0 = processCpuSeconds();
  recognizer->Init(pluginFolder);
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ready; });
  }
  if (initStatus != 0) throw std::runtime_error("the recognizer did not initialise: status " + std::to_string(initStatus));
  recognizer->AddDictionary(grammar.dictionary);
  recognizer->SwitchGrammar(recognizer->AddGrammar(grammar.grammar, options));
  f["startup_s"] = processCpuSeconds() - startup0;
  f["rss_ready_mb"] = residentMB();

  recognizer->Start();
  for (size_t i = 0; i < samples.size(); i += blockSize) recognizer->Push(samples.data() + i);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // cpuAfter must have an entry for each block before the figures below index it.
    changed.wait(lock, [&] { return cpuAfter.size() >= blocks; });
  }
  recognizer->Stop();
  // Held until the figures are worked out, as they read what the callbacks write.
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return ended; });

  const double seconds = static_cast<double>(samples.size()) / sampleRate;
  f["cpu_per_s"] = cpuAtEnd / seconds;
  std::vector<double> perBlock(blocks);
  // The clock values are running totals, so a block's cost is the difference to the one before:
  // 0.010 and 0.013 s give 10 and 3 ms. Block 0 also carries whatever the thread did before it.
  for (size_t i = 0; i < blocks; ++i) perBlock[i] = (cpuAfter[i] - (i ? cpuAfter[i - 1] : 0.0)) * 1000;
  f["block_mean_ms"] = std::accumulate(perBlock.begin(), perBlock.end(), 0.0) / blocks;
  f["block_worst_ms"] = *std::max_element(perBlock.begin(), perBlock.end());
  // The first and the last whole window: with a sound that repeats every
  // window, the two decode the same audio.
  windowBlocks = std::min(windowBlocks, blocks);
  // With 10 blocks and windows of 4 this is 8: the last window is blocks 4 to 7, and blocks 8 and
  // 9 are left out. When only one window fits, the first and the last are the same.
  const size_t lastEnd = blocks / windowBlocks * windowBlocks;
  const double windowSeconds = static_cast<double>(windowBlocks * blockSize) / sampleRate;
  f["first_window_per_s"] = cpuAfter[windowBlocks - 1] / windowSeconds;
  f["last_window_per_s"] =
      (cpuAfter[lastEnd - 1] - (lastEnd > windowBlocks ? cpuAfter[lastEnd - windowBlocks - 1] : 0.0)) / windowSeconds;
  // Each block of the last window beside the same block of the first: a
  // moment of contention on the shared machine moves the median little.
  std::vector<double> paired;
  // A first-window block with no measurable cost is left out, since it would be the divisor.
  for (size_t i = 0; i < windowBlocks; ++i)
    if (perBlock[i] > 0) paired.push_back(perBlock[lastEnd - windowBlocks + i] / perBlock[i]);
  if (!paired.empty()) {
    // For an even count this takes the upper of the two middle values, unlike median().
    std::nth_element(paired.begin(), paired.begin() + paired.size() / 2, paired.end());
    f["window_block_ratio"] = paired[paired.size() / 2];
  }
  f["words"] = static_cast<double>(words);
  lock.unlock();
  f["rss_mb"] = residentMB();
}

// Starts the program, waits until it has loaded its model and asks for sound, notes the CPU time
// up to there, and only then feeds the samples. The later total minus that start-up is the cost of
// decoding.
void peerCost(const std::string& pluginFolder, const BenchGrammar& grammar, const std::vector<short>& samples,
              Figures& f) {
  const std::string output = rig::scratchFolder() + "/peer-output.txt";
  int input[2];
  if (pipe(input) != 0) throw std::runtime_error("no pipe");
  const std::string model = acousticModel(pluginFolder);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Once standard input is in place the child drops both pipe ends. If it kept the writing end,
    // it would never see its input end.
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // Silence removal is off, so that the pauses are decoded like the rest of the sound.
    execlp("pocketsphinx_continuous", "pocketsphinx_continuous", "-infile", "/dev/stdin", "-hmm", model.c_str(),
           "-dict", grammar.dictionaryFile.c_str(), "-fsg", grammar.grammarFile.c_str(), "-remove_silence", "no",
           "-logfn", "/dev/null", static_cast<char*>(nullptr));
    // Reached only when the program cannot be started; the polling below then finds the child
    // ended.
    _exit(127);
  }
  close(input[0]);
  // Its start-up ends where it first waits for a sample: asleep in a read
  // (of the pipe: it opens /dev/stdin anew, so the descriptor is not 0).
  const std::string proc = "/proc/" + std::to_string(pid);
  double startup = -1;
  // Gives up after 20000 looks with a sleep of 1 ms between them, so after 20 seconds at the
  // least.
  for (int i = 0; i < 20000 && startup < 0; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("pocketsphinx_continuous ended at its start");
    const std::string stat = readFile(proc + "/stat");
    // Searched from the end because the name may itself contain a bracket.
    const size_t name = stat.rfind(')');  // the state follows the program's name
    const bool asleep = name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
    // The file begins with the number of the system call, and read is 0 on x86-64, so a sleep in
    // some other call during loading does not count.
    if (asleep && readFile(proc + "/syscall").rfind("0 ", 0) == 0) {
      // Run time in nanoseconds, the first field.
      startup = std::stod(readFile(proc + "/schedstat")) / 1e9;
      f["rss_ready_mb"] = statusMB(proc + "/status", "VmRSS");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (startup < 0) {
    // The child is killed and also waited for, so that neither a running process nor a zombie
    // stays behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("pocketsphinx_continuous never read its input");
  }
  const char* data = reinterpret_cast<const char*>(samples.data());
  for (size_t done = 0, total = samples.size() * sizeof(short); done < total;) {
    // A pipe may take fewer bytes than offered, so the loop goes on from what was accepted.
    const ssize_t n = write(input[1], data + done, total - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Closing the pipe is what tells the program that the sound is over; without it, wait4 would
  // wait for a process that still waits for input.
  close(input[1]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage would add up all children waited
  // for so far.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("pocketsphinx_continuous failed");
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f["startup_s"] = startup;
  // With 3.5 s of CPU in all, 0.5 s of start-up and 60 s of sound this is 0.05.
  f["cpu_per_s"] = (cpu - startup) / (static_cast<double>(samples.size()) / sampleRate);
  // Linux gives the peak in kilobytes, so this is the highest memory use, while recognizerCost
  // reports the use at its end.
  f["rss_mb"] = usage.ru_maxrss / 1024.0;
  f["words"] = static_cast<double>(spokenWordCount(readFile(output)));
}

}  // namespace bench
