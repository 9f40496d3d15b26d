// The host program as its users run it: the embedded default, grammar and
// dictionary files in the page's format, and the clear errors for what a
// user can get wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio_input.h"
#include "support/spoken_audio.h"

namespace {

namespace fs = std::filesystem;
using testsupport::runCommand;

class HostProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new testsupport::TempFolder();
    // The plug-in logs and prunes in TEMP: a folder of this test's own.
    setenv("TEMP", folder->path.c_str(), 1);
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
  // Runs orvex-host; its output (standard output and error) and exit status.
  static std::string run(const std::string& arguments, int* status) {
    return runCommand("'" ORVEX_HOST "' " + arguments + " 2>&1", status);
  }
  static testsupport::TempFolder* folder;
};
testsupport::TempFolder* HostProgram::folder = nullptr;

TEST_F(HostProgram, TheEmbeddedDefaultIsRecognisedAndItsRecordingPlays) {
  const std::string recording = folder->file("default.flv");
  // On a machine with a microphone the default listens to it: play the
  // embedded sentence instead.
  const std::string input = orvex::machineHasMicrophone() ? "--say 'please open the big door' " : "";
  int status = -1;
  const std::string out = run(input + "--fast --output '" + recording + "'", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Grammar: please open the door\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Recognised: please open the door\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Recording: " + recording + " (Speex in FLV), duration "), std::string::npos) << out;
  const std::string probe = runCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
      "-of default=noprint_wrappers=1 '" +
          recording + "'",
      &status);
  ASSERT_EQ(status, 0) << probe;
  EXPECT_EQ(probe, "codec_name=speex\nsample_rate=16000\nchannels=1\n");
}

TEST_F(HostProgram, GrammarAndDictionaryComeFromPageJSONFiles) {
  const std::string grammar = file("grammar.json", R"({"start": 0, "end": 3, "transitions": [
      {"word": "open", "from": 0, "to": 1}, {"word": "the", "from": 1, "to": 2, "glue": false},
      {"word": "door", "from": 2, "to": 3}]})");
  // "door" from the file; "open" and "the" from the model's dictionary.
  const std::string dictionary = file("dictionary.json", R"([{"w": "door", "p": "D AO R"}])");
  int status = -1;
  const std::string out = run("--fast --say 'open the door' --grammar '" + grammar + "' --dictionary '" + dictionary +
                                  "' --output '" + folder->file("files.flv") + "'",
                              &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Recognised: open the door\n"), std::string::npos) << out;
}

TEST_F(HostProgram, MistakesAreNamedClearly) {
  // An installation folder with the library and grammars but no acoustic model.
  const fs::path partial = fs::path(folder->path) / "partial";
  fs::create_directories(partial / "resources/lm");
  fs::create_symlink(fs::path(ORVEX_PLUGIN_FOLDER) / "npOrvex2_2.3.1.1.so", partial / "npOrvex2_2.3.1.1.so");
  fs::create_directory_symlink(fs::path(ORVEX_PLUGIN_FOLDER) / "resources/lm/init", partial / "resources/lm/init");
  const struct {
    std::string arguments;
    int status;
    std::string says;
  } cases[] = {
      {"please xyzzyqq open", 1, "Unknown word \"xyzzyqq\": not in " ORVEX_PRONUNCIATIONS},
      {"--grammar '" + file("broken.json", "{\"start\": 0,") + "'", 1, "broken.json: not JSON"},
      {"--grammar '" + file("noend.json", R"({"start": 0, "transitions": [{"word": "open", "from": 0, "to": 1}]})") +
           "'",
       1, "noend.json: no \"end\" state"},
      {"--grammar '" +
           file("badfrom.json", R"({"start": 0, "end": 1, "transitions": [{"word": "open", "from": "a", "to": 1}]})") +
           "'",
       1, "badfrom.json: transitions[0].from is not a whole number"},
      {"--grammar '" + folder->file("absent.json") + "'", 1, "absent.json: cannot be read"},
      {"--dictionary '" + file("nop.json", R"([{"w": "open", "p": "OW P AH N"}, {"w": "door"}])") + "' open door", 1,
       "nop.json: entry 1 has no \"p\""},
      {"--pronunciations /nonexistent/cmudict.dict open", 1, "/nonexistent/cmudict.dict: cannot be read"},
      {"--plugin-folder '" + partial.string() + "' open", 1, "lacks the acoustic model"},
      {"--input '" + file("odd.raw", "abc") + "' open", 1, "odd.raw: not 16-bit samples"},
      {"--input '" + file("empty.raw", "") + "' open", 1, "empty.raw: holds no sound"},
      {"--sensitivity 200 open", 2, "--sensitivity wants a whole number from 0 to 100"},
      {"--loud open", 2, "unknown option --loud"},
      {"--say hello --input x.raw", 2, "give one of --input, --say and --microphone"},
  };
  for (const auto& c : cases) {
    int status = -1;
    const std::string out = run(c.arguments, &status);
    EXPECT_EQ(status, c.status) << c.arguments << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.arguments << "\n" << out;
  }
}

TEST_F(HostProgram, AMachineWithoutAMicrophoneSaysSo) {
  if (orvex::machineHasMicrophone()) GTEST_SKIP() << "this machine has a microphone";
  int status = -1;
  const std::string out = run("--microphone open", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("No microphone: this machine has no sound card with a capture device"), std::string::npos) << out;
}

}  // namespace
