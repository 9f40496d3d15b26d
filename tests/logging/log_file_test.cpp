// The real log file: glog is set up once per process, so this test program
// points TEMP at a folder of its own before the first set-up.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../recognition-system/fakes.h"
#include "logging/logging.h"

using namespace varlo;
namespace fs = boost::filesystem;

namespace {

// The text of every log file of this process's set-up folder.
std::string logText() {
  // glog buffers its lines, so without this flush the text read below could miss what was just
  // logged.
  google::FlushLogFiles(google::GLOG_INFO);
  std::string text;
  for (fs::directory_iterator it(fakes::testTempFolder()), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    // Only names starting with "varlo_" are read. The WARNING and ERROR files and their links
    // start with "varlo." and drop out here, as do the sub-folders that the tests create.
    if (name.compare(0, 6, "varlo_") != 0 || !fs::is_regular_file(it->path())) continue;
    std::ifstream in(it->path().string());
    std::ostringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

// Reads the files afresh on each call, and they keep growing over the whole process. A test must
// therefore look for text that no earlier test has logged, or it would find the old line.
bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }

// Streams as "counted" and adds one to the caller's counter each time it is formatted, which shows
// whether a log statement evaluated its operands. The counter is borrowed and must outlive the
// statement.
struct Counted {
  int* formatted;
};
std::ostream& operator<<(std::ostream& out, const Counted& c) {
  ++*c.formatted;
  return out << "counted";
}

class LogFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // TEMP for the one set-up of this process, and elsewhere the folders
    // where glog puts the files it is given no folder for.
    fs::create_directories(elsewhere());
    // setenv copies the value, so the temporary string may go at the end of the statement.
    for (const char* variable : {"TEST_TMPDIR", "TMPDIR", "TMP"}) setenv(variable, elsewhere().c_str(), 1);
    setupLogging();
  }
  static std::string elsewhere() { return fakes::testTempFolder() + "/elsewhere"; }
  // Set again for each test, since one of them points TEMP at another folder.
  void SetUp() override { setenv("TEMP", fakes::testTempFolder().c_str(), 1); }
  // Both switches are globals that outlive a test, so they go back to off here; otherwise the next
  // test would start with logging on.
  void TearDown() override {
    fileLoggingEnabled = false;
    pluginLogLevel = 0;
  }
};

