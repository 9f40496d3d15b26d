// The host program as its users run it: the embedded default, the live
// view, the recording of any sound at either pace, grammar and dictionary
// files in the page's format, its files in the temporary folder, and the
// clear errors for what a user can get wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "audio_input.h"
#include "heard_words.h"
#include "orvex_version.h"
#include "rig/program.h"
#include "session.h"
#include "support/spoken_audio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

struct Outcome {
  int status = -1;
  std::string out, err;
  std::string all() const { return out + err; }
};

// Runs orvex-host with these arguments, never through a shell; before them
// the settings of `env` (NAME=VALUE, "-C DIR", ...).
Outcome host(const Arguments& arguments, const Arguments& env = {}) {
  Arguments command = {"env"};
  command.insert(command.end(), env.begin(), env.end());
  command.push_back(ORVEX_HOST);
  command.insert(command.end(), arguments.begin(), arguments.end());
  const rig::ProgramRun run = rig::runProgram(command);
  return Outcome{run.status, run.output, run.errors};
}

// "duration 2240 ms" of the recording line, or -1.
int durationOf(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("\\(Speex in FLV\\), duration (\\d+) ms")) ? std::stoi(m[1]) : -1;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HostProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new testsupport::TempFolder();
    // The plug-in logs and prunes in TEMP: a folder of this test's own.
    setenv("TEMP", folder->path.c_str(), 1);
    // Half a second of quiet room noise, the sentence, a second of silence.
    std::vector<short> samples = testsupport::silence(0.5);
    const std::vector<short> speech = rig::readSamples(orvex::spokenSound("open the door").rawFile);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.resize(samples.size() + 16000, 0);
    rig::writeSamples(folder->file("speech.raw"), samples);
    speechSamples = samples.size();
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static std::string file(const std::string& name, const std::string& content) {
    const std::string path = folder->file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string speech() { return folder->file("speech.raw"); }
  static std::string output(const std::string& name) { return folder->file(name); }
  static testsupport::TempFolder* folder;
  static size_t speechSamples;
};
testsupport::TempFolder* HostProgram::folder = nullptr;
size_t HostProgram::speechSamples = 0;

TEST_F(HostProgram, TheEmbeddedDefaultIsRecognisedAndItsRecordingPlays) {
  const std::string recording = output("default.flv");
  // On a machine with a microphone the default listens to it: play the
  // embedded sentence instead.
  Arguments arguments = {"--fast", "--output", recording};
  if (orvex::machineHasMicrophone()) arguments.insert(arguments.end(), {"--say", "please open the big door"});
  const Outcome run = host(arguments);
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_NE(run.out.find("Grammar: please open the door\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nRecognised: please open the door\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Recording: " + recording + " (Speex in FLV), duration "), std::string::npos) << run.out;
  const rig::ProgramRun probe = rig::runProgram({"ffprobe", "-v", "error", "-show_entries",
                                                 "stream=codec_name,sample_rate,channels", "-of",
                                                 "default=noprint_wrappers=1", recording});
  ASSERT_EQ(probe.status, 0) << probe.failure();
  EXPECT_EQ(probe.output, "codec_name=speex\nsample_rate=16000\nchannels=1\n");
}

// The recording holds the sound played and the 0.6 s of silence after it,
// whatever the pace: at least every whole 20 ms frame of them, and at most
// 250 ms more (the blocks the microphone gives in real time until the stop,
// which comes once the recognizer has decoded the last block of the tail).
TEST_F(HostProgram, TheRecordingHoldsTheSoundAndItsTailAtEitherPace) {
  const double expected = (speechSamples + 0.6 * 16000) / 16.0;
  for (const bool fast : {true, false}) {
    const std::string recording = output(fast ? "fast.flv" : "real-time.flv");
    Arguments arguments = {"--input", speech(), "--output", recording, "open", "the", "door"};
    if (fast) arguments.push_back("--fast");
    const Outcome run = host(arguments);
    ASSERT_EQ(run.status, 0) << run.all();
    EXPECT_NE(run.out.find("\nRecognised: open the door\n"), std::string::npos) << run.out;
    const int duration = durationOf(run.out);
    EXPECT_GE(duration, expected - 20) << (fast ? "fast\n" : "real time\n") << run.out;
    EXPECT_LE(duration, expected + 250) << (fast ? "fast\n" : "real time\n") << run.out;
    // ffmpeg decodes it to the duration stated.
    testsupport::TempFolder decoded;
    const rig::ProgramRun ffmpeg = rig::runProgram({"ffmpeg", "-v", "error", "-y", "-i", recording, "-f", "s16le",
                                                    "-ar", "16000", "-ac", "1", decoded.file("out.raw")});
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.failure();
    EXPECT_NEAR(testsupport::readBytes(decoded.file("out.raw")).size() / 32.0, duration, 20.0);
  }
}

