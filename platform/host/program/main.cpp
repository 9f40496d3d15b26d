// orvex-host: the browser for the recognition plug-in. It opens an entitled
// page, hands the plug-in a dictionary and a grammar, listens, shows the
// events live and writes the recording of the utterance to a file.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "audio_input.h"
#include "installation.h"
#include "orvex_version.h"
#include "page_objects.h"
#include "session.h"

namespace {

using namespace orvex;
using namespace std::chrono_literals;

// The embedded default: a sentence, and a grammar of its words but one.
const char* const defaultSentence = "please open the big door";
const char* const defaultGrammar[] = {"please", "open", "the", "door"};

// The raw string is interrupted so that the compiler can join in the ORVEX_ macros, which must
// therefore be string literals. The other defaults and ranges in the text are written by hand and
// have to be kept in step with Options and parse().
const char* const usage = R"(Usage: orvex-host [options] [WORD...]

Opens a page with the recognition plug-in, gives it a grammar and a
dictionary, listens, shows what the page receives and writes the recording.
Without any input option it listens to the machine's default microphone, or,
on a machine without one, plays the embedded sentence
"please open the big door" (espeak-ng) through the virtual microphone with
the grammar "please open the door".

Input:
  --input FILE        play a WAV file (any rate) or raw file (signed 16-bit
                      little-endian, 16 kHz, mono) through the virtual microphone
  --say TEXT          play TEXT spoken by espeak-ng through the virtual microphone
  --voice NAME        the espeak-ng voice of --say and the embedded sentence
                      (default en-us, the accent of the acoustic model)
  --microphone        listen to the machine's default microphone
  --seconds N         how long to listen to the microphone (default 5)
  --fast              run the virtual microphone as fast as the plug-in takes
                      sound (default: real time, as a microphone)
Grammar and dictionary:
  WORD...             the grammar: these words in this order
  --grammar FILE      the grammar as the page's JSON object: {"start", "end",
                      "transitions": [{"word", "from", "to", "glue"}, ...]}
  --dictionary FILE   pronunciations as the page's JSON list: [{"w", "p"}, ...];
                      words it lacks are looked up in --pronunciations
  --pronunciations FILE  the model's pronunciation dictionary
                      (default )" ORVEX_PRONUNCIATIONS R"()
  --all-pronunciations  give every pronunciation the file has for a word,
                      not only its first
  --sensitivity N     the garbage model's sensitivity, 0 to 100 (the plug-in's
                      default is 50)
Output:
  --output FILE       the recording, Speex in FLV (default orvex-recording.flv)
  --replay            play the recording back afterwards
  --logs              show the plug-in's log lines ("ontvlog")
  --file-logs         have the engine write its log file (varlo_*) into $TEMP
  --console           leave the plug-in's console output (the decoder's
                      messages) on standard error; by default it goes to
                      $TEMP/orvex-host-console.log
Installation:
  --plugin-folder DIR the folder with )" ORVEX_PLUGIN_FILE_NAME R"( and its resources
                      (default: the installation beside this program,
                      )" ORVEX_PLUGIN_FOLDER_FROM_PROGRAM R"( from its folder)
  --page-host NAME    the host name of the page (default www.quillane.example)
)";

// The command line as parse() leaves it. An empty input, say, grammarFile or dictionaryFile means
// that the option was not given; pageInput() and soundSource() pick their defaults from that. An
// unset sensitivity is handed to addGrammar() unset.
struct Options {
  std::string input, say, grammarFile, dictionaryFile, output = "orvex-recording.flv";
  // installedPluginFolder() runs whenever an Options is made, before an argument is read, and can
  // throw input_error.
  std::string pronunciations = ORVEX_PRONUNCIATIONS, pluginFolder = installedPluginFolder();
  std::string pageHost = "www.quillane.example", voice = "en-us";
  std::vector<std::string> words;
  boost::optional<int> sensitivity;
  bool microphone = false, fast = false, replay = false, logs = false, fileLogs = false, console = false,
       allPronunciations = false;
  double seconds = 5;
};

