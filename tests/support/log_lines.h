#pragma once
// The lines the engine writes to its log file, caught as glog hands them out.
// Including this header sets the engine's log up, before the first test, in a
// temporary folder of the test program.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "support/spoken_audio.h"

namespace testsupport {

// Turns file logging on for its lifetime and keeps every line written meanwhile.
class LogLines : public google::LogSink {
 public:
  LogLines() {
    google::AddLogSink(this);
    varlo::fileLoggingEnabled = true;
  }
  ~LogLines() override {
    varlo::fileLoggingEnabled = false;
    google::RemoveLogSink(this);
  }

  void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::string(message, length));
    if (severity != google::GLOG_INFO) lines.back() += " [severity " + std::to_string(severity) + "]";
  }

  // The lines so far (a line of another severity than INFO carries it at its end).
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

class LogFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    folder.reset(new TempFolder());
    setenv("TEMP", folder->path.c_str(), 1);
    varlo::setupLogging();
  }
  void TearDown() override { folder.reset(); }

 private:
  std::unique_ptr<TempFolder> folder;
};

inline ::testing::Environment* const logFolder = ::testing::AddGlobalTestEnvironment(new LogFolder);

}  // namespace testsupport
