#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <cstdio>

#include "logging/logging.h"
#include "recognizer/recognizer_impl.h"

namespace varlo {

namespace {

const int32_t samplesPerFrame = 160;
const int32_t finalWordGap = 80;  // frames between final words taken in one pass

// The path as the file-system library prints it: quoted, '"' and '&' escaped with '&'.
std::string quoted(const std::string& path) {
  std::string text = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') text += '&';
    text += c;
  }
  return text + "\"";
}

}  // namespace

int32_t leftoverSamples(const std::vector<std::pair<std::string, int32_t>>& path,
                        const std::set<std::string>& finalWords) {
  int32_t lastSpokenFrame = 0;
  for (const auto& segment : path) {
    const std::string& word = segment.first;
    const int32_t endFrame = segment.second;
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
        finalWords.count(cutAtUnderscoreParenthesis(word)) &&
        (lastSpokenFrame == 0 || endFrame - lastSpokenFrame > finalWordGap)) {
      lastSpokenFrame = endFrame;
      VARLO_LOG(INFO) << "lastSpokenFrame = " << endFrame;
    }
  }
  return lastSpokenFrame > 0 ? (path.back().second - lastSpokenFrame) * samplesPerFrame : 0;
}

std::string RecognizerImpl::BuildHypseg() {
  std::string hypseg;
  hypseg.reserve(512);
  path.clear();
  int32 score = 0;
  for (ps_seg_t* seg = sphinx::ps_seg_iter(decoder, &score); seg; seg = ps_seg_next(seg)) {
    const char* text = ps_seg_word(seg);
    int startFrame = 0, endFrame = 0;
    ps_seg_frames(seg, &startFrame, &endFrame);
    path.emplace_back(text ? text : "", endFrame);
    hypseg += path.back().first;
    hypseg += ' ';
    hypseg += std::to_string(endFrame);
    hypseg += ' ';
  }
  leftover = leftoverSamples(path, finalWords);
  leftoverDeadline = localTime() + boost::posix_time::milliseconds(500);
  VARLO_LOG(INFO) << "leftover " << leftover;
  VARLO_LOG(INFO) << "HYPSEG " << hypseg;
  return hypseg;
}

void RecognizerImpl::EndRecording() {
  std::lock_guard<std::mutex> lock(grammarMutex);
  leftover = 0;
}

void RecognizerImpl::ReuseLeftover(std::ofstream& rawFile) {
  const boost::posix_time::ptime now = localTime();
  if (leftover > 0 && now < leftoverDeadline) {
    LogPlugin("About to re-use leftover " + std::to_string(leftover));
    size_t n = std::min<size_t>(leftover, history.capacity());
    n = std::min(n, history.size());
    const std::vector<short> samples(history.end() - n, history.end());
    sphinx::ps_process_raw(decoder, samples.data(), n, 0, 0);
    if (rawFile.is_open())
      rawFile.write(reinterpret_cast<const char*>(samples.data()), n * sizeof(short));
  } else {
    VARLO_LOG(INFO) << "No leftover because leftover is " << leftover << " and time is "
                    << (leftoverDeadline - now);
  }
}

void RecognizerImpl::AppendHistory(const short* block, size_t count) {
  for (size_t i = 0; i < count; ++i) history.push_back(block[i]);
}

bool RecognizerImpl::OpenRawLog(std::ofstream& stream) {
  if (!fileLoggingEnabled) return false;
  const std::tm now = boost::posix_time::to_tm(boost::posix_time::second_clock::local_time());
  char name[64];
  std::snprintf(name, sizeof name, "varlo-%d-%02d-%02d--%02d-%02d-%02d.raw", now.tm_year + 1900,
                now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  const boost::filesystem::path path = boost::filesystem::path(getTempDirectory()) / name;
  LogPlugin("TESTLOGS: opening output raw file: " + quoted(path.string()));
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(path.parent_path(), error)) return false;
  stream.open(path.string(), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream.is_open()) return false;
  VARLO_LOG(INFO) << "open success";
  return true;
}

}  // namespace varlo
