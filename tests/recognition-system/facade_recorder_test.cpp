// The facade's handlers with the real recorder on rig streams, while the
// microphone is muted: the mic checker's volume adjustment inside them then
// unmutes, which takes the recorder's stream lock on the handler's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "logging/logging.h"
#include "recorder/recorder_rig.h"

using namespace varlo;
using namespace fakes;
using namespace recorder_test;

namespace {

// A silent microphone: the checker finds the level too low and raises it.
class MutedRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    pluginLogLevel = 100;
    theRig = usualRig("");
    theRig->setPaced(true);  // the fake consumers never drain their buffers
    testTempFolder();
    startMuted();
  }
  void TearDown() override {
    facade.reset();
    pluginLogLevel = 0;
  }

  // A new engine recording from the microphone, muted.
  void startMuted() {
    facade.reset();
    events.clear();
    recognizer.reset(new FakeRecognizer(log, hooks));
    facade.reset(new RecognitionSystemImpl(createRecorder(), recognizer,
                                           boost::shared_ptr<Encoder>(new FakeEncoder(log, hooks)),
                                           createMicChecker(800)));
    facade->ConnectPartial([this](const PartialResult& r) { add("partial " + std::to_string(r.status)); });
    facade->ConnectDeviceError([this](const FinalResult& r) { add("device error " + std::to_string(r.status)); });
    facade->ConnectLog([this](const std::string&, const std::string&, const std::string& message) { add(message); });
    facade->Init("/opt/plugin");
    facade->Start(false);
    ASSERT_TRUE(waitFor([&] { return recognizer->unread() > 0; }));  // audio flows
    facade->Mute();
  }

  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  bool seen(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& e : events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  template <class Condition>
  bool waitFor(Condition done, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void emitTimeOut() {
    withinBound("a time-out on the recognizer thread",
                [&] { std::thread([&] { recognizer->emitPartial(StatusTimeout); }).join(); });
  }

  std::unique_ptr<rig::Rig> theRig;
  CallLog log;
  Hooks hooks;
  boost::shared_ptr<FakeRecognizer> recognizer;
  std::unique_ptr<RecognitionSystemImpl> facade;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(MutedRecording, LostDeviceIsHandledOnTheDeviceCheckThread) {
  theRig->lose(USB_MIC);
  ASSERT_TRUE(waitFor([&] { return seen("device error 6"); }));
  EXPECT_TRUE(seen("Device unplugged, stop recorder"));
  EXPECT_TRUE(seen("Set volume from"));  // unmuted inside the handler
  withinBound("Stop after the loss", [&] { facade->Stop(); });
}

TEST_F(MutedRecording, TimeOutStopsTheRecorderOnTheRecognizerThread) {
  emitTimeOut();
  EXPECT_TRUE(seen("partial 5"));
  EXPECT_TRUE(seen("Set volume from"));
  withinBound("Stop after the time-out", [&] { facade->Stop(); });
}

TEST_F(MutedRecording, TimeOutRacingALostDeviceEndsBothThreads) {
  for (int delayMs : {0, 500, 1100}) {  // the device check polls once a second
    if (delayMs > 0) startMuted();
    theRig->lose(USB_MIC);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    emitTimeOut();
    // One of them stopped the recording; the other found the lock taken.
    EXPECT_TRUE(waitFor([&] { return seen("partial 5") || seen("device error 6"); })) << delayMs;
    withinBound("Stop after both", [&] { facade->Stop(); });
    theRig->restore(USB_MIC);
  }
}

}  // namespace
