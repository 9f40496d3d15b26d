#pragma once
// Helpers of the recognizer tests: a real recognizer on the build's models,
// captured log lines, and speech made with espeak-ng.
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sphinxbase/err.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "decoder_access.h"
#include "speech.h"


namespace recognizer_test {

using namespace varlo;

inline std::string pluginRoot() { return VARLO_PLUGIN_ROOT; }

// A fresh folder under the system's temporary folder, removed at the end.
struct TempFolder {
  boost::filesystem::path path;
  TempFolder() {
    path = boost::filesystem::temp_directory_path() /
           boost::filesystem::unique_path("varlo-recognizer-%%%%%%%%");
    boost::filesystem::create_directories(path);
  }
  ~TempFolder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path, ignored);
  }
};

// The engine's temporary folder (TEMP) is a fresh folder of the test process.
class TempEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { setenv("TEMP", folder.path.c_str(), 1); }
  TempFolder folder;
};
static ::testing::Environment* const tempEnvironment =
    ::testing::AddGlobalTestEnvironment(new TempEnvironment);

// The decoder library's own chatter is not the tests' concern.
inline void quietDecoder() { err_set_logfp(NULL); }

// Collects the text of every log-file line while it is installed.
class LogCapture : public google::LogSink {
 public:
  LogCapture() {
    fileLoggingEnabled = true;
    google::AddLogSink(this);
  }
  ~LogCapture() override {
    google::RemoveLogSink(this);
    fileLoggingEnabled = false;
  }
  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(message, length);
    severities.push_back(severity);
    written.notify_all();
  }
  // Waits (60 s at most) for the line.
  bool waitFor(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex);
    return written.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  bool has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  google::LogSeverity severityOf(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line) return severities[i];
    return -1;
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<google::LogSeverity> severities;
  std::condition_variable written;
};

// Waits for the init results of one recognizer.
struct InitWaiter {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int32_t> statuses;
  std::vector<std::thread::id> threads;

  void connect(Recognizer& recognizer) {
    recognizer.ConnectInit([this](const InitResult& result) {
      std::lock_guard<std::mutex> lock(mutex);
      statuses.push_back(result.status);
      threads.push_back(std::this_thread::get_id());
      arrived.notify_all();
    });
  }
  // The status of the n-th result (from 1), or -1 when none came within 60 s.
  int32_t wait(size_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(60), [&] { return statuses.size() >= n; }))
      return -1;
    return statuses[n - 1];
  }
};

inline boost::shared_ptr<RecognizerImpl> makeRecognizer() {
  return boost::dynamic_pointer_cast<RecognizerImpl>(createRecognizer(800));
}

// A recognizer initialised from the build's installed layout.
inline boost::shared_ptr<RecognizerImpl> initializedRecognizer() {
  quietDecoder();
  auto recognizer = makeRecognizer();
  InitWaiter waiter;
  waiter.connect(*recognizer);
  recognizer->Init(pluginRoot());
  EXPECT_EQ(0, waiter.wait());
  recognizer->ConnectInit([](const InitResult&) {});
  return recognizer;
}

}  // namespace recognizer_test
