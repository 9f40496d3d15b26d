#include "logging/logging.h"

#include <boost/filesystem.hpp>
#include <exception>
#include <mutex>
#include <vector>

#include "win32/windows.h"

namespace fs = boost::filesystem;

namespace varlo {

std::atomic<bool> fileLoggingEnabled{false};
std::atomic<int32_t> pluginLogLevel{0};

namespace {
const char* const defaultTempDirectory = "C:/WINDOWS/TEMP";
const DWORD tempBufferSize = 260;
std::mutex setUpMutex;
bool loggingSetUp = false;  // under setUpMutex: engines can be made on several threads at once
}  // namespace

std::string getTempDirectory() {
  std::vector<char> buffer(tempBufferSize, '\0');
  const DWORD length = GetEnvironmentVariableA("TEMP", buffer.data(), tempBufferSize - 1);
  // 0: unset or empty. Above the size: the value does not fit, and a cut or
  // empty folder name would put the log and the pruning somewhere relative.
  if (length == 0 || length >= tempBufferSize - 1) return defaultTempDirectory;
  return std::string(buffer.data());
}

void setupLogging() {
  const std::lock_guard<std::mutex> lock(setUpMutex);
  if (loggingSetUp) return;
  // glog is one shared library for the whole process, while this flag is per
  // copy of the engine (the plug-in module carries its own): a second
  // InitGoogleLogging would abort the process.
  if (google::IsGoogleLoggingInitialized()) {
    loggingSetUp = true;
    return;
  }
  const std::string temp = getTempDirectory();
  // glog also keeps a file per higher severity, named by itself, in its
  // log folder (TMPDIR or /tmp when none is set): there too the temporary
  // folder, where the pruning looks. Set before the first of those files.
  FLAGS_log_dir = temp;
  google::InitGoogleLogging("varlo");
  google::SetLogDestination(google::GLOG_INFO, (fs::path(temp) / "varlo_").string().c_str());
  FLAGS_minloglevel = 0;
  loggingSetUp = true;
}

namespace {
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file that cannot be removed stays and still counts as handled.
void removeFirst(const std::vector<fs::path>& files, size_t count) {
  for (size_t i = 0; i < count && i < files.size(); ++i) {
    boost::system::error_code ignored;
    fs::remove(files[i], ignored);
  }
}

void pruneFolder(const std::string& folder) {
  const fs::path dir = fs::absolute(fs::path(folder));
  if (!fs::exists(dir) || !fs::is_directory(dir)) return;

  std::vector<fs::path> rawFiles;
  std::vector<fs::path> logFiles;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    if (fs::is_directory(it->status())) continue;  // status() follows links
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
}  // namespace

void cleanTempFiles(const std::string& folder) {
  if (folder.size() < 2) return;
  // Pruning is housekeeping: a folder that cannot be queried or listed is
  // left as it is rather than making the engine unusable.
  try {
    pruneFolder(folder);
  } catch (const std::exception& e) {
    VARLO_LOG(INFO) << "Cleaning up " << folder << " failed: " << e.what();
  }
}

void cleanTempFolders() {
  const std::string temp = getTempDirectory();
  cleanTempFiles(temp);
  cleanTempFiles(temp + "\\Low");
}

}  // namespace varlo
