/*
 * Turns the command line into an Options value and prints the help text, both from one table of
 * rows. parseOptions fills in the defaults, hands the rows to getopt_long as long options, and
 * maps a returned code back to its row by position, whose Id picks the field to set. What is left
 * over in argv becomes the grammar's words. Conflicting combinations are refused after the scan,
 * when the order in which the options were given no longer matters. Mistakes leave as usage_error,
 * so a returned Options has passed the checks.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <sstream>

#include "installation.h"
#include "orvex_version.h"
#include "page_objects.h"

namespace orvex {

namespace {

// Shared by the table and parseOptions, so that the default the help text names is the one that
// applies.
const char* const defaultOutput = "orvex-recording.flv";
const char* const defaultPageHost = "www.quillane.example";
const char* const defaultVoice = "en-us";

// Ties a table row to its case in parseOptions. The order here is free, because getopt_long is
// given the row's position and not this value.
enum class Id {
  input, raw, say, voice, microphone, seconds, fast, micCheck, grammar, dictionary, pronunciations,
  allPronunciations, sensitivity, output, replay, logs, fileLogs, console, pluginFolder, pageHost, help, version
};

// One option. byDefault is a string of its own because some defaults are joined at run time; left
// empty, as for --help, it keeps the "(default: ...)" line out of the help text.
struct Entry {
  Id id;
  const char* name;
  const char* value;  // the argument's name; null for a switch
  const char* help;   // lines after the first are indented
  std::string byDefault;
};

// Indexed by the number in front of a table row, 0 to 4; a row with a new number needs a heading
// here too.
const char* const heading[] = {"Input:", "Grammar and dictionary:", "Output:", "Installation and page:", "This text:"};

// The table the parser and the help text are made from; the heading index
// before each group.
std::vector<std::pair<int, Entry>> table() {
  // Rows of one group must stay together, since usageText prints a heading whenever the number
  // changes. The default texts are for the reader alone: the values that apply are set in
  // parseOptions and in Options, so a change such as that of the 5 seconds has to be made in both
  // places.
  return {
      {0, {Id::input, "input", "FILE",
           "play a sound file through the virtual microphone: raw samples\n"
           "(signed 16-bit little-endian, 16 kHz, mono) from a .raw name, any\n"
           "other format that sox knows (WAV, FLAC, ...) converted",
           "none"}},
      {0, {Id::raw, "raw", nullptr, "take the --input file as raw samples whatever its name", "off"}},
      {0, {Id::say, "say", "TEXT", "play TEXT spoken by espeak-ng through the virtual microphone", "none"}},
      {0, {Id::voice, "voice", "NAME", "the espeak-ng voice of --say and of the embedded sentence",
           std::string(defaultVoice) + ", the accent of the acoustic model"}},
      {0, {Id::microphone, "microphone", nullptr, "listen to the machine's default microphone",
           "on when no other input is given and the machine has a microphone"}},
      {0, {Id::seconds, "seconds", "N", "how long to listen to the microphone, 1 to 160", "5"}},
      {0, {Id::fast, "fast", nullptr,
           "give the sound to the plug-in as fast as it takes it (then\n"
           "silence in real time); the recording is the same",
           "off: real time, as a microphone"}},
      {0, {Id::micCheck, "mic-check", nullptr,
           "start as the page's microphone check: the speech-to-noise\n"
           "estimate is computed and the volume advice is shown",
           "off: not measured"}},
      {1, {Id::grammar, "grammar", "FILE",
           "the grammar as the page's JSON object: {\"start\", \"end\",\n"
           "\"transitions\": [{\"word\", \"from\", \"to\", \"glue\"}, ...]}",
           "the WORDs given, else \"please open the door\""}},
      {1, {Id::dictionary, "dictionary", "FILE",
           "pronunciations as the page's JSON list: [{\"w\", \"p\"}, ...];\n"
           "words it lacks are looked up in --pronunciations",
           "none"}},
      {1, {Id::pronunciations, "pronunciations", "FILE", "the model's pronunciation dictionary",
           ORVEX_PRONUNCIATIONS}},
      {1, {Id::allPronunciations, "all-pronunciations", nullptr,
           "give every pronunciation the file has for a word, not only its first", "off"}},
      {1, {Id::sensitivity, "sensitivity", "N", "the garbage model's sensitivity, 0 to 100",
           "the plug-in's, 50"}},
      {2, {Id::output, "output", "FILE", "the recording, Speex in FLV (checked before listening)", defaultOutput}},
      {2, {Id::replay, "replay", nullptr, "play the recording back afterwards", "off"}},
      {2, {Id::logs, "logs", nullptr, "show the plug-in's log lines (\"ontvlog\")", "off"}},
      {2, {Id::fileLogs, "file-logs", nullptr,
           "have the engine write its log file (varlo_*) into the temporary\n"
           "folder; it also keeps the raw recordings of the voice there\n"
           "(varlo-*.raw)",
           "off"}},
      {2, {Id::console, "console", nullptr,
           "leave the decoder's messages on standard error instead of a\n"
           "file of this run's own in the temporary folder",
           "off: the file is named at the end"}},
      {3, {Id::pluginFolder, "plugin-folder", "DIR",
           "the folder with " ORVEX_PLUGIN_FILE_NAME " and its resources",
           std::string(ORVEX_PLUGIN_FOLDER_FROM_PROGRAM) + " from this program's folder"}},
      {3, {Id::pageHost, "page-host", "NAME", "the host name of the page", defaultPageHost}},
      {4, {Id::help, "help", nullptr, "this text (also -h)", ""}},
      {4, {Id::version, "version", nullptr, "the version", ""}},
  };
}

// Takes decimal digits with an optional minus sign and nothing else, whatever the locale. For 1 to
// 160, "160" passes, "161" is out of range, "5s" and "2.5" leave characters unread, and a number
// too large for int comes back as an error code; all of the refused ones get the same message.
int number(const std::string& option, const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto read = std::from_chars(text.data(), end, value);
  if (text.empty() || read.ec != std::errc() || read.ptr != end || value < low || value > high)
    throw usage_error("--" + option + " wants a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high));
  return value;
}

}  // namespace

// Lays out the rows in two columns, the option on the left and its help, line by line, on the
// right.
std::string usageText() {
  std::ostringstream out;
  out << "Usage: orvex-host [options] [WORD...]\n"
         "\n"
         "Opens a page with the recognition plug-in, gives it a grammar (the WORDs\n"
         "in this order, or --grammar) and a dictionary, listens, shows what the\n"
         "page receives and writes the recording. Without an input option it\n"
         "listens to the machine's default microphone, or, on a machine without one,\n"
         "plays the embedded sentence \"please open the big door\" (espeak-ng)\n"
         "through the virtual microphone with the grammar \"please open the door\".\n"
         "Options take their value as --option VALUE or --option=VALUE.\n";
  // No row has this number, so the first row prints its heading too.
  int group = -1;
  for (const auto& row : table()) {
    const Entry& e = row.second;
    // The assignment inside the index picks the heading and remembers the group in one go.
    if (row.first != group) out << "\n" << heading[group = row.first] << "\n";
    std::string left = std::string("  --") + e.name + (e.value ? std::string(" ") + e.value : "");
    const size_t column = 24;
    // "  --raw" has 7 characters and gets 17 spaces; "  --pronunciations FILE" has 23 and gets
    // one. A left side of 24 or more would stand on a line of its own, with the help starting
    // below it.
    left += left.size() < column ? std::string(column - left.size(), ' ') : "\n" + std::string(column, ' ');
    std::string help = e.help;
    if (!e.byDefault.empty()) help += "\n(default: " + e.byDefault + ")";
    // The last line has no newline after it: next is then set to the size, at becomes size + 1 and
    // the loop ends.
    for (size_t at = 0, next; at <= help.size(); at = next + 1) {
      next = help.find('\n', at);
      if (next == std::string::npos) next = help.size();
      out << (at == 0 ? left : std::string(column, ' ')) << help.substr(at, next - at) << "\n";
    }
  }
  return out.str();
}

// getopt_long moves the plain words behind the options, so WORDs may stand between options unless
// POSIXLY_CORRECT is set. An option given twice keeps its last value.
Options parseOptions(int argc, char** argv) {
  Options o;
  o.output = defaultOutput;
  o.pronunciations = ORVEX_PRONUNCIATIONS;
  o.pageHost = defaultPageHost;
  o.voice = defaultVoice;
  const std::vector<std::pair<int, Entry>> entries = table();
  std::vector<option> longOptions;
  // Codes start at 256, above any single character, so a row cannot be mistaken for 'h', ':' or
  // '?'. Row 0 (--input) gets 256, row 5 (--seconds) gets 261.
  for (size_t i = 0; i < entries.size(); ++i)
    longOptions.push_back({entries[i].second.name, entries[i].second.value ? required_argument : no_argument,
                           nullptr, static_cast<int>(i) + 256});
  // getopt_long finds the end of the list by this all-zero element.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;  // the messages are ours
  optind = 0;  // a fresh scan (GNU)
  for (;;) {
    // The leading colon has a missing value reported as ':' instead of '?', which lets the two
    // mistakes have different messages. Unambiguous beginnings are accepted as well: --sens means
    // --sensitivity, while --mic fits two options and ends up under '?'.
    const int c = getopt_long(argc, argv, ":h", longOptions.data(), nullptr);
    if (c == -1) break;
    if (c == 'h') {
      o.help = true;
      continue;
    }
    if (c == ':') {
      // optopt holds the code of the option that lacks its value: a final --input gives 256, hence
      // row 0.
      const int i = optopt - 256;
      throw usage_error(std::string("--") + (i >= 0 ? entries[static_cast<size_t>(i)].second.name : "?") +
                        " wants a value");
    }
    if (c == '?') {
      const std::string given = argv[optind - 1];
      // For an unknown short option optopt is its character; for an unknown long one it is 0, and
      // the text is taken from argv instead.
      if (optopt != 0 && optopt < 256) throw usage_error("unknown option -" + std::string(1, static_cast<char>(optopt)));
      // A switch given a value (--fast=yes) also lands here.
      const size_t equals = given.find('=');
      throw usage_error((equals != std::string::npos ? "option " + given.substr(0, equals) + " takes no value"
                                                     : "unknown option " + given));
    }
    const Entry& e = entries[static_cast<size_t>(c - 256)].second;
    // optarg is null for a switch, and a std::string must not be made from a null pointer.
    const std::string value = optarg ? optarg : "";
    // An empty value would read as the option not given (or as 0).
    if (e.value && value.empty()) throw usage_error(std::string("--") + e.name + " wants a value, not an empty text");
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new Id without a case.
    switch (e.id) {
      case Id::input: o.input = value; break;
      case Id::raw: o.raw = true; break;
      case Id::say: o.say = value; break;
      case Id::voice: o.voice = value; break;
      case Id::microphone: o.microphone = true; break;
      case Id::seconds: o.seconds = number(e.name, value, 1, 160); break;
      case Id::fast: o.fast = true; break;
      case Id::micCheck: o.micCheck = true; break;
      case Id::grammar: o.grammarFile = value; break;
      case Id::dictionary: o.dictionaryFile = value; break;
      case Id::pronunciations: o.pronunciations = value; break;
      case Id::allPronunciations: o.allPronunciations = true; break;
      // Without the option the field stays unset, which differs from an explicit 0.
      case Id::sensitivity: o.sensitivity = number(e.name, value, 0, 100); break;
      case Id::output: o.output = value; break;
      case Id::replay: o.replay = true; break;
      case Id::logs: o.logs = true; break;
      case Id::fileLogs: o.fileLogs = true; break;
      case Id::console: o.console = true; break;
      case Id::pluginFolder: o.pluginFolder = value; break;
      case Id::pageHost: o.pageHost = value; break;
      case Id::help: o.help = true; break;
      case Id::version: o.version = true; break;
    }
  }
  // Asking for help or the version skips the checks below and the search for the plug-in folder,
  // so --help works beside an otherwise incomplete command line.
  if (o.help || o.version) return o;
  for (int i = optind; i < argc; ++i) {
    // "Door!" becomes "door"; "..." has nothing left and is refused, with the message quoting it
    // as typed.
    const std::string word = commandLineWord(argv[i]);
    if (word.empty()) throw usage_error("\"" + std::string(argv[i]) + "\" is no word");
    o.words.push_back(word);
  }
  // Each comparison counts as 0 or 1, so the sum is the number of inputs chosen. None at all is
  // allowed. Empty values were refused above, so a non-empty text means the option was given.
  if ((!o.input.empty()) + (!o.say.empty()) + o.microphone > 1)
    throw usage_error("give one of --input, --say and --microphone");
  if (o.raw && o.input.empty()) throw usage_error("--raw is about the --input file: give one");
  if (!o.grammarFile.empty() && !o.words.empty()) throw usage_error("give either WORDs or --grammar, not both");
  // Looked up last, and not at all when the folder was given.
  if (o.pluginFolder.empty()) o.pluginFolder = installedPluginFolder();
  return o;
}

}  // namespace orvex