// Texts and file names reach espeak-ng and sox as they were given: no shell
// takes them apart, and one that begins with "-" is no option.
TEST_F(HostProgram, ASaidTextReachesTheVoiceUnchanged) {
  const struct {
    std::string text;
    Arguments words;
  } cases[] = {{"don't stop", {"don't", "stop"}}, {"-open the door", {"open", "the", "door"}}};
  for (const auto& c : cases) {
    Arguments arguments = {"--fast", "--say", c.text, "--output", output("said.flv")};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    const Outcome run = host(arguments);
    ASSERT_EQ(run.status, 0) << c.text << "\n" << run.all();
    EXPECT_NE(run.out.find("Playing \"" + c.text + "\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nRecognised: " + orvex::joined(c.words) + "\n"), std::string::npos) << run.out;
  }
  // A WAV file named "-speech.wav" in the working folder.
  const rig::ProgramRun made = rig::runProgram({"sox", "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e",
                                                "signed-integer", speech(), folder->file("-speech.wav")});
  ASSERT_EQ(made.status, 0) << made.failure();
  const Outcome run = host({"--fast", "--input", "-speech.wav", "--output", output("dash.flv"), "open", "the", "door"},
                           {"-C", folder->path});
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_NE(run.out.find("\nRecognised: open the door\n"), std::string::npos) << run.out;
}

TEST_F(HostProgram, SoundOfOtherFormatsIsConvertedOrRefused) {
  // The speech as FLAC, and as raw samples under a name that is not ".raw".
  const std::string flac = folder->file("speech.flac"), pcm = folder->file("speech.pcm");
  const rig::ProgramRun made = rig::runProgram(
      {"sox", "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", speech(), flac});
  ASSERT_EQ(made.status, 0) << made.failure();
  fs::copy_file(speech(), pcm, fs::copy_options::overwrite_existing);
  for (const Arguments& input : {Arguments{"--input", flac}, Arguments{"--input", pcm, "--raw"}}) {
    Arguments arguments = {"--fast", "--output", output("converted.flv"), "open", "the", "door"};
    arguments.insert(arguments.end(), input.begin(), input.end());
    const Outcome run = host(arguments);
    ASSERT_EQ(run.status, 0) << input[1] << "\n" << run.all();
    EXPECT_NE(run.out.find("\nRecognised: open the door\n"), std::string::npos) << input[1] << "\n" << run.out;
  }
  // Raw samples by name only; anything sox does not know is refused.
  const std::string unnamed = folder->file("speech-without-name");
  fs::copy_file(speech(), unnamed, fs::copy_options::overwrite_existing);
  for (const std::string& path : {file("text.flac", "some text\n"), file("text.wav", "some text\n"), unnamed}) {
    const Outcome run = host({"--fast", "--input", path, "--output", output("refused.flv"), "open"});
    EXPECT_EQ(run.status, 1) << path << "\n" << run.all();
    EXPECT_NE(run.err.find("Sound file " + path + ": not a sound that sox can convert (sox ended with status"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("want a .raw name or --raw"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Recognised:"), std::string::npos) << run.out;
  }
}

// The live view is what a page shows: the words heard so far, put together
// from the partial results, rewritten when the decoder revises them.
TEST_F(HostProgram, TheViewShowsTheWordsHeardSoFar) {
  const Outcome run = host({"--fast", "--input", speech(), "--output", output("view.flv"), "open", "the", "door"});
  ASSERT_EQ(run.status, 0) << run.all();
  std::vector<std::string> heard;
  for (const std::string& line : linesOf(run.out))
    if (line.rfind("  heard: ", 0) == 0) heard.push_back(line.substr(9));
  ASSERT_FALSE(heard.empty()) << run.out;
  // Each line is a change, from the first word on; the last holds all.
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].rfind("open", 0), 0u) << heard[i] << "\n" << run.out;
    if (i > 0) {
      EXPECT_NE(heard[i], heard[i - 1]) << run.out;
    }
  }
  EXPECT_EQ(heard.back(), "open the door") << run.out;
  EXPECT_LT(run.out.find("  heard: open the door\n"), run.out.find("\nRecognised: open the door\n")) << run.out;

  // Nothing heard is said in words.
  const std::string quiet = folder->file("quiet.raw");
  rig::writeSamples(quiet, testsupport::silence(1.0));
  const Outcome silent = host({"--fast", "--input", quiet, "--output", output("quiet.flv"), "open", "the", "door"});
  ASSERT_EQ(silent.status, 0) << silent.all();
  EXPECT_NE(silent.out.find("\nRecognised: nothing (no word of the grammar)\n"), std::string::npos) << silent.out;
}

