#pragma once
// Whole-system tests: the host's page drives the real plug-in library from
// the build's installation folder, with espeak-ng speech played by the
// virtual microphone. One private temporary folder and one rig per test
// process, made before the audio library starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/peak_level.h"
#include "audio_input.h"
#include "page_objects.h"
#include "session.h"
#include "support/spoken_audio.h"

namespace system_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvex::Event;
using orvex::Session;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("orvex-system-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("TEMP", folder.c_str(), 1);
    audio = std::make_unique<orvex::VirtualAudio>(false);
  }
  void TearDown() override {
    audio.reset();
    fs::remove_all(folder);
  }
  static fs::path folder;
  static std::unique_ptr<orvex::VirtualAudio> audio;
};
inline fs::path Environment::folder;
inline std::unique_ptr<orvex::VirtualAudio> Environment::audio;
inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

inline rig::Rig& theRig() { return Environment::audio->rig(); }

// Sound made of speech and silences, as the microphone will play it.
struct Piece {
  std::string text;      // spoken, when not empty
  double silence = 0.0;  // else seconds of silence
};
struct Sound {
  std::string file;
  std::vector<short> samples;
  // Where each spoken piece is voiced: its first and last sample above a
  // whisper (espeak-ng pads its speech with near silence).
  std::vector<size_t> voicedStarts, voicedEnds;
  size_t blocks() const { return (samples.size() + 799) / 800; }
  double seconds() const { return samples.size() / 16000.0; }
};

inline Sound makeSound(const std::vector<Piece>& pieces) {
  static int count = 0;
  Sound sound;
  for (const Piece& p : pieces) {
    if (p.text.empty()) {
      sound.samples.insert(sound.samples.end(), static_cast<size_t>(p.silence * 16000), 0);
      continue;
    }
    const std::vector<short> speech = rig::readSamples(orvex::spokenSound(p.text).rawFile);
    auto voiced = [](short x) { return x > 300 || x < -300; };
    const size_t at = sound.samples.size();
    sound.voicedStarts.push_back(at + (std::find_if(speech.begin(), speech.end(), voiced) - speech.begin()));
    sound.voicedEnds.push_back(at + (speech.rend() - std::find_if(speech.rbegin(), speech.rend(), voiced)));
    sound.samples.insert(sound.samples.end(), speech.begin(), speech.end());
  }
  sound.file = rig::scratchFolder() + "/system-" + std::to_string(++count) + ".raw";
  rig::writeSamples(sound.file, sound.samples);
  return sound;
}

inline std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream split(text);
  for (std::string w; split >> w;) words.push_back(w);
  return words;
}

// A page whose plug-in is ready, with the dictionary of every word given.
inline std::unique_ptr<Session> readyPage(const std::vector<std::string>& words) {
  orvex::SessionOptions options;
  options.pluginFolder = ORVEX_PLUGIN_FOLDER;
  auto session = std::make_unique<Session>(options);
  EXPECT_EQ(session->init(), 0);
  session->addDictionary(orvex::dictionaryFor(words, Json::Value(Json::arrayValue), ORVEX_PRONUNCIATIONS));
  return session;
}

inline int useGrammar(Session& session, const std::string& sentence) {
  const int id = session.addGrammar(orvex::sentenceGrammar(wordsOf(sentence)));
  EXPECT_TRUE(session.switchGrammar(id));
  return id;
}

inline size_t decodedBlocks(const Session& session) {
  size_t n = 0;
  for (const Event& e : session.events()) n += e.name == "onrecognitionresult" && e.args.at(0).convert_cast<int>() == 0;
  return n;
}

// One level per 50 ms block, in order: the peak of each block of the sound.
inline void expectALevelForEveryBlock(const Session& session, const Sound& sound) {
  const std::vector<Event> levels = session.eventsNamed("onvolume");
  ASSERT_GE(levels.size(), sound.blocks());
  for (size_t b = 0; b < sound.blocks(); ++b) {
    const size_t n = std::min<size_t>(800, sound.samples.size() - b * 800);
    ASSERT_EQ(levels[b].args.at(0).convert_cast<int>(), varlo::peakLevel(sound.samples.data() + b * 800, n))
        << "block " << b;
  }
}

// The events of one name after the n-th event of the session.
inline std::vector<Event> eventsAfter(const Session& session, size_t n, const std::string& name) {
  std::vector<Event> out;
  for (size_t i = n; i < session.events().size(); ++i)
    if (session.events()[i].name == name) out.push_back(session.events()[i]);
  return out;
}

// The recording as ffmpeg decodes it: samples at 16 kHz, or -1 when it
// refuses the file.
inline long decodedSamples(const std::vector<unsigned char>& flv) {
  testsupport::TempFolder folder;
  testsupport::writeBytes(folder.file("recording.flv"), flv.data(), flv.size());
  int status = 0;
  testsupport::runCommand("ffmpeg -v error -y -i '" + folder.file("recording.flv") + "' -f s16le -ar 16000 -ac 1 '" +
                              folder.file("decoded.raw") + "' 2>&1",
                          &status);
  if (status != 0) return -1;
  return static_cast<long>(testsupport::readBytes(folder.file("decoded.raw")).size() / 2);
}

}  // namespace system_test