TEST_F(LogFile, SetUpOnceInTheTemporaryFolder) {
  fileLoggingEnabled = true;
  VARLO_LOG(INFO) << "first line of the process";
  EXPECT_TRUE(logged("first line of the process"));


  // The second folder really exists, so finding it empty at the end shows that the repeated set-up
  // opened no file there, not merely that the folder was missing.
  const std::string other = fakes::testTempFolder() + "/other";
  fs::create_directories(other);
  setenv("TEMP", other.c_str(), 1);
  setupLogging();  // no effect after the first time
  VARLO_LOG(INFO) << "after a second set-up";
  EXPECT_TRUE(logged("after a second set-up"));
  EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(LogFile, ErrorLinesGoToTheSameFile) {
  fileLoggingEnabled = true;
  // glog writes a line to the file of its own severity and to those of the lower ones, so an ERROR
  // line must turn up in the "varlo_" file as well.
  VARLO_LOG(ERROR) << "an error line";
  EXPECT_TRUE(logged("an error line"));
}

TEST_F(LogFile, TheFilesOfEverySeverityLandInTheTemporaryFolder) {
  fileLoggingEnabled = true;
  VARLO_LOG(ERROR) << "an error line in every file";
  google::FlushLogFiles(google::GLOG_INFO);
  // Collects the severities whose file really holds the line. A matching name alone is not enough,
  // since a file could exist without it.
  std::set<std::string> severities;
  for (fs::directory_iterator it(fakes::testTempFolder()), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    for (const char* severity : {"WARNING", "ERROR"}) {
      if (name.find(std::string(".log.") + severity + ".") == std::string::npos) continue;
      EXPECT_EQ(name.compare(0, 6, "varlo."), 0) << name;  // among the files the pruning counts
      std::ifstream in(it->path().string());
      std::ostringstream content;
      content << in.rdbuf();
      if (content.str().find("an error line in every file") != std::string::npos) severities.insert(severity);
    }
  }
  EXPECT_EQ(severities, (std::set<std::string>{"WARNING", "ERROR"}));
  // glog keeps a link to the newest file of a severity beside the files themselves.
  for (const char* link : {"varlo.WARNING", "varlo.ERROR"})
    EXPECT_TRUE(fs::is_symlink(fs::path(fakes::testTempFolder()) / link)) << link;
  EXPECT_TRUE(fs::is_empty(elsewhere()));
}

// Runs one file statement and one message statement under each pair of switches. The file half
// follows fileLoggingEnabled alone, and the message half needs a level above 0: 1 and 100 send, 0
// and -5 do not.
TEST_F(LogFile, TheTwoHalvesTestTheirSwitchesIndependently) {
  LogSignal signal;
  std::vector<std::string> sent;
  signal.connect([&](const std::string& c, const std::string& l, const std::string& m) {
    sent.push_back(c + "|" + l + "|" + m);
  });
  struct Case {
    bool fileLogging;
    int32_t level;
    bool inFile;
    bool asMessage;
  } cases[] = {
      {false, 0, false, false}, {true, 0, true, false}, {false, 100, false, true},
      {true, 100, true, true},  {false, 1, false, true}, {true, -5, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    fileLoggingEnabled = c.fileLogging;
    pluginLogLevel = c.level;
    // The running number gives each case a text of its own, so a line written by an earlier case
    // cannot satisfy the search.
    const std::string text = "switch case " + std::to_string(n++) + ";";
    int formatted = 0;
    sent.clear();
    VARLO_LOG(INFO) << text << Counted{&formatted};
    VARLO_MSG(signal, "PLUGIN", "WARN", text << Counted{&formatted});
    EXPECT_EQ(logged(text), c.inFile) << text;
    // The slot has already run when VARLO_MSG returns, so nothing waits here. The third case
    // (number 2) expects exactly "PLUGIN|WARN|switch case 2;counted".
    EXPECT_EQ(sent, c.asMessage ? std::vector<std::string>{"PLUGIN|WARN|" + text + "counted"}
                                : std::vector<std::string>())
        << text;
    EXPECT_EQ(formatted, int(c.inFile) + int(c.asMessage)) << text;  // a half that is off formats nothing
  }
}

TEST_F(LogFile, PruningLogsOnlyWhileFileLoggingIsOn) {
  for (bool on : {false, true}) {
    const fs::path dir = fakes::testTempFolder() + (on ? "/prune-on" : "/prune-off");
    fs::create_directories(dir);
    // Each temporary stream creates an empty file and closes it at once. Both kinds are one above
    // their limit, 1001 against 1000 raw files and 101 against 100 logs, so both get pruned.
    for (int i = 0; i < 1001; ++i) std::ofstream((dir / ("varlo-" + std::to_string(i) + ".raw")).string());
    for (int i = 0; i < 101; ++i) std::ofstream((dir / ("varlo_" + std::to_string(i))).string());
    fileLoggingEnabled = on;
    // The length so far marks where this round's lines begin, which keeps the second round from
    // seeing text of the first.
    const size_t before = logText().size();
    cleanTempFiles(dir.string());
    // 900 raw files and 10 logs remain, 910 in all, whether or not file logging is on: the switch
    // affects only the lines about the pruning.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 910) << on;
    const std::string added = logText().substr(before);
    EXPECT_EQ(added.find("Cleaning up raw file because there are too many: 1001") != std::string::npos, on);
    EXPECT_EQ(added.find("Cleaning up log files because there are too many: 101") != std::string::npos, on);
  }
}

TEST_F(LogFile, FacadeLinesAndPageLog) {
  fakes::Engine e;
  std::vector<std::string> sent;
  e.facade->ConnectLog(
      [&](const std::string&, const std::string&, const std::string& m) { sent.push_back(m); });
  // Message sending is switched on first, so that the empty list checked further down says
  // something about Log and not about a switch that was off.
  e.facade->EnablePluginLogs();

  e.facade->Log("written while off");
  EXPECT_FALSE(logged("written while off"));
  e.facade->EnableLogs();
  e.facade->Log("from the page");
  EXPECT_TRUE(logged("PLUGINLOG: from the page"));
  EXPECT_TRUE(sent.empty());  // Log never sends a message

  e.facade->Init("/opt/plugin");
  e.recognizer->emitInit(StatusConfigFailed);
  e.facade->Start(false);
  e.facade->StopSwitchStart(3);
  e.facade->Stop();
  e.facade->Replay();
  e.facade->ReplayStop();
  // The recognizer and the recorder report from a thread other than the one calling the facade.
  // The join makes sure that both reports are over before the test goes on.
  std::thread([&] {
    e.recognizer->emitPartial(StatusTimeout);
    e.recorder->reportDeviceLoss();
  }).join();
  // Fetched while the facade still exists, because the expected line contains this text.
  const std::string info = e.facade->SystemInfo();
  // Destroying the facade writes the destructor's line, so this has to come before the search.
  e.facade.reset();
  for (const std::string& line :
       {std::string("plugin current path: /opt/plugin"), std::string("Initialized done with status 4"),
        std::string("varlo::RecognitionSystemImpl::Start"), std::string("varlo::RecognitionSystemImpl::StopSwitchStart"),
        std::string("varlo::RecognitionSystemImpl::Stop"), std::string("varlo::RecognitionSystemImpl::Replay"),
        std::string("varlo::RecognitionSystemImpl::ReplayStop"), std::string("Time out, stop recorder"),
        std::string("Device unplugged, stop recorder"), "System Info: " + info,
        std::string("varlo::RecognitionSystemImpl::~RecognitionSystemImpl")}) {
    EXPECT_TRUE(logged(line)) << line;
  }
}

}  // namespace