// On a terminal the words and the level are one line, rewritten in place,
// and the words heard stay when listening ends.
TEST_F(HostProgram, OnATerminalTheViewIsOneLineRewrittenInPlace) {
  const std::vector<std::string> arguments = {
      ORVEX_HOST, "--fast", "--input", speech(), "--output", output("terminal.flv"), "open", "the", "door"};
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("\r\033[K  level ["), std::string::npos) << out;
  EXPECT_NE(out.find("] heard: open the door"), std::string::npos) << out;
  // The terminal turns "\n" into "\r\n".
  EXPECT_NE(out.find("\r\033[K  heard: open the door\r\nRecognised: open the door\r\n"), std::string::npos) << out;
}

TEST(HeardWords, ArePutTogetherFromThePartialResults) {
  const struct {
    std::vector<std::string> results;
    std::string words;
    int changes;
  } cases[] = {
      {{"", "", "please", "please", "open", "open", "the"}, "please open the", 3},
      // Words that became stable at once, and a result naming them again.
      {{"please open", "open", "the door"}, "please open the door", 2},
      // A revision: the decoder takes a word back ("") and names the new last word.
      {{"please", "open", "the", "please", "please", "", "the", "door"}, "please open the door", 6},
      // The decoder starts over with a word it had not named.
      {{"open", "the", "", "close"}, "close", 3},
      // Taken back to its first word.
      {{"open", "the", "door", "", "open"}, "open", 4},
      {{"", ""}, "", 0},
  };
  for (const auto& c : cases) {
    orvex::HeardWords heard;
    int changes = 0;
    for (const std::string& r : c.results) changes += heard.take(r);
    EXPECT_EQ(heard.text(), c.words) << ::testing::PrintToString(c.results);
    EXPECT_EQ(changes, c.changes) << ::testing::PrintToString(c.results);
  }
}

TEST_F(HostProgram, TheMicrophoneCheckMeasuresSpeechToNoise) {
  // Quiet speech in quiet room noise: the check turns the volume up.
  std::vector<short> samples = rig::readSamples(speech());
  for (short& s : samples) s = static_cast<short>(s / 10);
  const std::string quiet = folder->file("quiet-speech.raw");
  rig::writeSamples(quiet, samples);
  const Outcome checked =
      host({"--fast", "--mic-check", "--input", quiet, "--output", output("checked.flv"), "open", "the", "door"});
  ASSERT_EQ(checked.status, 0) << checked.all();
  EXPECT_NE(checked.out.find("  microphone check: the input volume goes from 75 to 85 (of 100)\n"), std::string::npos)
      << checked.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(checked.out, m, std::regex("volume 85 \\(of 100\\), speech-to-noise (-?[0-9.]+) dB\n")))
      << checked.out;
  EXPECT_NE(std::stod(m[1]), 10000.0);

  // Without the check: nothing measured, no volume advice.
  const Outcome plain = host({"--fast", "--input", speech(), "--output", output("plain.flv"), "open", "the", "door"});
  ASSERT_EQ(plain.status, 0) << plain.all();
  EXPECT_NE(plain.out.find("volume 75 (of 100), speech-to-noise not measured (--mic-check measures it)\n"),
            std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("microphone check"), std::string::npos) << plain.out;
}

