// Without TEMP the log file's base is "C:/WINDOWS/TEMP" joined with "varlo_":
// here a folder relative to the current directory. A program of its own,
// since glog is set up once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "logging/logging.h"

using namespace varlo;
namespace fs = boost::filesystem;

TEST(DefaultTemp, LogFileGoesToTheDefaultFolder) {
  char pattern[] = "/tmp/varlo-default-temp-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path previous = fs::current_path();
  fs::current_path(root);
  fs::create_directories("C:/WINDOWS/TEMP");
  unsetenv("TEMP");

  setupLogging();
  fileLoggingEnabled = true;
  VARLO_LOG(INFO) << "written without TEMP";
  google::FlushLogFiles(google::GLOG_INFO);

  std::string text;
  for (fs::directory_iterator it(root / "C:/WINDOWS/TEMP"), end; it != end; ++it) {
    if (it->path().filename().string().compare(0, 6, "varlo_") != 0) continue;
    std::ifstream in(it->path().string());
    std::ostringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  EXPECT_NE(text.find("written without TEMP"), std::string::npos);
  fileLoggingEnabled = false;
  fs::current_path(previous);
  fs::remove_all(root);
}
