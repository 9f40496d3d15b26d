#include "logging/logging.h"

#include <boost/filesystem.hpp>
#include <vector>

#include "win32/windows.h"

namespace fs = boost::filesystem;

namespace varlo {

std::atomic<bool> fileLoggingEnabled{false};
std::atomic<int32_t> pluginLogLevel{0};

namespace {
bool loggingSetUp = false;  // touched on the browser thread only
}

std::string getTempDirectory() {
  std::vector<char> buffer(260, '\0');
  DWORD length = GetEnvironmentVariableA("TEMP", buffer.data(), 259);
  if (length == 0) return "C:/WINDOWS/TEMP";
  if (length > 259) {
    // Longer than the usual path limit: read it whole rather than lose it.
    buffer.assign(length + 1, '\0');
    length = GetEnvironmentVariableA("TEMP", buffer.data(), length);
    if (length == 0 || length >= buffer.size()) return "C:/WINDOWS/TEMP";
  }
  return std::string(buffer.data());
}

void setupLogging() {
  if (loggingSetUp) return;
  google::InitGoogleLogging("varlo");
  google::SetLogDestination(google::GLOG_INFO, (fs::path(getTempDirectory()) / "varlo_").string().c_str());
  // One file per process: the INFO file carries the higher severities too.
  google::SetLogDestination(google::GLOG_WARNING, "");
  google::SetLogDestination(google::GLOG_ERROR, "");
  google::SetLogDestination(google::GLOG_FATAL, "");
  FLAGS_minloglevel = 0;
  loggingSetUp = true;
}

namespace {
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void removeFirst(const std::vector<fs::path>& files, size_t count) {
  for (size_t i = 0; i < count && i < files.size(); ++i) {
    boost::system::error_code ignored;
    fs::remove(files[i], ignored);
  }
}
}  // namespace

void cleanTempFiles(const std::string& folder) {
  if (folder.size() < 2) return;
  const fs::path dir = fs::absolute(fs::path(folder));
  if (!fs::exists(dir) || !fs::is_directory(dir)) return;

  std::vector<fs::path> rawFiles;
  std::vector<fs::path> logFiles;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    if (fs::is_directory(it->status())) continue;
    const std::string name = it->path().filename().string();
    if (name.compare(0, 5, "varlo") != 0) continue;
    (endsWith(name, ".raw") ? rawFiles : logFiles).push_back(it->path());
  }
  if (rawFiles.size() > 1000) {
    VARLO_LOG(INFO) << "Cleaning up raw file because there are too many: " << rawFiles.size();
    removeFirst(rawFiles, rawFiles.size() - 900);
  }
  if (logFiles.size() > 100) {
    VARLO_LOG(INFO) << "Cleaning up log files because there are too many: " << logFiles.size();
    removeFirst(logFiles, logFiles.size() - 10);
  }
}

void cleanTempFolders() {
  const std::string temp = getTempDirectory();
  cleanTempFiles(temp);
  cleanTempFiles(temp + "\\Low");
}

}  // namespace varlo
