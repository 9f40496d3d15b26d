// orvex-host: the browser for the recognition plug-in. It opens an entitled
// page, hands the plug-in a dictionary and a grammar, listens, shows the
// events live and writes the recording of the utterance to a file.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "audio_input.h"
#include "host/temporary_folder.h"
#include "installation.h"
#include "live_view.h"
#include "options.h"
#include "orvex_version.h"
#include "page_objects.h"
#include "program_files.h"
#include "session.h"

namespace {

using namespace orvex;
using namespace std::chrono_literals;

// The embedded default: a sentence, and a grammar of its words but one.
const char* const defaultSentence = "please open the big door";
const char* const defaultGrammar[] = {"please", "open", "the", "door"};

// The silence played after a sound file, so that its last word settles.
const double tailSeconds = 0.6;

// The decoder's own words on what it could not take, and where the rest is.
std::string decoderSays(const ConsoleLog* console) {
  if (!console) return " (the decoder's messages above say why)";
  std::string text;
  for (const std::string& line : console->errors()) text += "\n  " + line;
  return text + "\n(the decoder's messages: " + console->path() + ")";
}

std::string initFailure(int status, const std::string& folder, const ConsoleLog* console) {
  switch (status) {
    case -1:
      return "The plug-in did not report its readiness (no \"oninit\" within 120 s)";
    case 3:
      return "The decoder failed to start (\"oninit\" 3) with the models in " + folder +
             "/resources (am/tovk2.cd_semi_8000, lm/init/init.dic, lm/init/init.fsg)" + decoderSays(console);
    case 4:
      return "The model files are missing (\"oninit\" 4) under " + folder + "/resources";
    default:
      return "The plug-in failed to initialise (\"oninit\" " + std::to_string(status) + ")";
  }
}

// A script error's text without the engine's exception details: "Grammar
// not valid: Throw location unknown ...\nDynamic exception type: T ..." reads
// "Grammar not valid (T)".
std::string refusal(const std::string& text) {
  const size_t details = text.find("Throw location unknown");
  const size_t type = text.find("Dynamic exception type: ");
  if (details == std::string::npos || type == std::string::npos) return text;
  std::string head = text.substr(0, details);
  while (!head.empty() && (head.back() == ' ' || head.back() == ':')) head.pop_back();
  const size_t typeStart = type + std::string("Dynamic exception type: ").size();
  return head + " (" + text.substr(typeStart, text.find('\n', typeStart) - typeStart) + ")";
}

void showSegmentation(const std::vector<Utterance>& utterances, const std::set<std::string>& grammar) {
  for (size_t u = 0; u < utterances.size(); ++u) {
    std::ostringstream text;
    for (const Segment& s : utterances[u]) {
      std::string word = joined(grammarWordsOf(s.word, grammar));
      if (word.empty()) {
        // Silences, sentence marks and null arcs are left out; garbage shows as such.
        if (s.word.empty() || s.word[0] == '<' || s.word[0] == '(') continue;
        const std::string twin = twinOf(s.word, grammar);
        word = s.word.find("CIFILLER") != std::string::npos ? "[garbage]"
               : !twin.empty()                               ? "[garbage twin of " + twin + "]"
                                                             : "[" + s.word + "]";
      }
      text << " " << word << " " << s.start / 100.0 << "-" << (s.end + 1) / 100.0 << "s";
    }
    const std::string words = text.str();
    std::printf("Segmentation%s:%s\n", utterances.size() > 1 ? (" " + std::to_string(u + 1)).c_str() : "",
                words.empty() ? " no words" : words.c_str());
  }
}

// What the page hands the plug-in. Everything the user gave is checked
// before the plug-in starts.
struct PageInput {
  Json::Value grammar;
  Json::Value dictionary;
  std::vector<std::string> words;  // the grammar's
};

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
  input.words = grammarWords(input.grammar);
  input.dictionary = dictionaryFor(input.words, pageEntries, o.pronunciations, o.allPronunciations);
  return input;
}

// Where the sound comes from: the machine's microphone, or a sound the
// virtual microphone plays (the embedded sentence when nothing was given and
// the machine has no microphone), followed by the tail of silence.
struct SoundSource {
  bool microphone = false;
  Sound sound;   // as given
  Sound played;  // with the tail
  std::unique_ptr<VirtualAudio> audio;
};

