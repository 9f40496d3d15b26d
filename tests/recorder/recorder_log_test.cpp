// The recorder's lines in the log file, on the rig.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>

#include "logging/logging.h"
#include "recorder/recorder_rig.h"

using namespace varlo;
using namespace recorder_test;
namespace fs = boost::filesystem;

namespace {

// The log file goes to TEMP, read once per process when the first recorder is made.
const std::string logFolder = [] {
  // The lambda runs while the globals are set up, before any test body can make a recorder, so
  // TEMP already points here when it is read. mkdtemp writes the real name over the six X
  // characters in place, which is why the pattern is a writable string.
  std::string pattern = rig::scratchFolder() + "/log-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) std::abort();
  setenv("TEMP", pattern.c_str(), 1);
  return pattern;
}();

std::string logText() {
  // glog buffers its lines, so without the flush the newest ones could be missing from the files
  // read below.
  google::FlushLogFiles(google::GLOG_INFO);
  std::string text;
  for (fs::directory_iterator it(logFolder), end; it != end; ++it) {
    if (it->path().filename().string().compare(0, 6, "varlo_") != 0) continue;
    std::ifstream in(it->path().string());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

}  // namespace

TEST(RecorderLog, WritesItsLinesWhileFileLoggingIsOn) {
  auto theRig = usualRig(writeSound("log.raw", numberedBlocks(4)));
  Collector collector;
  RecorderImpl recorder;
  collector.connect(recorder);
  recorder.Init();  // file logging is off: nothing of it is written
  fileLoggingEnabled = true;
  recorder.Init();
  recorder.Mute();
  // The repeated Mute and UnMute are needed for the "Already mute" and "Already unmute" lines
  // expected below.
  recorder.Mute();
  recorder.UnMute();
  recorder.UnMute();
  recorder.Start(false);
  ASSERT_TRUE(collector.waitBlocks(2));
  recorder.Stop();
  recorder.StartPlay();
  ASSERT_TRUE(collector.waitReplayEnds(1));
  recorder.StopPlay();
  // Switched off before GetSystemInfo, so that its missing trace shows the switch is obeyed while
  // the recorder is still alive.
  fileLoggingEnabled = false;
  recorder.GetSystemInfo();

  const std::string text = logText();
  for (const char* line :
       {"varlo::RecorderImpl::Init", "About to open stream with: input=1 output=4 1 8 ", "Open device success",
        "Try to find the microphone device.", "found microphone.", "Find mic boost", "Disable mic boost", "Find mute",
        "open mixer success: id=1", "Already mute", "Already unmute", "Unmute, restore volume: 0.75",
        "varlo::RecorderImpl::Startend", "varlo::RecorderImpl::DeviceCheck", "Replay play the end"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Traces only while the switch is on: one Init traced, no GetSystemInfo.
  size_t inits = 0;
  // The "] " that ends glog's line prefix limits the count to lines that begin with the trace, and
  // leaves out a mention of the name inside another message.
  for (size_t at = text.find("] varlo::RecorderImpl::Init"); at != std::string::npos;
       at = text.find("] varlo::RecorderImpl::Init", at + 1))
    ++inits;
  EXPECT_EQ(inits, 1u);
  EXPECT_EQ(text.find("varlo::RecorderImpl::GetSystemInfo"), std::string::npos);
  // The constructor ran before the switch was turned on, so it left no trace.
  EXPECT_EQ(text.find("varlo::RecorderImpl::RecorderImpl"), std::string::npos);
  boost::system::error_code ignored;
  // With an error code passed in, a folder that cannot be removed does not throw and so does not
  // fail the test.
  fs::remove_all(logFolder, ignored);
}