TEST_F(HostProgram, OptionsTakeTheirValueEitherWayAndTheHelpGivesEveryDefault) {
  const Outcome version = host({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orvex-host " ORVEX_VERSION "\n");

  const Outcome help = host({"--help"});
  ASSERT_EQ(help.status, 0);
  // Each option's text runs to the next option; all but --help and --version name a default.
  const std::vector<std::string> lines = linesOf(help.out);
  std::vector<std::pair<std::string, std::string>> options;
  for (const std::string& line : lines) {
    if (line.rfind("  --", 0) == 0)
      options.emplace_back(line.substr(2, line.find(' ', 2) - 2), line);
    else if (!options.empty() && line.rfind("        ", 0) == 0)
      options.back().second += "\n" + line;
    else if (!options.empty())
      options.emplace_back("", "");  // a heading ends the option before it
  }
  std::vector<std::string> names;
  for (const auto& o : options) {
    if (o.first.empty()) continue;
    names.push_back(o.first);
    if (o.first != "--help" && o.first != "--version") {
      EXPECT_NE(o.second.find("(default: "), std::string::npos) << o.second;
    }
  }
  for (const char* name : {"--input", "--raw", "--say", "--voice", "--microphone", "--seconds", "--fast",
                           "--mic-check", "--grammar", "--dictionary", "--pronunciations", "--all-pronunciations",
                           "--sensitivity", "--output", "--replay", "--logs", "--file-logs", "--console",
                           "--plugin-folder", "--page-host", "--help", "--version"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << help.out;
  EXPECT_NE(help.out.find("raw recordings of the voice"), std::string::npos) << help.out;

  const std::string recording = output("equals.flv");
  const Outcome equals = host({"--fast", "--input=" + speech(), "--output=" + recording, "--sensitivity=50", "open",
                           "the", "door"});
  ASSERT_EQ(equals.status, 0) << equals.all();
  EXPECT_NE(equals.out.find("Recording: " + recording + " "), std::string::npos) << equals.out;
  EXPECT_TRUE(fs::file_size(recording) > 0);

  // A device takes the recording as it comes.
  const Outcome discarded = host({"--fast", "--input", speech(), "--output=/dev/null", "open", "the", "door"});
  EXPECT_EQ(discarded.status, 0) << discarded.all();
}

// With TEMP empty the engine would take its Windows default, a relative
// path here, and write nothing: the host gives it the temporary folder.
TEST_F(HostProgram, FileLogsWithAnEmptyTempGoToTheTemporaryFolder) {
  testsupport::TempFolder temporary, working;
  const Outcome run = host({"--fast", "--file-logs", "--input", speech(), "--output", output("logs.flv"), "open"},
                       {"-C", working.path, "TEMP=", "TMPDIR=" + temporary.path});
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_NE(run.out.find("The engine writes its log and the raw recording of the voice into " + temporary.path + "\n"),
            std::string::npos)
      << run.out;
  bool log = false, raw = false;
  for (const fs::directory_entry& e : fs::directory_iterator(temporary.path)) {
    const std::string name = e.path().filename().string();
    log = log || (name.rfind("varlo_", 0) == 0 && fs::file_size(e.path()) > 0);
    raw = raw || (name.rfind("varlo-", 0) == 0 && e.path().extension() == ".raw" && fs::file_size(e.path()) > 0);
  }
  EXPECT_TRUE(log) << "no log file in " << temporary.path;
  EXPECT_TRUE(raw) << "no raw recording in " << temporary.path;
  EXPECT_TRUE(fs::is_empty(working.path)) << "something was written into the working folder";
}

// Another user of a shared temporary folder plants a link where a fixed
// name would be: the decoder's messages go to a fresh file all the same.
TEST_F(HostProgram, TheDecoderMessagesGoToAFileOfTheRunsOwn) {
  testsupport::TempFolder temporary;
  const std::string victim = file("victim.txt", "precious\n");
  fs::create_symlink(victim, temporary.file("orvex-host-console.log"));
  const Outcome run = host({"--fast", "--input", speech(), "--output", output("console.flv"), "open"},
                       {"TEMP=" + temporary.path});
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_EQ(testsupport::readBytes(victim), std::vector<unsigned char>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'}));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("\nDecoder messages: (" + temporary.path +
                                                       "/orvex-host-console-[A-Za-z0-9]{6}\\.log)\n")))
      << run.out;
  struct stat st;
  ASSERT_EQ(lstat(m[1].str().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<unsigned char> messages = testsupport::readBytes(m[1]);
  EXPECT_NE(std::string(messages.begin(), messages.end()).find("INFO: "), std::string::npos);
}

// A full disk (here: no file may grow, RLIMIT_FSIZE) is a clear error, not
// an abort in the audio library or a word about espeak-ng.
TEST_F(HostProgram, AFullTemporaryFolderIsAClearError) {
  testsupport::TempFolder temporary;
  // Writing past the limit fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  for (const Arguments& input : {Arguments{"--input", speech()}, Arguments{"--say", "open"}}) {
    Arguments arguments = {"prlimit", "--fsize=0", ORVEX_HOST, "--fast", "--output", output("full.flv"), "open"};
    arguments.insert(arguments.end(), input.begin(), input.end());
    const rig::ProgramRun run = rig::runProgram([&] {
      Arguments command = {"env", "TMPDIR=" + temporary.path};
      command.insert(command.end(), arguments.begin(), arguments.end());
      return command;
    }());
    EXPECT_EQ(run.status, 1) << input[0] << "\n" << run.output << run.errors;
    EXPECT_NE(run.errors.find("orvex-host: The virtual microphone cannot be set up: rig: cannot write "),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("File too large"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("cannot speak"), std::string::npos) << run.errors;
  }
  signal(SIGXFSZ, SIG_DFL);
  // Nothing of the failed runs is left.
  EXPECT_TRUE(fs::is_empty(temporary.path));
}

TEST_F(HostProgram, AKilledRunsFoldersAreRemovedByTheNextRun) {
  testsupport::TempFolder temporary;
  // A long sound in real time: the run is killed while it plays.
  const std::string longSound = folder->file("long.raw");
  rig::writeSamples(longSound, testsupport::silence(30.0));
  const std::vector<std::string> arguments = {"env",    "TMPDIR=" + temporary.path, ORVEX_HOST, "--input",
                                              longSound, "--output", output("killed.flv"), "open"};
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "env", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(temporary.path))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Its rig and its sounds are there once it plays (the rig's owner file is written first).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto playing = [&] {
    size_t rigs = 0, sounds = 0;
    for (const std::string& name : leftovers()) {
      rigs += name.rfind("varlo-rig-", 0) == 0 && fs::exists(temporary.file(name) + "/asound.conf");
      sounds += name.rfind("varlo-sounds-", 0) == 0 && !fs::is_empty(temporary.file(name));
    }
    return rigs == 1 && sounds == 1;
  };
  while (!playing() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(playing()) << ::testing::PrintToString(leftovers());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(leftovers().size(), 2u) << ::testing::PrintToString(leftovers());
  // A folder of a process that is still there stays: this test's own.
  const std::string live = temporary.file("varlo-rig-live");
  fs::create_directory(live);
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  std::ofstream(live + "/owner") << getpid() << " " << field << "\n";

  const Outcome next = host({"--fast", "--input", speech(), "--output", output("next.flv"), "open"},
                        {"TMPDIR=" + temporary.path});
  ASSERT_EQ(next.status, 0) << next.all();
  EXPECT_EQ(leftovers(), std::vector<std::string>{"varlo-rig-live"});
}

TEST_F(HostProgram, GrammarAndDictionaryComeFromPageJSONFiles) {
  const std::string grammar = file("grammar.json", R"({"start": 0, "end": 3, "transitions": [
      {"word": "open", "from": 0, "to": 1}, {"word": "the", "from": 1, "to": 2, "glue": false},
      {"word": "door", "from": 2, "to": 3}]})");
  // "door" from the file; "open" and "the" from the model's dictionary.
  const std::string dictionary = file("dictionary.json", R"([{"w": "door", "p": "D AO R"}])");
  const Outcome run = host({"--fast", "--say", "open the door", "--grammar", grammar, "--dictionary", dictionary,
                        "--output", output("files.flv")});
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_NE(run.out.find("\nRecognised: open the door\n"), std::string::npos) << run.out;
}

// The decoder's own marks are "_" (garbage twins, compounds) and "+"
// (fillers); a page's words may hold them too.
TEST_F(HostProgram, PageWordsWithUnderscoresAndPlusesAreRecognised) {
  const std::string grammar = file("marks-grammar.json", R"({"start": 0, "end": 4, "transitions": [
      {"word": "please", "from": 0, "to": 1}, {"word": "o_pen", "from": 1, "to": 2},
      {"word": "the", "from": 2, "to": 3}, {"word": "door+", "from": 3, "to": 4}]})");
  const std::string dictionary =
      file("marks.json", R"([{"w": "o_pen", "p": "OW P AH N"}, {"w": "door+", "p": "D AO R"}])");
  const Outcome run = host({"--fast", "--say", "please open the door", "--grammar", grammar, "--dictionary",
                            dictionary, "--output", output("marks.flv")});
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_NE(run.out.find("\nRecognised: please o_pen the door+\n"), std::string::npos) << run.out;
  // In the segmentation as themselves, not as garbage twins.
  EXPECT_NE(run.out.find(" o_pen "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" door+ "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[garbage twin of"), std::string::npos) << run.out;
}

TEST_F(HostProgram, MistakesAreNamedClearlyBeforeListening) {
  // Installation folders with the library and all but one of the model's
  // pieces: no acoustic model, a folder for init.dic, a broken init.fsg.
  const fs::path plugin = ORVEX_PLUGIN_FOLDER;
  auto installation = [&](const std::string& name) {
    const fs::path folderPath = fs::path(folder->path) / name;
    fs::create_directories(folderPath / "resources/lm/init");
    fs::create_symlink(plugin / ORVEX_PLUGIN_FILE_NAME, folderPath / ORVEX_PLUGIN_FILE_NAME);
    return folderPath;
  };
  const fs::path noModel = installation("no-model");
  for (const char* f : {"init.dic", "init.fsg"})
    fs::create_symlink(plugin / "resources/lm/init" / f, noModel / "resources/lm/init" / f);
  const fs::path folderDictionary = installation("folder-dictionary"), brokenGrammar = installation("broken-grammar");
  for (const fs::path& p : {folderDictionary, brokenGrammar})
    fs::create_directory_symlink(plugin / "resources/am", p / "resources/am");
  fs::create_directory(folderDictionary / "resources/lm/init/init.dic");
  fs::create_symlink(plugin / "resources/lm/init/init.fsg", folderDictionary / "resources/lm/init/init.fsg");
  fs::create_symlink(plugin / "resources/lm/init/init.dic", brokenGrammar / "resources/lm/init/init.dic");
  file("broken-grammar/resources/lm/init/init.fsg", "this is no grammar\n");
  // A file larger than the limit, without taking the room.
  const std::string large = folder->file("large.json");
  fs::resize_file(file("large.json", ""), (64u << 20) + 1);
  const std::string deep = file("deep.json", std::string(5000, '[') + std::string(5000, ']'));

  const struct {
    Arguments arguments;
    int status;
    std::string says;
  } cases[] = {
      {{"please", "xyzzyqq", "open"}, 1, "Unknown word \"xyzzyqq\": not in " ORVEX_PRONUNCIATIONS},
      {{"--grammar", file("broken.json", "{\"start\": 0,")}, 1, "broken.json: not JSON"},
      {{"--grammar", deep}, 1, "Grammar file " + deep + ": not JSON: "},
      {{"--grammar", file("noend.json", R"({"start": 0, "transitions": [{"word": "open", "from": 0, "to": 1}]})")},
       1, "noend.json: no \"end\" state"},
      {{"--grammar",
        file("badfrom.json", R"({"start": 0, "end": 1, "transitions": [{"word": "open", "from": "a", "to": 1}]})")},
       1, "badfrom.json: transitions[0].from is not a whole number"},
      // What the engine would refuse with its diagnostic only.
      {{"--grammar", file("dead-end.json", R"({"start": 0, "end": 3, "transitions": [
          {"word": "open", "from": 0, "to": 1}, {"word": "door", "from": 1, "to": 2}]})")},
       1, "dead-end.json: transitions[1] reaches state 2, which no transition leaves and which is not the end state"},
      {{"--grammar", file("orphan.json", R"({"start": 0, "end": 2, "transitions": [
          {"word": "open", "from": 0, "to": 2}, {"word": "door", "from": 1, "to": 2}]})")},
       1, "orphan.json: transitions[1] leaves state 1, which no transition reaches and which is not the start state"},
      {{"--grammar", file("beyond.json", R"({"start": 0, "end": 1, "transitions": [
          {"word": "open", "from": 0, "to": 1}, {"word": "door", "from": 1, "to": 7}]})")},
       1, "beyond.json: transitions[1]: state 7 is not within 0 and the end state 1"},
      {{"--grammar", file("nul.json", R"({"start": 0, "end": 1, "transitions": [{"word": "do\u0000or", "from": 0, "to": 1}]})")},
       1, "nul.json: transitions[0].word holds a NUL character"},
      {{"--dictionary", file("nulp.json", R"([{"w": "door", "p": "D AO\u0000 R"}])"), "door"}, 1,
       "nulp.json: entry 0.p holds a NUL character"},
      {{"--grammar", folder->file("absent.json")}, 1, "absent.json: cannot be read: No such file or directory"},
      {{"--grammar", folder->path}, 1, "Grammar file " + folder->path + ": is a folder"},
      {{"--grammar", "/dev/zero"}, 1, "Grammar file /dev/zero: is larger than 64 MiB"},
      {{"--dictionary", large, "open"}, 1, "large.json: is larger than 64 MiB"},
      {{"--dictionary", file("nop.json", R"([{"w": "open", "p": "OW P AH N"}, {"w": "door"}])"), "open", "door"}, 1,
       "nop.json: entry 1 has no \"p\""},
      {{"--pronunciations", "/nonexistent/cmudict.dict", "open"}, 1, "/nonexistent/cmudict.dict: cannot be read"},
      {{"--plugin-folder", noModel.string(), "open"}, 1, "lacks the acoustic model"},
      {{"--plugin-folder", folderDictionary.string(), "open"}, 1,
       "the initial dictionary (resources/lm/init/init.dic) cannot be read: Is a directory"},
      {{"--plugin-folder", brokenGrammar.string(), "--fast", "--input", speech(), "open"}, 1,
       "The decoder failed to start (\"oninit\" 3) with the models in " + brokenGrammar.string() +
           "/resources (am/tovk2.cd_semi_8000, lm/init/init.dic, lm/init/init.fsg)\n  ERROR: \"fsg_model.c\""},
      {{"--input", file("odd.raw", "abc"), "open"}, 1, "odd.raw: not 16-bit samples"},
      {{"--input", file("empty.raw", ""), "open"}, 1, "empty.raw: holds no sound"},
      {{"--input", folder->path, "open"}, 1, "Sound file " + folder->path + ": is a folder"},
      {{"--output", "/nonexistent/recording.flv", "--fast", "--input", speech(), "open"}, 1,
       "Cannot write the recording to /nonexistent/recording.flv: No such file or directory"},
      {{"--output", folder->path, "--fast", "--input", speech(), "open"}, 1,
       "Cannot write the recording to " + folder->path + ": Is a directory"},
      {{"--sensitivity", "200", "open"}, 2, "--sensitivity wants a whole number from 0 to 100"},
      {{"--sensitivity", "", "open"}, 2, "--sensitivity wants a value, not an empty text"},
      {{"--sensitivity=", "open"}, 2, "--sensitivity wants a value, not an empty text"},
      {{"--sensitivity", "5x", "open"}, 2, "--sensitivity wants a whole number from 0 to 100"},
      {{"--seconds"}, 2, "--seconds wants a value"},
      {{"--fast=yes", "open"}, 2, "option --fast takes no value"},
      {{"--loud", "open"}, 2, "unknown option --loud"},
      {{"--raw", "open"}, 2, "--raw is about the --input file"},
      {{"--say", "hello", "--input", "x.raw"}, 2, "give one of --input, --say and --microphone"},
      {{"--grammar", file("g.json", "{}"), "open"}, 2, "give either WORDs or --grammar, not both"},
  };
  for (const auto& c : cases) {
    // In a folder of the test's own: the default recording would go there.
    const Outcome run = host(c.arguments, {"-C", folder->path});
    const std::string shown = ::testing::PrintToString(c.arguments) + "\n" + run.all();
    EXPECT_EQ(run.status, c.status) << shown;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << shown;
    EXPECT_EQ(run.out.find("Recognised:"), std::string::npos) << shown;
  }
  // The recording's file is made only by a run that writes it.
  EXPECT_FALSE(fs::exists(folder->file("orvex-recording.flv")));
}

TEST_F(HostProgram, AMachineWithoutAMicrophoneSaysSo) {
  if (orvex::machineHasMicrophone()) GTEST_SKIP() << "this machine has a microphone";
  const Outcome run = host({"--microphone", "open"});
  EXPECT_EQ(run.status, 1) << run.all();
  EXPECT_NE(run.err.find("No microphone: this machine has no sound card with a capture device"), std::string::npos)
      << run.err;
}

}  // namespace
