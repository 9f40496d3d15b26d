// The rig's virtual devices, seen through PortAudio alone.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "rig/rig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives samples from 1 to 30000, so no sample is zero and silence can't be mistaken for sound. The
// first are 1, 7920 and 15839. 7919 shares no factor with 30000, so no value comes twice within
// 30000 samples, and a lost, repeated or shifted block shows up in a comparison.
std::vector<short> ramp(size_t count) {
  std::vector<short> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<short>((i * 7919) % 30000 + 1);
  return s;
}

// Shared between PortAudio's callback thread and the test. The mutex guards the samples; limit and
// fill are set before the stream starts and only read after that. A limit of 0 keeps no sound and
// leaves just the callback count.
struct Capture {
  std::mutex mutex;
  std::vector<short> samples;
  size_t limit = 0;
  std::atomic<int> callbacks{0};
  short fill = 0;  // what the output plays
};

int callback(const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
             void* user) {
  Capture* c = static_cast<Capture*>(user);
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    const short* s = static_cast<const short*>(in);
    // The limit is checked before a whole block goes in, so the samples end exactly at the limit
    // only when it is a multiple of the block size, as with 800 * 40.
    if (s && c->samples.size() < c->limit) c->samples.insert(c->samples.end(), s, s + frames);
  }
  short* o = static_cast<short*>(out);
  for (unsigned long i = 0; o && i < frames; ++i) o[i] = c->fill;
  // Counted last, so a test that sees n callbacks also finds the samples of those n blocks already
  // stored.
  ++c->callbacks;
  return paContinue;
}

// Polls every 2 ms and gives false once the bound has passed, so a stream that stalls fails the
// test rather than hanging it. The predicate runs on the test's thread while callbacks go on,
// hence the atomic counter.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class RigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = rig::scratchFolder();
    sound = folder + "/rig_test_sound.raw";
    // 24000 samples, which is 30 blocks of 800 or 1.5 s at 16000 Hz.
    rig::writeSamples(sound, ramp(800 * 30));
  }
  // Runs after a failed ASSERT too, so it goes by what is still open. The stream is closed first
  // because Pa_Terminate ends the library it belongs to.
  void TearDown() override {
    if (stream) Pa_CloseStream(stream);
    if (initialised) Pa_Terminate();
  }
  // PortAudio builds its device list in Pa_Initialize, so the rig has to be made before this call,
  // and a later change to its devices shows only after Pa_Terminate and another call.
  void initialise() {
    ASSERT_EQ(Pa_Initialize(), paNoError);
    initialised = true;
  }
  // Opens one mono 16-bit stream for both directions, so each callback gets 800 frames (50 ms) of
  // input and fills as many of output.
  void open(int input, int output, Capture* capture) {
    PaStreamParameters in{input, 1, paInt16, Pa_GetDeviceInfo(input)->defaultLowInputLatency, nullptr};
    PaStreamParameters out{output, 1, paInt16, Pa_GetDeviceInfo(output)->defaultLowOutputLatency, nullptr};
    ASSERT_EQ(Pa_OpenStream(&stream, &in, &out, 16000, 800, paClipOff, callback, capture), paNoError);
  }
  std::string folder;
  std::string sound;
  PaStream* stream = nullptr;
  bool initialised = false;
};

TEST_F(RigTest, DevicesAreListedAfterTheMapperAndBeforeDefault) {
  // Three devices plus the mapper at 0 and "default" at the end make five, which puts the speakers
  // at 3.
  rig::Rig r({rig::microphone("Microphone (USB Audio Device)", sound), rig::microphone("Internal Mic"),
              rig::speaker("Speakers")});
  initialise();
  ASSERT_EQ(Pa_GetDeviceCount(), 5);
  EXPECT_STREQ(Pa_GetDeviceInfo(0)->name, rig::outputMapperName);
  EXPECT_EQ(r.index("Microphone (USB Audio Device)"), 1);
  EXPECT_STREQ(Pa_GetDeviceInfo(2)->name, "Internal Mic");
  EXPECT_EQ(r.index("default"), 4);
  EXPECT_STREQ(Pa_GetDeviceInfo(4)->name, "default");
  EXPECT_EQ(Pa_GetDefaultInputDevice(), 4);
  EXPECT_EQ(Pa_GetDefaultOutputDevice(), 4);
  const PaDeviceInfo* usb = Pa_GetDeviceInfo(r.index("Microphone (USB Audio Device)"));
  EXPECT_EQ(usb->maxInputChannels, 1);
  EXPECT_EQ(usb->maxOutputChannels, 0);
  EXPECT_EQ(Pa_GetDeviceInfo(r.index("Speakers"))->maxInputChannels, 0);
  EXPECT_EQ(Pa_GetDeviceInfo(r.index("Speakers"))->maxOutputChannels, 1);
}

TEST_F(RigTest, FastMicrophoneDeliversTheFileThenSilenceAndTheSpeakerWritesAFile) {
  rig::Rig r({rig::microphone("Mic", sound), rig::speaker("Speakers")});
  initialise();
  Capture c;
  c.limit = 800 * 40;
  c.fill = 7;
  open(r.index("Mic"), r.index("default"), &c);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  ASSERT_TRUE(waitFor([&] { return c.callbacks >= 40; }));
  ASSERT_EQ(Pa_StopStream(stream), paNoError);
  std::vector<short> expected = ramp(800 * 30);
  // 30 blocks of sound, then 10 blocks of zeros for the time after the file has ended.
  expected.resize(800 * 40, 0);
  std::lock_guard<std::mutex> lock(c.mutex);
  EXPECT_EQ(c.samples, expected);
  const std::vector<short> played = r.played("Speakers");
  ASSERT_GE(played.size(), 800u * 40);
  // Each callback writes 800 sevens. Counting them, rather than comparing sizes, allows for other
  // samples in the file. The stream is stopped by now, so the callback count no longer changes.
  EXPECT_EQ(std::count(played.begin(), played.end(), 7), static_cast<long>(800 * c.callbacks.load()));
  const std::vector<std::string> events = r.events("Mic");
  EXPECT_NE(std::find(events.begin(), events.end(), "capture start"), events.end());
}