// A mistake in the command line itself. main() answers it with a hint at --help and exit status 2,
// while other failures end with 1.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Converts an option's value and checks its range, both ends included. stoi stops quietly at the
// first character that does not fit, so the count of characters it used is compared with the
// length: "12x" uses 2 of 3 and is refused.
int number(const std::string& option, const std::string& text, int low, int high) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value < low || value > high)
    throw usage_error(option + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

// Goes through the arguments from left to right: a repeated option with a value replaces the
// earlier value, while words pile up in their order. Conflicts between options are tested after
// the loop, because the options may come in any order.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the value, so the loop does not read it again as an option or a word. The
    // value is taken as it stands, even with a leading dash: "--say --fast" speaks "--fast".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw usage_error(a + " wants a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    } else if (a == "--input") {
      o.input = value();
    } else if (a == "--say") {
      o.say = value();
    } else if (a == "--voice") {
      o.voice = value();
    } else if (a == "--microphone") {
      o.microphone = true;
    } else if (a == "--seconds") {
      // The upper end stays below the 163.5 s of sound at which the recognizer times out with
      // status 5.
      o.seconds = number(a, value(), 1, 160);
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--grammar") {
      o.grammarFile = value();
    } else if (a == "--dictionary") {
      o.dictionaryFile = value();
    } else if (a == "--pronunciations") {
      o.pronunciations = value();
    } else if (a == "--all-pronunciations") {
      o.allPronunciations = true;
    } else if (a == "--sensitivity") {
      o.sensitivity = number(a, value(), 0, 100);
    } else if (a == "--output") {
      o.output = value();
    } else if (a == "--replay") {
      o.replay = true;
    } else if (a == "--logs") {
      o.logs = true;
    } else if (a == "--file-logs") {
      o.fileLogs = true;
    } else if (a == "--console") {
      o.console = true;
    } else if (a == "--plugin-folder") {
      o.pluginFolder = value();
    } else if (a == "--page-host") {
      o.pageHost = value();
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not get here, as the test wants more than one character; it is tried as a
      // word below.
      throw usage_error("unknown option " + a);
    } else {
      const std::string word = commandLineWord(a);
      if (word.empty()) throw usage_error("\"" + a + "\" is no word");
      o.words.push_back(word);
    }
  }
  // Each term counts as 0 or 1, so a sum above 1 means that at least two sources were named.
  if ((!o.input.empty()) + (!o.say.empty()) + o.microphone > 1)
    throw usage_error("give one of --input, --say and --microphone");
  if (!o.grammarFile.empty() && !o.words.empty()) throw usage_error("give either WORDs or --grammar, not both");
  return o;
}

// The live view of what the page receives.
class Display {
 public:
  Display(bool logs) : m_logs(logs), m_tty(isatty(STDOUT_FILENO)) {}

  // Picks the display for an event by its name; other events, and log lines without --logs, are
  // dropped. The arguments are read by position: the level or status comes first, and a
  // recognition result has its text second.
  void show(const Event& e) {
    if (e.name == "onvolume") {
      meter(e.args.at(0).convert_cast<int>());
    } else if (e.name == "onrecognitionresult") {
      const int status = e.args.at(0).convert_cast<int>();
      const std::string text = e.args.at(1).convert_cast<std::string>();
      if (status == 5) {
        line("recognition timed out: 163.5 s of sound (status 5)");
      } else if (!text.empty() && text != m_lastWords) {
        // An empty text (the decoder took words back) and a repeat of the last one print nothing.
        // m_lastWords is thus the last partial text printed, not the whole sentence heard.
        m_lastWords = text;
        line("heard: " + text);
      }
    } else if (e.name == "onpluginerror") {
      line("the microphone was lost (onpluginerror \"" + e.args.at(0).convert_cast<std::string>() + "\")");
    } else if (e.name == "onreplayend") {
      line("replay ended");
    } else if (e.name == "ontvlog" && m_logs) {
      const std::string level = e.args.at(0).convert_cast<std::string>();
      const std::string category = e.args.at(1).convert_cast<std::string>();
      std::string message = e.args.at(2).convert_cast<std::string>();
      // The FLAC copy of a recording is one long base64 text.
      if (category == "PLUGIN_FLAC")
        message = "(FLAC copy of the recording, " + std::to_string(message.size()) + " base64 characters)";
      line("log " + level + " " + category + " " + message);
    }
  }
  // The meter leaves the cursor on its own line, so it is wiped first or the text would run on
  // behind it.
  void line(const std::string& text) {
    clearMeter();
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
  }
  // Blanks 60 columns, enough for the 54 the meter takes with a level of up to five digits (8 for
  // the label, 40 for the bar, 6 for the number). A change to the meter's width has to be matched
  // here. Without a meter on show it prints nothing, so it can be called at any time.
  void clearMeter() {
    if (m_meterShown) std::printf("\r%60s\r", "");
    m_meterShown = false;
  }

