/*
 * Works out how much audio followed the last final word and feeds it to the decoder again when the
 * next run starts soon enough. For each block with a best path, BuildHypseg renews the leftover
 * length and its deadline, while AppendHistory keeps the samples themselves. ReuseLeftover then
 * takes the tail of that history at the start of a run, before new blocks. leftover is shared
 * between threads and is used under grammarMutex.
 */
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <cstdio>

#include "logging/logging.h"
#include "recognizer/recognizer_impl.h"

namespace varlo {

namespace {

const int32_t samplesPerFrame = 160;
// At 10 ms a frame this is 0.8 seconds.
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

// True for a final word that starts with a digit and ends far enough after the last one counted.
// After frame 100, an end at 180 is too close and 181 counts; a last frame of 0 means none so far,
// so the first match always counts.
bool movesLastSpoken(const std::string& word, int32_t endFrame, int32_t lastSpokenFrame,
                     const std::set<std::string>& finalWords) {
  return !word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
         finalWords.count(cutAtUnderscoreParenthesis(word)) &&
         (lastSpokenFrame == 0 || endFrame - lastSpokenFrame > finalWordGap);
}

int32_t leftoverSamples(const std::vector<std::pair<std::string, int32_t>>& path,
                        const std::set<std::string>& finalWords) {
  int32_t lastSpokenFrame = 0;
  for (const auto& segment : path) {
    if (movesLastSpoken(segment.first, segment.second, lastSpokenFrame, finalWords)) {
      lastSpokenFrame = segment.second;
      VARLO_LOG(INFO) << "lastSpokenFrame = " << segment.second;
    }
  }
  // A last final word at frame 250 in a path ending at 300 leaves 50 * 160 = 8000 samples. A
  // positive frame also proves that the path is not empty.
  return lastSpokenFrame > 0 ? (path.back().second - lastSpokenFrame) * samplesPerFrame : 0;
}

// Writes the path as "word endFrame " pairs, redoing only what follows the first changed segment.
// From "7 40 8 71 " to "7 40 9 75 " the first pair stays and the text is cut back to it. The
// returned reference holds this path only until the next call.
const std::string& RecognizerImpl::BuildHypseg(const std::vector<sphinx::PathSegment>& segments) {
  if (path.finalWordsVersion != finalWordsVersion) {
    // The rule's frames of the kept segments were found with other final words.
    path.length = 0;
    path.spoken.clear();
    path.finalWordsVersion = finalWordsVersion;
  }
  std::string& hypseg = path.hypseg;
  hypseg.reserve(512);
  int32_t lastSpokenFrame = 0;
  // Back to the first i segments, which this block's path shares with the last one's.
  auto keep = [&](size_t i) {
    hypseg.resize(i ? path.steps[i - 1].hypsegEnd : 0);
    lastSpokenFrame = i ? path.steps[i - 1].lastSpokenFrame : 0;
    while (!path.spoken.empty() && path.spoken.back().first >= i) path.spoken.pop_back();
    // The pass logs the frames of the kept segments as well.
    if (fileLoggingEnabled)
      for (const auto& s : path.spoken) VARLO_LOG(INFO) << "lastSpokenFrame = " << s.second;
  };
  bool keeping = true;
  size_t i = 0;
  for (; i < segments.size(); ++i) {
    const char* text = segments[i].word ? segments[i].word : "";
    const int32_t endFrame = segments[i].endFrame;
    if (keeping) {
      // After the first difference nothing more is reused, since each step's text end and last
      // spoken frame build on the steps before it.
      if (i < path.length && path.steps[i].endFrame == endFrame && path.steps[i].word == text) continue;
      keeping = false;
      keep(i);
    }
    // Steps are overwritten but never removed; path.length tells how many belong to the current
    // path.
    if (i == path.steps.size()) path.steps.emplace_back();
    BestPath::Step& step = path.steps[i];
    step.word = text;
    step.endFrame = endFrame;
    hypseg += step.word;
    hypseg += ' ';
    hypseg += std::to_string(endFrame);
    hypseg += ' ';
    step.hypsegEnd = hypseg.size();
    if (movesLastSpoken(step.word, endFrame, lastSpokenFrame, finalWords)) {
      lastSpokenFrame = endFrame;
      path.spoken.emplace_back(i, endFrame);
      VARLO_LOG(INFO) << "lastSpokenFrame = " << endFrame;
    }
    step.lastSpokenFrame = lastSpokenFrame;
  }
  if (keeping) keep(i);  // the whole path was kept, or it lost its last segments
  path.length = i;
  leftover = lastSpokenFrame > 0 ? (path.steps[i - 1].endFrame - lastSpokenFrame) * samplesPerFrame : 0;
  // Renewed with each best path, so the 500 ms run from the last one.
  leftoverDeadline = localTime() + boost::posix_time::milliseconds(500);
  VARLO_LOG(INFO) << "leftover " << leftover;
  VARLO_LOG(INFO) << "HYPSEG " << hypseg;
  return hypseg;
}

void RecognizerImpl::EndRecording() {
  std::lock_guard<std::mutex> lock(grammarMutex);
  // Keeps the next run from replaying the end of a finished recording.
  leftover = 0;
}

// Runs under the caller's grammarMutex, once the utterance has been started.
void RecognizerImpl::ReuseLeftover(std::ofstream& rawFile) {
  const boost::posix_time::ptime now = localTime();
  if (leftover > 0 && now < leftoverDeadline) {
    LogPlugin("About to re-use leftover " + std::to_string(leftover));
    // The leftover can be longer than the history, which then supplies only what it has.
    size_t n = std::min<size_t>(leftover, history.capacity());
    n = std::min(n, history.size());
    const std::vector<short> samples(history.end() - n, history.end());
    sphinx::ps_process_raw(decoder, samples.data(), n, 0, 0);
    // The raw log gets the replayed samples too, so it matches what the decoder was given.
    if (rawFile.is_open())
      rawFile.write(reinterpret_cast<const char*>(samples.data()), n * sizeof(short));
  } else {
    VARLO_LOG(INFO) << "No leftover because leftover is " << leftover << " and time is "
                    << (leftoverDeadline - now);
  }
}

// The newest samples are at the end, where ReuseLeftover reads; replayed ones are not appended
// again.
void RecognizerImpl::AppendHistory(const short* block, size_t count) {
  for (size_t i = 0; i < count; ++i) history.push_back(block[i]);
}

// False when logging is off, the folder is missing or the file cannot be opened; Recognize carries
// on without a log and tests the stream before each write.
bool RecognizerImpl::OpenRawLog(std::ofstream& stream) {
  if (!fileLoggingEnabled) return false;
  const std::tm now = boost::posix_time::to_tm(boost::posix_time::second_clock::local_time());
  char name[64];
  // tm counts years from 1900 and months from 0.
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
