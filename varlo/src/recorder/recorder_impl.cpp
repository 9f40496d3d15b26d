// The recorder's life cycle: construction, device choice and stream set-up,
// the device-list text, re-creation of the stream, connections, destruction.
#include "recorder/recorder_impl.h"

#include <portaudiocpp/PortAudioCpp.hxx>

#include "recorder/device_choice.h"
#include "recorder/recorder_log.h"
#include "varlo/exceptions.h"
#include "win32/mmsystem.h"

namespace varlo {

namespace {

// The binding's initialisation count is shared by every recorder of the
// process; taking and ending a hold is serialised here.
std::mutex audioLibraryMutex;

// Mixers that fail to open or to give their caps are skipped, so a name's position in the result
// need not be its mixer id.
std::vector<std::string> mixerDeviceNames() {
  std::vector<std::string> names;
  const UINT count = mixerGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, i, 0, 0, 0) != MMSYSERR_NOERROR) continue;
    MIXERCAPSA caps;
    if (mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof(caps)) == MMSYSERR_NOERROR)
      names.push_back(caps.szPname);
    mixerClose(mixer);
  }
  return names;
}

}  // namespace

boost::shared_ptr<Recorder> createRecorder() { return boost::shared_ptr<Recorder>(new RecorderImpl()); }

// No device is touched here; that waits for Init. The replay store holds 800 * 3600 = 2,880,000
// samples, which is 180 seconds at the stream's 16000 Hz.
RecorderImpl::RecorderImpl() : silentBlock(BLOCK_SAMPLES, 0) {
  setupLogging();
  VARLO_LOG(INFO) << "varlo::RecorderImpl::RecorderImpl";
  replayStore.reset(new short[static_cast<size_t>(BLOCK_SAMPLES) * REPLAY_BLOCKS]);
}

// Teardown runs in a fixed order: end the device check, join its thread, release the stream, then
// drop the library hold. The stream goes before the library because PortAudio must still be
// initialised when a stream is closed. Exceptions are swallowed since a destructor must not let
// them out.
RecorderImpl::~RecorderImpl() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::~RecorderImpl";
  try {
    if (deviceCheckRunning) Stop();
  } catch (...) {
  }
  {
    // The lock covers just the flag. It is given up before the join, because a device-check thread
    // that needs streamUse to finish would otherwise never end.
    std::lock_guard<std::mutex> use(streamUse);
    deviceCheckRunning = false;
  }
  deviceCheckWake.notify_all();
  joinDeviceCheck();
  try {
    std::lock_guard<std::mutex> use(streamUse);
    releaseStream();
  } catch (...) {
  }
  replayStore.reset();
  try {
    std::lock_guard<std::mutex> lock(audioLibraryMutex);
    audioLibrary.reset();
  } catch (...) {
  }
}

void RecorderImpl::releaseStream() { stream.reset(); }

void RecorderImpl::Init() {
  std::lock_guard<std::mutex> use(streamUse);
  InitLocked();
}

// Rebuilds everything from the library up, with streamUse already held by the caller. PortAudio
// lists devices when it is initialised, so the old hold is dropped before a new one is taken;
// while another recorder holds the library, the count never reaches zero and the list stays as it
// was.
void RecorderImpl::InitLocked() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::Init";
  try {
    releaseStream();
    {
      std::lock_guard<std::mutex> lock(audioLibraryMutex);
      audioLibrary.reset();
      audioLibrary.reset(new portaudio::AutoSystem());
    }
    const std::vector<std::string> mixerNames = mixerDeviceNames();
    portaudio::System& system = portaudio::System::instance();
    std::vector<AudioDeviceInfo> devices;
    for (int i = 0; i < system.deviceCount(); ++i) {
      portaudio::Device& d = system.deviceByIndex(i);
      devices.push_back(AudioDeviceInfo{d.name(), d.maxInputChannels(), d.maxOutputChannels()});
    }
    // Both indexes may already be changed when this throws, while the old stream is gone by then.
    deviceList = chooseDevices(devices, mixerNames, Pa_GetDefaultInputDevice(), Pa_GetDefaultOutputDevice(),
                               inputDeviceIndex, outputDeviceIndex, logSignal);

    portaudio::Device& input = system.deviceByIndex(inputDeviceIndex);
    portaudio::Device& output = system.deviceByIndex(outputDeviceIndex);
    const portaudio::DirectionSpecificStreamParameters inputParameters(
        input, 1, portaudio::INT16, true, input.defaultLowInputLatency(), nullptr);
    const portaudio::DirectionSpecificStreamParameters outputParameters(
        output, 1, portaudio::INT16, true, output.defaultLowOutputLatency(), nullptr);
    // 800 frames at 16000 Hz make each callback block 50 ms long.
    const portaudio::StreamParameters parameters(inputParameters, outputParameters, 16000.0, BLOCK_SAMPLES,
                                                 paClipOff);
    VARLO_LOG(INFO) << "About to open stream with: input=" << inputDeviceIndex << " output=" << outputDeviceIndex
                    << " " << 1 << " " << paInt16 << " " << input.defaultLowInputLatency();
    // This opens the stream without starting it. Passing this as user data lets the static
    // callback find its recorder.
    stream.reset(new portaudio::FunCallbackStream(parameters, &RecorderImpl::streamCallback, this));
    streamCompleted = false;
    VARLO_LOG(INFO) << "Open device success";

    MicBoostCheck();
    ControlInputMute(0);
    // A level of 0.1 is raised to 0.2 and 0.5 is left alone. An unreadable level counts as 0.0 and
    // also leads to a set attempt.
    if (currentVolume() < 0.2f) setVolumeLocked(0.2f);
  } catch (const RecorderException&) {
    RECORDER_LOG(logSignal, "WARN", "Record init inputdevice exception");
    throw RecorderException();
  } catch (const PlayerException&) {
    RECORDER_LOG(logSignal, "WARN", "Record init outputdevice exception");
    throw PlayerException();
  }
}

std::string RecorderImpl::GetSystemInfo() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::GetSystemInfo";
  // InitLocked replaces the text under the same lock, so the copy is made while holding it.
  std::lock_guard<std::mutex> use(streamUse);
  return deviceList;
}

// Takes streamLock before streamUse, the order Mute and UnMute also follow; reversing it in one
// place could deadlock. It calls InitLocked because Init would lock the non-recursive streamUse a
// second time.
bool RecorderImpl::Reinit() {
  boost::lock_guard<boost::mutex> lock(streamLock);
  std::lock_guard<std::mutex> use(streamUse);
  try {
    releaseStream();
    InitLocked();
  } catch (...) {
  }
  return outputDeviceIndex >= 0;
}

void RecorderImpl::ConnectVolume(const VolumeSignal::slot_type& slot) {
  volumeSignal.disconnect_all_slots();
  volumeSignal.connect(slot);
}

void RecorderImpl::ConnectAudio(const AudioSignal::slot_type& slot) { audioSignal.connect(slot); }

void RecorderImpl::ConnectDeviceError(const FinalSignal::slot_type& slot) { deviceErrorSignal.connect(slot); }

void RecorderImpl::ConnectReplayEnd(const FinalSignal::slot_type& slot) { replayEndSignal.connect(slot); }

void RecorderImpl::ConnectLog(const LogSignal::slot_type& slot) {
  // Old slots go first, otherwise a second connection would deliver each message twice.
  logSignal.disconnect_all_slots();
  logSignal.connect(slot);
}

}  // namespace varlo