 private:
  void meter(int level) {
    // Rewriting a line with \r works only on a terminal; redirected output gets whole lines alone.
    if (!m_tty) return;
    // Levels are peaks of 16-bit samples: a log scale shows speech and silence alike.
    const int width = 40;
    // The logarithm is scaled so that 32767 fills the bar: level 100 gives 2 / 4.515 * 40, cut to
    // 17 bars, and level 1000 gives 26. Zero and below have no logarithm and show an empty bar;
    // min() holds larger levels at the full width.
    const int bars =
        level <= 0 ? 0 : std::min(width, static_cast<int>(std::log10(level) / std::log10(32767.0) * width));
    std::printf("\r  level %-40s %5d", std::string(bars, '#').c_str(), level);
    std::fflush(stdout);
    m_meterShown = true;
  }

  bool m_logs, m_tty;
  bool m_meterShown = false;
  std::string m_lastWords;
};

// The decoder library writes its messages to standard error, which a
// browser's user never sees: they go to a file while the plug-in runs.
class ConsoleCapture {
 public:
  // Keeps a duplicate of standard error in m_saved and puts the log file in its place. The
  // descriptor itself is swapped, so whatever code in this process writes to it is caught. If the
  // file cannot be opened, m_saved stays -1 and standard error is left alone.
  ConsoleCapture() {
    const char* temp = std::getenv("TEMP");
    // A variable that is set but empty counts as unset, here and for the fallback to /tmp.
    if (!temp || !*temp) temp = std::getenv("TMPDIR");
    path = std::string(temp && *temp ? temp : "/tmp") + "/orvex-host-console.log";
    // O_TRUNC: the log holds the latest run only.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) return;
    // Text still buffered belongs to the old target and has to leave before the switch.
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    // Descriptor 2 now refers to the file by itself, so the first descriptor can go.
    close(file);
  }
  // Flushes first, so that buffered text still lands in the log, then puts the saved descriptor
  // back. When run() throws, this happens before main() prints the error, which therefore reaches
  // the user's standard error.
  ~ConsoleCapture() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string path;

 private:
  int m_saved = -1;
};

// Words for a status of init() other than 0; openPage() throws them as an input_error. Here -1
// stands for an answer that never came, while the other values are those "oninit" reported.
std::string initFailure(int status, const std::string& folder) {
  switch (status) {
    case -1:
      return "The plug-in did not report its readiness (no \"oninit\" within 120 s)";
    case 3:
      return "The decoder failed to start (\"oninit\" 3): the acoustic model in " + folder +
             "/resources/am is unusable";
    case 4:
      return "The model files are missing (\"oninit\" 4) under " + folder + "/resources";
    default:
      return "The plug-in failed to initialise (\"oninit\" " + std::to_string(status) + ")";
  }
}

// Replaces an existing file. close() writes out what is still buffered and records a failure in
// the stream's state, so the one test after it covers opening, writing and closing, a full disk
// included.
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw input_error("Cannot write the recording to " + path);
}

// Prints a line for each utterance, numbered from 1 only when there are several. An utterance with
// nothing but skipped segments still gets its line, with no words on it.
void showSegmentation(const std::vector<Utterance>& utterances) {
  for (size_t u = 0; u < utterances.size(); ++u) {
    std::ostringstream text;
    for (const Segment& s : utterances[u]) {
      // Silences, sentence marks and null arcs are left out; garbage shows as such.
      if (s.word.empty() || s.word[0] == '<' || s.word[0] == '(') continue;
      // The CIFILLER test comes first, so such a name shows as plain garbage whatever
      // isSpokenWord() says of it.
      std::string word = s.word;
      if (word.find("CIFILLER") != std::string::npos)
        word = "[garbage]";
      else if (!isSpokenWord(word))
        word = "[garbage twin " + word + "]";
      // Times are in hundredths of a second and the end is inclusive, hence the + 1: start 120 and
      // end 179 print as 1.2-1.8s.
      text << " " << word << " " << s.start / 100.0 << "-" << (s.end + 1) / 100.0 << "s";
    }
    std::printf("Segmentation%s:%s\n", utterances.size() > 1 ? (" " + std::to_string(u + 1)).c_str() : "",
                text.str().c_str());
  }
}

// What the page hands the plug-in. Everything the user gave is checked
// before the plug-in starts.
struct PageInput {
  Json::Value grammar;
  Json::Value dictionary;
};

// Settles the grammar first, because its words decide what dictionaryFor() has to supply. A
// grammar file comes first, then the words of the command line, then the default grammar; a null
// value marks that no file was given.
PageInput pageInput(const Options& o) {
  PageInput input;
  input.grammar = o.grammarFile.empty() ? Json::Value() : readGrammarFile(o.grammarFile);
  const Json::Value pageEntries =
      o.dictionaryFile.empty() ? Json::Value(Json::arrayValue) : readDictionaryFile(o.dictionaryFile);
  if (input.grammar.isNull()) {
    std::vector<std::string> words = o.words;
    if (words.empty()) words.assign(std::begin(defaultGrammar), std::end(defaultGrammar));
    input.grammar = sentenceGrammar(words);
  }
  input.dictionary = dictionaryFor(grammarWords(input.grammar), pageEntries, o.pronunciations, o.allPronunciations);
  return input;
}