SoundSource soundSource(const Options& o) {
  SoundSource source;
  source.microphone = o.microphone || (o.input.empty() && o.say.empty() && machineHasMicrophone());
  if (o.microphone && !machineHasMicrophone())
    throw input_error(
        "No microphone: this machine has no sound card with a capture device; play a file with --input or --say");
  if (source.microphone) return source;
  try {
    source.audio = std::make_unique<VirtualAudio>(!o.fast, installedRigModule());
    // Fast: the sound and its tail at once, then silence in real time, so
    // that the recording ends with the tail whatever the pace.
    if (o.fast) source.audio->rig().setPacedAfterSound(true);
  } catch (const std::runtime_error& e) {
    throw input_error(std::string("The virtual microphone cannot be set up: ") + e.what());
  }
  source.sound = !o.input.empty() ? prepareSound(o.input, o.raw)
                                  : spokenSound(o.say.empty() ? defaultSentence : o.say, o.voice);
  source.played = withSilenceAfter(source.sound, tailSeconds);
  try {
    source.audio->play(source.played);
  } catch (const std::runtime_error& e) {
    throw input_error(std::string("The virtual microphone cannot play the sound: ") + e.what());
  }
  return source;
}

// What the page has received so far, as the events arrive.
struct Progress {
  size_t decoded = 0;  // one partial result per decoded 50 ms block
  bool ended = false;  // a lost microphone or the recognizer's time-out
};

void follow(Session& session, LiveView& view, Progress& progress) {
  session.onEvent = [&](const Event& e) {
    view.show(e);
    if (e.name == "onrecognitionresult") {
      ++progress.decoded;
      progress.ended = progress.ended || e.args.at(0).convert_cast<int>() == 5;
    }
    progress.ended = progress.ended || e.name == "onpluginerror";
  };
}

// init, then the page's dictionary and grammar and the log switches.
void openPage(Session& session, const Options& o, const PageInput& input, const ConsoleLog* console) {
  const int status = session.init();
  if (status != 0) throw input_error(initFailure(status, o.pluginFolder, console));
  const size_t decoderErrors = console ? console->errors().size() : 0;
  try {
    session.addDictionary(input.dictionary);
    const int id = session.addGrammar(input.grammar, o.sensitivity);
    session.switchGrammar(id);
  } catch (const host::ScriptException& e) {
    std::string said;
    if (console) {
      const std::vector<std::string> errors = console->errors();
      for (size_t i = decoderErrors; i < errors.size(); ++i) said += "\n  " + errors[i];
    }
    throw input_error("The plug-in refused the grammar or the dictionary: " + refusal(e.what()) + said);
  }
  // The microphone check's volume steps reach the page as log lines.
  if (o.logs || o.micCheck) session.call("enableTvLogs");
  if (o.fileLogs) session.call("enableLogs");
}

void announce(const Options& o, const SoundSource& source, const PageInput& input) {
  std::printf("Grammar: %s\n", joined(input.words).c_str());
  if (source.microphone)
    std::printf(
        "Listening to the microphone for %g s%s\n", o.seconds,
        o.words.empty() && o.grammarFile.empty() ? (std::string(": say \"") + defaultSentence + "\"").c_str() : "");
  else
    std::printf("Playing %s (%.2f s, then %.1f s of silence)%s through the virtual microphone\n",
                !o.input.empty() ? o.input.c_str()
                                 : ("\"" + (o.say.empty() ? std::string(defaultSentence) : o.say) + "\"").c_str(),
                source.sound.seconds(), tailSeconds, o.fast ? " as fast as it is taken" : "");
  if (o.fileLogs)
    std::printf("The engine writes its log and the raw recording of the voice into %s\n",
                host::temporaryFolder().c_str());
  std::fflush(stdout);
}

