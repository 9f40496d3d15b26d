// Faults injected into the real engine on the rig: the audio library and
// the sound system failing at Init, Start and Stop, a model folder with a
// corrupt file, a temporary folder that is missing, read-only or full, a
// FLAC copy past its 2 MiB, a recording past the 180 s of the replay store
// and one past the microphone checker's 196.608 s. The engine must come
// through each with a clear error at most, keep every recording whole and
// work again once the fault is gone.
#include <sys/mount.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <atomic>
#include <boost/bind/bind.hpp>
#include <cmath>
#include <thread>
#include <fstream>
#include <functional>
#include <portaudiocpp/AutoSystem.hxx>
#include <string>
#include <vector>

#include "encoder/encoder_support.h"
#include "engine_on_rig.h"
#include "logging/logging.h"
#include "mic-checker/mic_checker_impl.h"
#include "recorder/recorder_impl.h"
#include "snr/snr.h"
#include "win32/audio_model.h"

using namespace reliability;
using namespace varlo;
namespace fs = boost::filesystem;
namespace sound = win32::sound;

namespace {

// Loud noise: every frame far from silence, so FLAC cannot shrink it much.
std::string loudNoise(double seconds) {
  const std::string path = rig::scratchFolder() + "/loud-" + std::to_string(static_cast<long>(seconds)) + ".raw";
  if (!std::ifstream(path)) {
    std::vector<short> samples(static_cast<size_t>(seconds * 16000));
    uint32_t x = 12345;
    for (short& s : samples) {
      s = static_cast<short>(static_cast<int>((x = x * 1664525u + 1013904223u) >> 17) - 16384);
      if (s == 0) s = 1;  // no zero, so that a replay can be lined up by its first sample
    }
    rig::writeSamples(path, samples);
  }
  return path;
}

// --- The audio library and the sound system failing ---

struct AudioFault {
  const char* name;
  std::function<void(sound::SoundSystem&)> change;  // of the mirrored sound system, before Init
  bool recordingWorks;                              // while the fault lasts
};

class AudioLibraryFaults : public ::testing::TestWithParam<AudioFault> {};

TEST_P(AudioLibraryFaults, AtInitAndStartTheEngineRecordsOrFailsCleanlyAndRecovers) {
  auto theRig = makeRig(longSpeech(), true);
  // Holding the audio library keeps the changed sound system from being
  // rebuilt by the recorder's Init.
  std::unique_ptr<portaudio::AutoSystem> audioLibrary(new portaudio::AutoSystem());
  sound::mirrorAudioLibrary();
  sound::SoundSystem system = sound::snapshot();
  GetParam().change(system);
  sound::install(system);
  {
    Engine e;
    e.init();
    if (GetParam().recordingWorks) {
      expectAWholeRecording(e);
      // Volume calls may fail with a script error; they must not break the recording.
      failsAsScriptError([&] { e->Mute(); });
      failsAsScriptError([&] { e->SetVolume(0.5f); });
      failsAsScriptError([&] { e->UnMute(); });
      expectAWholeRecording(e);
    } else {
      EXPECT_TRUE(failsAsScriptError([&] { e->Start(false); }));
      failsAsScriptError([&] { e->Stop(); });
    }
    // The fault gone, the next Start opens a working stream.
    sound::mirrorAudioLibrary();
    audioLibrary.reset();
    e->OutputDeviceStatus();
    expectAWholeRecording(e);
  }
  sound::mirrorAudioLibrary();
}

const AudioFault audioFaults[] = {
    {"EveryMixerRefusesToOpen",
     [](sound::SoundSystem& s) {
       for (auto& m : s.mixers) m.failOpen = true;
     },
     true},
    {"MixerCapabilitiesAndLinesFail",
     [](sound::SoundSystem& s) {
       for (auto& m : s.mixers) m.failCaps = m.failLineControls = true;
     },
     true},
    {"EveryControlFailsToReadAndWrite",
     [](sound::SoundSystem& s) {
       for (auto& m : s.mixers)
         for (auto& d : m.destinations) {
           for (auto& c : d.controls) c.failRead = c.failWrite = true;
           for (auto& source : d.sources)
             for (auto& c : source.controls) c.failRead = c.failWrite = true;
         }
     },
     true},
    {"CoreAudioFails",
     [](sound::SoundSystem& s) {
       s.failCreateEnumerator = true;
       for (auto& e : s.captureEndpoints) e.failActivate = true;
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Faults, AudioLibraryFaults, ::testing::ValuesIn(audioFaults),
                         [](const ::testing::TestParamInfo<AudioFault>& info) { return std::string(info.param.name); });

TEST(DeviceFaults, MicrophoneGoneAtInitAndAtStart) {
  auto theRig = makeRig(longSpeech(), true);
  Engine e;
  theRig->lose(MIC);
  e.init();  // the recognizer is ready; the recorder has no stream
  EXPECT_TRUE(failsAsScriptError([&] { e->Start(false); }));
  failsAsScriptError([&] { e->Stop(); });
  theRig->restore(MIC);
  expectAWholeRecording(e);
  theRig->lose(MIC);  // between recordings
  EXPECT_TRUE(failsAsScriptError([&] { e->Start(false); }));
  EXPECT_TRUE(failsAsScriptError([&] { e->Replay(); }));
  failsAsScriptError([&] { e->Stop(); });
  theRig->restore(MIC);
  expectAWholeRecording(e);
  EXPECT_TRUE(e.events.deviceErrors().empty());
}

TEST(DeviceFaults, NoSpeakersMeansNoStreamAndAClearError) {
  rig::Rig theRig({rig::microphone(MIC, longSpeech())});
  Engine e;
  e.init();
  EXPECT_FALSE(e->OutputDeviceStatus());
  EXPECT_TRUE(failsAsScriptError([&] { e->Start(false); }));
  EXPECT_TRUE(failsAsScriptError([&] { e->Stop(); }));
  EXPECT_TRUE(failsAsScriptError([&] { e->Replay(); }));
}

TEST(DeviceFaults, StreamGoneBeforeStop) {
  auto theRig = makeRig(longSpeech(), true);
  Engine e;
  e.init();
  for (int round = 0; round < 2; ++round) {
    const size_t reports = e.events.deviceErrors().size();
    e->Start(false);
    ASSERT_TRUE(e.events.waitBlocks(e.events.recordedBlocks() + 4));
    theRig->lose(MIC);
    // Round 0 stops before the device check looks, round 1 after its report.
    if (round == 1) {
      ASSERT_TRUE(e.events.waitFor([&] { return e.events.deviceErrors().size() > reports; }));
    }
    failsAsScriptError([&] { e->Stop(); });
    theRig->restore(MIC);
    expectAWholeRecording(e);
  }
}

// --- Model files ---

struct Corruption {
  const char* name;
  std::function<void(const fs::path&)> apply;
};

void truncateToHalf(const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }

void scramble(const fs::path& file) {
  std::fstream f(file.string(), std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  uint32_t x = 7;
  for (std::streamoff at = 0; at < size; at += 97) {
    f.seekp(at);
    f.put(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  }
}

TEST(ModelFaults, ACorruptFileIsAStatusNotACrash) {
  auto theRig = makeRig(longSpeech(), false);
  const fs::path installed(VARLO_PLUGIN_ROOT);
  const char* const files[] = {"resources/am/tovk2.cd_semi_8000/feat.params",
                               "resources/am/tovk2.cd_semi_8000/mdef",
                               "resources/am/tovk2.cd_semi_8000/means",
                               "resources/am/tovk2.cd_semi_8000/variances",
                               "resources/am/tovk2.cd_semi_8000/sendump",
                               "resources/am/tovk2.cd_semi_8000/transition_matrices",
                               "resources/am/tovk2.cd_semi_8000/noisedict",
                               "resources/lm/init/init.dic",
                               "resources/lm/init/init.fsg"};
  const Corruption corruptions[] = {{"truncated", truncateToHalf},
                                    {"scrambled", scramble},
                                    {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }}};
  int statuses[6] = {0};
  for (const char* file : files) {
    for (const Corruption& corruption : corruptions) {
      const fs::path folder = fs::path(rig::scratchFolder()) / "model";
      fs::remove_all(folder);
      fs::create_directories(folder);
      for (fs::recursive_directory_iterator it(installed / "resources"), end; it != end; ++it) {
        const fs::path target = folder / fs::relative(it->path(), installed);
        if (fs::is_directory(it->status()))
          fs::create_directories(target);
        else
          fs::copy_file(it->path(), target);
      }
      corruption.apply(folder / file);
      Engine e;
      e->Init(folder);
      ASSERT_TRUE(e.events.waitFor([&] { return !e.events.inits().empty(); }, 60000ms)) << file;
      const int status = e.events.inits().back();
      EXPECT_TRUE(status == StatusOk || status == StatusDecoderFailed || status == StatusConfigFailed)
          << file << " " << corruption.name << ": " << status;
      ++statuses[std::min(status, 5)];
      // A noise dictionary cut or emptied loses its last line, the garbage
      // word of every grammar: the decoder is not ready.
      if (fs::path(file).filename() == "noisedict" && std::string(corruption.name) != "scrambled") {
        EXPECT_EQ(status, StatusDecoderFailed) << corruption.name;
      }
      // A model the engine calls ready takes the page's words and grammars.
      if (status == StatusOk) {
        EXPECT_NO_THROW({
          e->AddDictionary(commandWords());
          e->SwitchGrammar(e->AddGrammar(commandGrammar(), 50));
        }) << file << " " << corruption.name;
      }
      // Whatever the decoder made of it, a recording is whole or refused.
      const size_t before = e.events.recordedBlocks();
      if (!failsAsScriptError([&] { e->Start(false); })) {
        ASSERT_TRUE(e.events.waitBlocks(before + 6));
        FinalRecordingResult result;
        ASSERT_FALSE(failsAsScriptError([&] { result = e->Stop(); }));
        EXPECT_EQ(recordingProblem(result, e.events.recordedBlocks() - before), "") << file;
      } else {
        EXPECT_NE(status, StatusOk) << file << " " << corruption.name;
        failsAsScriptError([&] { e->Stop(); });
      }
    }
  }
  RecordProperty("refused", statuses[StatusDecoderFailed] + statuses[StatusConfigFailed]);
  RecordProperty("tolerated", statuses[StatusOk]);
}

// --- The temporary folder (one process each: the log is set up once) ---

// A small file system of its own for TEMP (mounting needs the right to);
// read-only, or filling up after a few hundred kilobytes.
struct SmallFileSystem {
  std::string path;
  bool mounted = false;
  SmallFileSystem(const char* name, bool readOnly) : path(rig::scratchFolder() + "/" + name) {
    fs::create_directories(path);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (mounted && readOnly) mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted) umount(path.c_str());
  }
};

class TempFolderFaults : public ::testing::Test {
 protected:
  // With file logging on, the engine writes its log and a raw-audio file
  // per recording into TEMP; the recordings must not suffer.
  void recordInto(const std::string& temp) {
    setenv("TEMP", temp.c_str(), 1);
    auto theRig = makeRig(longSpeech(), false);
    Engine e;
    e->EnableLogs();
    e->EnablePluginLogs();
    e.init();
    for (int i = 0; i < 3; ++i) {
      const size_t before = e.events.recordedBlocks();
      const size_t decoded = e.events.partials();
      e->Start(false);
      // 20 s of audio, decoded (one partial result a block) and so written
      // to the raw file: 640 KB.
      ASSERT_TRUE(e.events.waitFor([&] { return e.events.partials() >= decoded + 400; }, 120000ms));
      const FinalRecordingResult result = e->Stop();
      EXPECT_EQ(recordingProblem(result, e.events.recordedBlocks() - before), "") << temp;
    }
    e->DisableLogs();
    e->DisablePluginLogs();
  }
};

TEST_F(TempFolderFaults, Missing) { recordInto(rig::scratchFolder() + "/no/such/folder"); }

TEST_F(TempFolderFaults, ReadOnly) {
  SmallFileSystem folder("read-only", true);
  if (!folder.mounted) {
    // Without the right to mount, a folder without write permission stands
    // in, unless permissions do not bind this process.
    if (geteuid() == 0) GTEST_SKIP() << "no read-only folder: cannot mount, and the superuser may write anywhere";
    chmod(folder.path.c_str(), 0555);
  }
  recordInto(folder.path);
  EXPECT_TRUE(fs::is_empty(folder.path));
}

TEST_F(TempFolderFaults, Full) {
  SmallFileSystem folder("full", false);
  if (!folder.mounted) GTEST_SKIP() << "no small file system to fill: cannot mount";
  recordInto(folder.path);
  EXPECT_LT(fs::space(folder.path).available, 8192u);  // it did fill up
}

// --- Long recordings, unpaced ---

TEST(LongRecordings, FlacCopyPast2MiBIsAWholePrefixAndTheRecordingIsWhole) {
  auto theRig = makeRig(loudNoise(100), false);
  Engine e;
  e.init();
  e->EnablePluginLogs();  // every copy goes out
  const size_t before = e.events.recordedBlocks();
  e->Start(false);
  ASSERT_TRUE(e.events.waitBlocks(before + 2000, 120000ms));  // 100 s
  const FinalRecordingResult result = e->Stop();
  e->DisablePluginLogs();
  const size_t blocks = e.events.recordedBlocks() - before;
  EXPECT_EQ(recordingProblem(result, blocks), "");
  ASSERT_EQ(e.events.flacCopies(), 1u);
  const std::vector<unsigned char> flac = testsupport::base64Decode(e.events.lastFlacCopy());
  EXPECT_LE(flac.size(), 2097152u);
  EXPECT_GT(flac.size(), 2000000u);  // it was cut, not empty
  std::vector<short> samples;
  EXPECT_TRUE(testsupport::decodeFlac(flac.data(), flac.size(), &samples));
  EXPECT_GT(samples.size(), 0u);
  EXPECT_LT(samples.size(), blocks * 800);  // a prefix of the recording
}

TEST(LongRecordings, PastTheTimeOutAndThe180sOfTheReplayStore) {
  // Unpaced, the recorder runs 25 s ahead of the recognizer, which gives up
  // at 163.5 s of decoded audio; the time-out stops everything (it stops
  // the recorder from the recognizer thread, with the audio callback
  // waiting for room in the recognizer's buffer).
  const std::string sound = loudNoise(200);
  auto theRig = makeRig(sound, false);
  Engine e;
  e.init();
  e->Start(false);
  ASSERT_TRUE(e.events.waitFor([&] { return !e.events.partialStatuses().empty(); }, 300000ms));
  EXPECT_EQ(e.events.partialStatuses(), std::vector<int>{StatusTimeout});
  EXPECT_GE(e.events.recordedBlocks(), 3600u) << "the recording did not pass 180 s";
  withinBound("Stop after the time-out", [&] { e->Stop(); });
  theRig->clearPlayed(SPEAKERS);
  const size_t ends = e.events.replayEnds().size();
  e->Replay();
  ASSERT_TRUE(e.events.waitFor([&] { return e.events.replayEnds().size() > ends; }, 60000ms));
  e->ReplayStop();
  // The replay holds the first 180 s exactly, then silence.
  const std::vector<short> played = theRig->played(SPEAKERS);
  const std::vector<short> recorded = samplesOf(sound);
  const auto first = std::find_if(played.begin(), played.end(), [](short s) { return s != 0; });
  ASSERT_GE(played.end() - first, 3600 * 800);
  EXPECT_TRUE(std::equal(first, first + 3600 * 800, recorded.begin()));
  EXPECT_TRUE(std::all_of(first + 3600 * 800, played.end(), [](short s) { return s == 0; }));
  // And the engine goes on.
  theRig->setPaced(true);
  expectAWholeRecording(e);
}

TEST(LongRecordings, PastTheMicrophoneCheckersCap) {
  // The facade's recognizer ends a recording at 163.5 s, so the checker's
  // 196.608 s are reached with the recorder and the checker alone, wired as
  // the facade wires them.
  const std::string sound = loudNoise(205);
  auto theRig = makeRig(sound, false);
  auto recorder = boost::shared_ptr<Recorder>(new RecorderImpl());
  auto checker = createMicChecker(800);
  std::atomic<size_t> blocks{0};
  recorder->ConnectAudio(AudioSignal::slot_type(&Listener::Push, checker.get(), boost::placeholders::_1).track(checker));
  recorder->ConnectVolume([&](short) { ++blocks; });
  recorder->Init();
  checker->Start(true);
  recorder->Start(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (blocks < 4100 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  recorder->Stop();
  checker->Stop();
  ASSERT_GE(blocks.load(), 4100u) << "the recording did not pass 205 s";
  const MicCheckResult result = checker->GetResult();
  // The estimate is that of the first 196.608 s exactly.
  const std::vector<short> recorded = samplesOf(sound);
  ASSERT_GE(recorded.size(), static_cast<size_t>(MicCheckerImpl::kRecordingCapacity));
  EXPECT_EQ(result.snr, estimate_snr(recorded.data(), MicCheckerImpl::kRecordingCapacity));
  EXPECT_TRUE(std::isfinite(result.snr));
}

}  // namespace