// Where the sound comes from: the machine's microphone, or a sound the
// virtual microphone plays (the embedded sentence when nothing was given and
// the machine has no microphone).
struct SoundSource {
  bool microphone = false;
  Sound sound;
  // Set only when a sound is played. It has to outlast the session that listens to it, which run()
  // ensures by making the source first.
  std::unique_ptr<VirtualAudio> audio;
};

// Chooses the source and, for a sound, sets up the virtual microphone with the sound already
// playing into it. This must happen before the plug-in starts the audio library, so run() calls it
// before it makes the Session.
SoundSource soundSource(const Options& o) {
  SoundSource source;
  source.microphone = o.microphone || (o.input.empty() && o.say.empty() && machineHasMicrophone());
  // Only an explicit --microphone fails here. With no input option the same machine falls through
  // to the embedded sentence.
  if (o.microphone && !machineHasMicrophone())
    throw input_error(
        "No microphone: this machine has no sound card with a capture device; play a file with --input or --say");
  if (!source.microphone) {
    source.sound =
        !o.input.empty() ? prepareSound(o.input) : spokenSound(o.say.empty() ? defaultSentence : o.say, o.voice);
    // The first argument asks for real-time pacing, which --fast turns off.
    source.audio = std::make_unique<VirtualAudio>(!o.fast, installedRigModule());
    source.audio->play(source.sound);
  }
  return source;
}

// What the page has received so far, as the events arrive.
struct Progress {
  size_t decoded = 0;  // one partial result per decoded 50 ms block
  bool ended = false;  // a lost microphone or the recognizer's time-out
};

// Installs the handler that passes events to the display and keeps the progress that listen()
// waits on. The handler holds references to both objects, so they must outlive its use; run()
// declares them before the session.
void follow(Session& session, Display& display, Progress& progress) {
  session.onEvent = [&](const Event& e) {
    display.show(e);
    if (e.name == "onrecognitionresult") {
      ++progress.decoded;
      // Once set, ended stays set: later results with another status do not clear it.
      progress.ended = progress.ended || e.args.at(0).convert_cast<int>() == 5;
    }
    progress.ended = progress.ended || e.name == "onpluginerror";
  };
}

// init, then the page's dictionary and grammar and the log switches.
void openPage(Session& session, const Options& o, const PageInput& input) {
  // Nothing else is asked of the plug-in unless init() gave 0. The dictionary goes in before the
  // grammar whose words it covers, and switchGrammar() needs the id that addGrammar() returns.
  const int status = session.init();
  if (status != 0) throw input_error(initFailure(status, o.pluginFolder));
  session.addDictionary(input.dictionary);
  const int id = session.addGrammar(input.grammar, o.sensitivity);
  session.switchGrammar(id);
  if (o.logs) session.call("enableTvLogs");
  if (o.fileLogs) session.call("enableLogs");
}

// Tells the user what will be heard. The invitation to say the default sentence appears only while
// the default grammar is in use. The strings built inside the printf calls live until the call is
// over, so their c_str() pointers hold that long and must not be kept.
void announce(const Options& o, const PageInput& input, const SoundSource& source) {
  std::printf("Grammar: %s\n", joined(grammarWords(input.grammar)).c_str());
  if (source.microphone)
    std::printf(
        "Listening to the microphone for %g s%s\n", o.seconds,
        o.words.empty() && o.grammarFile.empty() ? (std::string(": say \"") + defaultSentence + "\"").c_str() : "");
  else
    std::printf("Playing %s (%.2f s)%s through the virtual microphone\n",
                !o.input.empty() ? o.input.c_str()
                                 : ("\"" + (o.say.empty() ? std::string(defaultSentence) : o.say) + "\"").c_str(),
                source.sound.seconds(), o.fast ? " as fast as it is taken" : "");
}

