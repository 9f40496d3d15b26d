#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <boost/utility/string_view.hpp>
#include <cstdlib>
#include <cstring>

#include "logging/logging.h"
#include "recognizer/recognizer_impl.h"
#include "varlo/exceptions.h"

namespace varlo {

namespace {

const int32_t timeoutBlocks = 3270;
const int32_t stableFrames = 3;

void appendWord(std::string& text, const std::string& word) {
  text += RecognizerImpl::FilterWord(word);
  if (!text.empty() && text.back() != ' ') text += ' ';
}

// Length of the longest common prefix, compared a chunk at a time: the texts of
// a long utterance share thousands of bytes from one block to the next.
size_t commonPrefix(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  const size_t chunk = 64;
  size_t i = 0;
  while (i + chunk <= n && std::memcmp(a.data() + i, b.data() + i, chunk) == 0) i += chunk;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

std::string RecognizerImpl::FilterWord(const std::string& word) {
  // "<s>" is the second garbage label: the garbage arcs are made with it too.
  if (word.find(garbageWord) != std::string::npos || word.find(silenceWord) != std::string::npos ||
      word.find(sentenceStartWord) != std::string::npos || word.find('_') != std::string::npos)
    return "";
  return cutAtParenthesis(word);
}

void RecognizerImpl::DerivePartials(HypState& st, const std::string& hypseg) {
  // The leading tokens that this block's string repeats, with the space after them,
  // are the previous block's tokens: their ends stay, only the rest is split.
  const std::string& before = st.hypseg;
  const size_t same = commonPrefix(before, hypseg);
  const size_t count = st.tokenEnds.size();
  const bool unchanged = same == before.size() && same == hypseg.size();
  const size_t kept = unchanged ? count
                                : std::lower_bound(st.tokenEnds.begin(), st.tokenEnds.end(), same) -
                                      st.tokenEnds.begin();
  st.changedEnds.assign(st.tokenEnds.begin() + kept, st.tokenEnds.end());
  st.tokenEnds.resize(kept);
  if (!unchanged) {
    for (size_t from = kept ? st.tokenEnds.back() + 1 : 0;;) {
      const size_t space = hypseg.find(' ', from);
      if (space == std::string::npos) {
        st.tokenEnds.push_back(static_cast<uint32_t>(hypseg.size()));
        break;
      }
      st.tokenEnds.push_back(static_cast<uint32_t>(space));
      from = space + 1;
    }
  }
  const std::vector<uint32_t>& ends = st.tokenEnds;
  const std::vector<uint32_t>& oldEnds = st.changedEnds;  // the previous block's from token `kept` on
  auto token = [&](size_t i) {
    const size_t first = i ? ends[i - 1] + 1 : 0;
    return boost::string_view(hypseg).substr(first, ends[i] - first);
  };
  auto oldToken = [&](size_t i) {
    if (i < kept) return token(i);
    const size_t first = i == 0 ? 0 : (i - 1 < kept ? ends[i - 1] : oldEnds[i - 1 - kept]) + 1;
    return boost::string_view(before).substr(first, oldEnds[i - kept] - first);
  };
  auto frame = [&](boost::string_view text) {
    st.scratch.assign(text.data(), text.size());
    return std::strtol(st.scratch.c_str(), nullptr, 10);
  };

  // Words whose end frame stayed within 30 ms over the last two blocks: all of
  // those whose word and frame tokens were kept, and maybe some after them.
  const size_t oldCount = kept + oldEnds.size();
  size_t stable = kept / 2;
  for (size_t p = stable; 2 * p + 1 < ends.size() && 2 * p + 1 < oldCount; ++p, ++stable) {
    if (token(2 * p) != oldToken(2 * p)) break;
    if (std::labs(frame(token(2 * p + 1)) - frame(oldToken(2 * p + 1))) > stableFrames) break;
  }

  // All words: the text of the kept words stays.
  const size_t keptWords = (kept + 1) / 2;
  st.wordEnds.resize(keptWords);
  st.current_hyp_test.resize(keptWords ? st.wordEnds.back() : 0);
  for (size_t i = 2 * keptWords; i < ends.size(); i += 2) {
    const boost::string_view word = token(i);
    appendWord(st.current_hyp_test, std::string(word.data(), word.size()));
    st.wordEnds.push_back(static_cast<uint32_t>(st.current_hyp_test.size()));
  }
  // The stable words are the first of all words.
  st.current_hyp.assign(st.current_hyp_test, 0, stable ? st.wordEnds[stable - 1] : 0);
  VARLO_LOG(INFO) << "current_hyp " << st.current_hyp;
  VARLO_LOG(INFO) << "current_hyp_test " << st.current_hyp_test;
  st.hypseg = hypseg;

  if (st.current_hyp != st.previous_hyp) {
    // Both texts are words each followed by one space: the words they share end
    // at the last space before the first character where they differ.
    const size_t differ = commonPrefix(st.current_hyp, st.previous_hyp);
    const size_t space = differ ? st.current_hyp.rfind(' ', differ - 1) : std::string::npos;
    st.previous_hyp = st.current_hyp;
    st.current_hyp.erase(0, space == std::string::npos ? 0 : space + 1);
    boost::algorithm::trim(st.current_hyp);
  } else {
    boost::algorithm::trim(st.current_hyp);
    const size_t space = st.current_hyp.rfind(' ');
    if (space != std::string::npos) st.current_hyp = st.current_hyp.substr(space);
  }
}

void RecognizerImpl::Start() {
  VARLO_LOG(INFO) << "varlo::RecognizerImpl::Start";
  std::lock_guard<std::recursive_mutex> run(runMutex);
  if (state == Running) Stop();
  if (state != Initialized) {
    LogPlugin("Recognizer not initialized");
    throw RecognizerNotInitializedException();
  }
  {
    std::lock_guard<std::mutex> lock(grammarMutex);
    sphinx::ps_start_utt(decoder, nullptr);
    restartPending = false;
  }
  running = true;
  buffer->SetConsuming(true);
  // The ended init thread (or one just emitting its result) is let go.
  if (workerThread.joinable()) {
    if (workerThread.get_id() == boost::this_thread::get_id())
      workerThread.detach();
    else
      workerThread.join();
  }
  workerThread = boost::thread(&RecognizerImpl::Recognize, this);
  state = Running;
  VARLO_LOG(INFO) << "Recognizer thread started";
}

void RecognizerImpl::Stop() {
  VARLO_LOG(INFO) << "varlo::RecognizerImpl::Stop";
  if (workerThread.get_id() == boost::this_thread::get_id()) {
    // Called from a result handler on the recognizer thread: the thread cannot join itself.
    running = false;
    return;
  }
  std::lock_guard<std::recursive_mutex> run(runMutex);
  if (state == NotInitialized) {
    VARLO_LOG(INFO) << "Recognizer Not Initialized";
    return;
  }
  if (state == Running) {
    running = false;
    buffer->SetConsuming(false);  // a wait for audio ends at once
    if (workerThread.joinable()) workerThread.join();
    buffer->Clear();
  }
  state = Initialized;
}

bool RecognizerImpl::RestartFrom(const std::string& word) {
  std::lock_guard<std::mutex> lock(grammarMutex);
  restartPending = true;
  options.restartWord = word;
  return true;
}

void RecognizerImpl::Recognize() {
  VARLO_LOG(INFO) << "varlo::RecognizerImpl::Recognize";
  std::ofstream rawFile;
  OpenRawLog(rawFile);

  std::vector<short> block(blockSize);
  int32_t loop_count = 0;
  std::string hypseg;
  hypseg.reserve(255);
  HypState hyps;
  hyps.current_hyp.reserve(255);
  hyps.previous_hyp.reserve(255);
  PartialRecognitionResult partial_recognition_result;
  PartialRecognitionResult partial_recognition_result_test;
  std::vector<std::vector<Segment>> segments;
  std::string uttid;
  std::vector<sphinx::PathSegment> bestPath;

  {
    std::lock_guard<std::mutex> lock(grammarMutex);
    options.restartWord.clear();
    ReuseLeftover(rawFile);
  }

  while (running) {
    VARLO_LOG(INFO) << "Entering recognition loop";
    {
      std::lock_guard<std::mutex> lock(grammarMutex);
      if (!options.restartWord.empty()) RestartStep(segments, hyps);
    }
    if (!buffer->Pop(block.data())) {
      VARLO_LOG(INFO) << "recognizer thread, pop back buffer is empty";
      continue;
    }
    if (rawFile.is_open())
      rawFile.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(short));
    AppendHistory(block.data(), block.size());

    int32 score = 0;
    bool timedOut = false;
    {
      std::lock_guard<std::mutex> lock(grammarMutex);
      sphinx::ps_process_raw(decoder, block.data(), blockSize, 0, 0);
      timedOut = ++loop_count >= timeoutBlocks;
      if (!timedOut) {
        uttid = sphinx::ps_get_uttid(decoder);
        // A block without hypothesis has no score of its own (0).
        if (!sphinx::ps_best_path(decoder, bestPath, &score)) {
          hypseg.clear();
        } else {
          if (fileLoggingEnabled) {
            // Only the log shows the hypothesis's text.
            int32 ignored = 0;
            const char* hyp = sphinx::ps_get_hyp(decoder, &ignored, nullptr);
            VARLO_LOG(INFO) << "hyp " << (hyp ? hyp : "");
          }
          hypseg = BuildHypseg(bestPath);
        }
      }
    }
    if (timedOut) {
      LogPlugin("recognizer thread loop is 3270");
      running = false;
      // The facade stops the recorder from this thread: a push waiting for
      // room here must not hold that stop up.
      buffer->SetConsuming(false);
      partial_recognition_result.status = StatusTimeout;
      partialSignal(partial_recognition_result);
      break;
    }

    DerivePartials(hyps, hypseg);
    bool pending;
    {
      std::lock_guard<std::mutex> lock(grammarMutex);
      pending = restartPending;
    }
    partial_recognition_result.status = StatusOk;
    partial_recognition_result.hyp = pending ? "" : hyps.current_hyp;
    boost::algorithm::trim(partial_recognition_result.hyp);
    partial_recognition_result.score = score;
    partial_recognition_result.uttid = uttid;
    partialSignal(partial_recognition_result);
    VARLO_LOG(INFO) << "partial_recognition_result.hyp " << partial_recognition_result.hyp;

    partial_recognition_result_test.status = StatusOk;
    partial_recognition_result_test.hyp = hyps.current_hyp_test;  // into the record's room
    boost::algorithm::trim(partial_recognition_result_test.hyp);
    partial_recognition_result_test.hypseg = hypseg;
    partial_recognition_result_test.score = score;
    partial_recognition_result_test.uttid = uttid;
    secondPartialSignal(partial_recognition_result_test);
  }

  buffer->SetConsuming(false);
  if (rawFile.is_open()) rawFile.close();
  logMessage(logSignal, "PLUGIN", "INFO", "hyp: " + hyps.current_hyp);
  logMessage(logSignal, "PLUGIN", "INFO", "hypseg: " + hypseg);
  {
    std::lock_guard<std::mutex> lock(grammarMutex);
    segments.push_back(EndUtterance());
  }
  FinalSegmentationResult result;
  result.segments = std::move(segments);
  finalSignal(result);
}

void RecognizerImpl::RestartStep(std::vector<std::vector<Segment>>& segments, HypState& hyps) {
  // The page restarts where the learner stopped, so the grammar's end is often
  // out of reach: the decoder's final search then finds no path, and the words
  // said before the restart would be lost. They are the best path so far,
  // which the partial results came from.
  std::vector<Segment> sofar = BestPathSegments();
  std::vector<Segment> ended = EndUtterance();
  segments.push_back(ended.empty() ? std::move(sofar) : std::move(ended));
  const auto current = grammars.find(selectedGrammar);
  const Grammar grammar = current == grammars.end() ? Grammar() : current->second;
  try {
    const int32_t id = AddGrammarLocked(grammar);
    // The switch in place: SwitchGrammar without the stop and start.
    VARLO_LOG(INFO) << "varlo::RecognizerImpl::SwitchGrammar";
    SelectGrammarLocked(id);
  } catch (const RecognizerException&) {
    // The run goes on: a new utterance with the grammar in force.
    LogPlugin("Restart from word " + options.restartWord + " failed, keeping the current grammar");
  }
  sphinx::ps_start_utt(decoder, nullptr);
  restartPending = false;
  options.restartWord.clear();
  hyps.previous_hyp.clear();
}

std::vector<Segment> RecognizerImpl::EndUtterance() {
  sphinx::ps_end_utt(decoder);
  return BestPathSegments();
}

std::vector<Segment> RecognizerImpl::BestPathSegments() {
  std::vector<Segment> list;
  int32 score = 0;
  for (ps_seg_t* seg = sphinx::ps_seg_iter(decoder, &score); seg; seg = ps_seg_next(seg)) {
    Segment segment;
    ps_seg_frames(seg, &segment.startFrame, &segment.endFrame);
    const char* word = ps_seg_word(seg);
    segment.word = word ? word : "";
    list.push_back(segment);
  }
  return list;
}

}  // namespace varlo
