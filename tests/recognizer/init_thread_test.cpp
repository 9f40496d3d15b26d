// The init thread against calls of the owner's thread.
#include "recognizer_fixture.h"

namespace recognizer_test {
namespace {

TEST(InitThreadTest, InitWhileTheInitThreadRunsThrowsAndTheFirstGoesOn) {
  quietDecoder();
  const std::string savedSource = sourceFolder;
  sourceFolder = "";
  TempFolder empty;  // no models: the init thread reports 4
  auto recognizer = makeRecognizer();
  std::mutex mutex;
  std::condition_variable changed;
  bool inSlot = false, release = false;
  // Called on the init thread. Blocking in here keeps that thread running, so the second Init
  // below is sure to overlap it.
  recognizer->ConnectInit([&](const InitResult&) {
    std::unique_lock<std::mutex> lock(mutex);
    inSlot = true;
    changed.notify_all();
    // The wait gives up the mutex while it sleeps; otherwise the test thread could neither see
    // inSlot nor set release.
    changed.wait(lock, [&] { return release; });  // the init thread stays alive here
  });
  pluginLogLevel = 100;
  std::vector<std::string> messages;
  recognizer->ConnectLog(
      [&](const std::string&, const std::string&, const std::string& m) { messages.push_back(m); });

  recognizer->Init(empty.path);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Without this wait the second Init could come before the callback blocks. The 30 s limit
    // turns a missing callback into a failure instead of a hang.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inSlot; }));
  }
  EXPECT_THROW(recognizer->Init(empty.path), RecognizerInitThreadException);
  EXPECT_NE(messages.end(),
            std::find(messages.begin(), messages.end(), "Recognizer init thread is already running"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  pluginLogLevel = 0;
  sourceFolder = savedSource;
}

TEST(InitThreadTest, DestructionWhileTheModelsLoadWaitsForTheInitThread) {
  quietDecoder();
  // Declared outside the block so that it outlives the recognizer, whose init thread increments
  // it.
  std::atomic<int> results{0};
  {
    auto recognizer = makeRecognizer();
    recognizer->ConnectInit([&](const InitResult&) { ++results; });
    recognizer->Init(pluginRoot());
  }  // released while loading
  // A destructor that returned before the callback ran would leave 0 here.
  EXPECT_EQ(1, results.load());
}

}  // namespace
}  // namespace recognizer_test