// Starts, and stops once the recognizer has had the sound (a file, then 0.6 s
// of silence so that its last word settles): stopping drops what it has not
// taken yet. *lost: the microphone was lost meanwhile.
StopResult listen(Session& session, Display& display, const Options& o, const SoundSource& source,
                  const Progress& progress, bool* lost) {
  session.start();
  // A block is 50 ms, or 800 samples at 16 kHz, so the microphone gives 20 a second: 5 s make 100
  // blocks. The samples of a sound are rounded up to whole blocks and 12 blocks of silence (0.6 s)
  // are added: 16100 samples make 21 + 12 = 33.
  const size_t blocks =
      source.microphone ? static_cast<size_t>(o.seconds * 20) : (source.sound.samples + 799) / 800 + 12;
  const double seconds = source.microphone ? o.seconds : source.sound.seconds();
  // Ends early when the microphone is lost or the recognizer times out. Otherwise it allows 30 s
  // beyond the sound's own length; if that runs out too, the utterance is stopped with what has
  // been decoded so far.
  session.waitFor([&] { return progress.ended || progress.decoded >= blocks; },
                  std::chrono::milliseconds(static_cast<int>(seconds * 1000)) + 30s);
  *lost = session.count("onpluginerror") > 0;
  // Counted before stop(), because the segmentation may arrive while stop() is still running. The
  // wait below then looks for one more than this.
  const size_t segmentations = session.count("onsegmentationresult");
  const StopResult result = session.stop();
  session.waitFor([&] { return session.count("onsegmentationresult") > segmentations; }, 5s);
  display.clearMeter();
  return result;
}

// The recognised words, their segmentation and the recording.
void report(const Session& session, const Options& o, const StopResult& result) {
  // Takes the last segmentation received; without one it says so and still writes the recording.
  // The words are printed before the file is written, so they are on show even if writing throws.
  const std::vector<Event> results = session.eventsNamed("onsegmentationresult");
  const std::vector<Utterance> utterances = results.empty() ? std::vector<Utterance>() : segmentationOf(results.back());
  std::printf("Recognised: %s\n", utterances.empty() ? "(no segmentation)" : joined(spokenWords(utterances)).c_str());
  showSegmentation(utterances);
  writeFile(o.output, result.flv);
  std::printf("Recording: %s (Speex in FLV), duration %d ms, volume %s, speech-to-noise %s\n", o.output.c_str(),
              result.audioTimeMs, result.volume.c_str(), result.snr.c_str());
}

void replay(Session& session, Display& display, const StopResult& result) {
  // Counted before the start, so that only the end of this replay satisfies the wait.
  const size_t ends = session.count("onreplayend");
  session.call("startReplay");
  // The limit is the recording's own length plus 10 s. Running out is reported but is not fatal,
  // and stopReplay is called either way.
  if (!session.waitFor([&] { return session.count("onreplayend") > ends; },
                       std::chrono::milliseconds(result.audioTimeMs) + 10s))
    display.line("the replay did not end in time");
  session.call("stopReplay");
}

// Reads the user's files, checks the installation and prepares the sound before the plug-in
// starts, so that bad input ends the program early. The order of the locals matters: they are
// destroyed in reverse, the session first, then the progress and display its handler refers to,
// then the console capture and last the sound source.
int run(const Options& o) {
  const PageInput input = pageInput(o);
  checkInstallation(o.pluginFolder);
  const SoundSource source = soundSource(o);

  // The console capture outlasts the session: the decoder talks while it ends too.
  std::unique_ptr<ConsoleCapture> console;
  if (!o.console) console = std::make_unique<ConsoleCapture>();
  Display display(o.logs);
  Progress progress;
  SessionOptions sessionOptions;
  sessionOptions.pluginFolder = o.pluginFolder;
  sessionOptions.pageHost = o.pageHost;
  Session session(sessionOptions);
  // Set before openPage(), so that events sent during init() are shown as well.
  follow(session, display, progress);
  std::printf("Page: %s\n", session.url().c_str());
  openPage(session, o, input);
  announce(o, input, source);

  bool lost = false;
  const StopResult result = listen(session, display, o, source, progress, &lost);
  report(session, o, result);
  if (o.replay) replay(session, display, result);
  // A lost microphone makes the exit status 1, although the report and the recording were still
  // produced.
  return lost ? 1 : 0;
}

}  // namespace

// parse() runs inside the try block too, so its errors are caught here. std::exception has to stay
// last, as it would also catch usage_error and hide its exit status 2; the other handlers fall
// through to the 1 at the end.
int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const usage_error& e) {
    std::fprintf(stderr, "orvex-host: %s\n(orvex-host --help lists the options)\n", e.what());
    return 2;
  } catch (const input_error& e) {
    std::fprintf(stderr, "orvex-host: %s\n", e.what());
  } catch (const host::ScriptException& e) {
    std::fprintf(stderr, "orvex-host: the plug-in refused: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvex-host: %s\n", e.what());
  }
  return 1;
}