// Starts, and stops once the recognizer has had the whole sound with its
// tail: stopping drops what it has not taken yet. *lost: the microphone was
// lost meanwhile.
StopResult listen(Session& session, LiveView& view, const Options& o, const SoundSource& source,
                  const Progress& progress, bool* lost) {
  session.start(o.micCheck);
  const size_t blocks =
      source.microphone ? static_cast<size_t>(o.seconds * 20) : (source.played.samples + 799) / 800;
  const double seconds = source.microphone ? o.seconds : source.played.seconds();
  session.waitFor([&] { return progress.ended || progress.decoded >= blocks; },
                  std::chrono::milliseconds(static_cast<int>(seconds * 1000)) + 30s);
  *lost = session.count("onpluginerror") > 0;
  const size_t segmentations = session.count("onsegmentationresult");
  const StopResult result = session.stop();
  session.waitFor([&] { return session.count("onsegmentationresult") > segmentations; }, 5s);
  view.finish();
  return result;
}

std::string speechToNoise(const Options& o, const std::string& snr) {
  if (!o.micCheck) return "not measured (--mic-check measures it)";
  char* end = nullptr;
  const double value = std::strtod(snr.c_str(), &end);
  if (end == snr.c_str()) return "\"" + snr + "\"";
  // The checker's value for "not computed".
  if (value == 10000.0) return "not estimated (the recording gave no usable noise level)";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", value);
  return text;
}

// The recognised words, their segmentation and the recording.
void report(const Session& session, const Options& o, const PageInput& input, const StopResult& result,
            OutputFile& output) {
  const std::vector<Event> results = session.eventsNamed("onsegmentationresult");
  const std::vector<Utterance> utterances = results.empty() ? std::vector<Utterance>() : segmentationOf(results.back());
  const std::string words = joined(spokenWords(utterances, input.words));
  std::printf("Recognised: %s\n", results.empty()   ? "nothing (the page received no segmentation)"
                                  : words.empty()   ? "nothing (no word of the grammar)"
                                                    : words.c_str());
  showSegmentation(utterances, std::set<std::string>(input.words.begin(), input.words.end()));
  output.write(result.flv);
  std::printf("Recording: %s (Speex in FLV), duration %d ms, volume %s (of 100), speech-to-noise %s\n",
              output.path().c_str(), result.audioTimeMs, result.volume.c_str(), speechToNoise(o, result.snr).c_str());
}

void replay(Session& session, LiveView& view, const StopResult& result) {
  const size_t ends = session.count("onreplayend");
  session.call("startReplay");
  if (!session.waitFor([&] { return session.count("onreplayend") > ends; },
                       std::chrono::milliseconds(result.audioTimeMs) + 10s))
    view.line("the replay did not end in time");
  session.call("stopReplay");
}

int run(const Options& o) {
  // Those of killed runs; this run's own are removed as it ends.
  rig::removeAbandonedFolders();
  const PageInput input = pageInput(o);
  checkInstallation(o.pluginFolder);
  OutputFile output(o.output);
  const SoundSource source = soundSource(o);

  // The console log outlasts the session: the decoder talks while it ends too.
  std::unique_ptr<ConsoleLog> console;
  if (!o.console) console = std::make_unique<ConsoleLog>();
  LiveView view(o.logs, o.micCheck);
  Progress progress;
  SessionOptions sessionOptions;
  sessionOptions.pluginFolder = o.pluginFolder;
  sessionOptions.pageHost = o.pageHost;
  Session session(sessionOptions);
  follow(session, view, progress);
  std::printf("Page: %s\n", session.url().c_str());
  openPage(session, o, input, console.get());
  announce(o, source, input);

  bool lost = false;
  const StopResult result = listen(session, view, o, source, progress, &lost);
  report(session, o, input, result, output);
  if (o.replay) replay(session, view, result);
  if (console) std::printf("Decoder messages: %s\n", console->path().c_str());
  return lost ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As Windows gives every process one; the engine reads TEMP itself.
  host::provideTemporaryFolder();
  try {
    const Options options = parseOptions(argc, argv);
    if (options.help) {
      std::fputs(usageText().c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::printf("orvex-host %s\n", ORVEX_VERSION);
      return 0;
    }
    return run(options);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "orvex-host: %s\n(orvex-host --help lists the options)\n", e.what());
    return 2;
  } catch (const input_error& e) {
    std::fprintf(stderr, "orvex-host: %s\n", e.what());
  } catch (const host::ScriptException& e) {
    std::fprintf(stderr, "orvex-host: the plug-in refused: %s\n", refusal(e.what()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvex-host: %s\n", e.what());
  }
  return 1;
}