TEST_F(RigTest, WaveFileIsPlayedFromItsData) {
  // espeak-ng writes WAV at 22050 Hz; sox makes the rig's format with a header.
  const std::string wav = folder + "/rig_test_sound.wav";
  ASSERT_EQ(std::system(("sox -t raw -r 16000 -c 1 -b 16 -e signed-integer '" + sound + "' '" + wav + "'").c_str()),
            0);
  // Reads the file without a device first. Header bytes taken for samples would shift the whole
  // ramp.
  EXPECT_EQ(rig::readSamples(wav), ramp(800 * 30));
  rig::Rig r({rig::microphone("Mic", wav), rig::speaker("Speakers")});
  initialise();
  Capture c;
  c.limit = 800 * 30;
  open(r.index("Mic"), r.index("default"), &c);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  ASSERT_TRUE(waitFor([&] { return c.callbacks >= 30; }));
  Pa_StopStream(stream);
  std::lock_guard<std::mutex> lock(c.mutex);
  EXPECT_EQ(c.samples, ramp(800 * 30));
}

TEST_F(RigTest, PacedMicrophoneIsNotFasterThanRealTime) {
  rig::Rig r({rig::microphone("Mic", sound), rig::speaker("Speakers")});
  r.setPaced(true);
  initialise();
  Capture c;
  c.limit = 800 * 10;
  open(r.index("Mic"), r.index("default"), &c);
  // Taken before the start, so that blocks delivered while the stream starts up count in the
  // measured time.
  const auto start = Clock::now();
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  ASSERT_TRUE(waitFor([&] { return c.callbacks >= 10; }));
  // Ten blocks are 500 ms of sound; the stream's own buffering may add a few.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  Pa_StopStream(stream);
  std::lock_guard<std::mutex> lock(c.mutex);
  EXPECT_TRUE(std::equal(c.samples.begin(), c.samples.end(), ramp(800 * 10).begin()));
}

TEST_F(RigTest, MicrophonePacedAfterItsSoundGivesTheSoundAtOnceThenRealTimeSilence) {
  rig::Rig r({rig::microphone("Mic", sound), rig::speaker("Speakers")});
  r.setPacedAfterSound(true);
  initialise();
  Capture c;
  c.limit = 800 * 40;
  open(r.index("Mic"), r.index("default"), &c);
  const auto start = Clock::now();
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  ASSERT_TRUE(waitFor([&] { return c.callbacks >= 30; }));
  const auto soundDone = Clock::now();
  ASSERT_TRUE(waitFor([&] { return c.callbacks >= 40; }));
  const auto silenceDone = Clock::now();
  Pa_StopStream(stream);
  // The 30 blocks of sound (1.5 s) come much faster than real time, the
  // next ten (500 ms) not faster than it, less what the stream buffered.
  EXPECT_LT(soundDone - start, std::chrono::milliseconds(1000));
  EXPECT_GE(silenceDone - soundDone, std::chrono::milliseconds(300));
  std::vector<short> expected = ramp(800 * 30);
  expected.resize(800 * 40, 0);
  std::lock_guard<std::mutex> lock(c.mutex);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), c.samples.begin()));
}

TEST_F(RigTest, LostDeviceEndsTheStreamAndCannotBeOpened) {
  rig::Rig r({rig::microphone("Mic", sound), rig::speaker("Speakers")});
  r.setPaced(true);
  initialise();
  Capture c;
  open(r.index("Mic"), r.index("default"), &c);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  ASSERT_TRUE(waitFor([&] { return c.callbacks >= 2; }));
  r.lose("Mic");
  // Finished: neither active nor stopped.
  ASSERT_TRUE(waitFor([&] { return Pa_IsStreamActive(stream) == 0; }));
  // PortAudio counts a stream that ended by itself as not stopped until Pa_StopStream is called.
  EXPECT_EQ(Pa_IsStreamStopped(stream), 0);
  Pa_StopStream(stream);
  Pa_CloseStream(stream);
  // Cleared so that TearDown doesn't close the stream a second time.
  stream = nullptr;
  Pa_Terminate();
  initialised = false;
  initialise();
  // The lost microphone is still found by name, but with no input channels.
  EXPECT_EQ(Pa_GetDeviceInfo(r.index("Mic"))->maxInputChannels, 0);
  r.restore("Mic");
  Pa_Terminate();
  initialised = false;
  initialise();
  EXPECT_EQ(Pa_GetDeviceInfo(r.index("Mic"))->maxInputChannels, 1);
}

TEST_F(RigTest, AnotherSoundIsPickedUpAtTheNextStart) {
  rig::Rig r({rig::microphone("Mic"), rig::speaker("Speakers")});
  initialise();
  Capture c;
  c.limit = 800 * 5;
  open(r.index("Mic"), r.index("default"), &c);
  // The stream is already open on a microphone without a sound, so the file has to be taken up at
  // the start and not at the opening.
  r.play("Mic", sound);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  ASSERT_TRUE(waitFor([&] { return c.callbacks >= 5; }));
  Pa_StopStream(stream);
  std::lock_guard<std::mutex> lock(c.mutex);
  EXPECT_EQ(c.samples, ramp(800 * 5));
}

}  // namespace
