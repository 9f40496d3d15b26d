#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>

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

std::vector<std::string> splitAtSpaces(const std::string& text) {
  std::vector<std::string> tokens;
  boost::split(tokens, text, boost::is_any_of(" "));
  return tokens;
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
  std::vector<std::string>& tokens = st.hyp_history[st.hyp_index];
  boost::split(tokens, hypseg, boost::is_any_of(" "));
  const int32_t cur = st.hyp_index;
  st.hyp_index = (st.hyp_index + 1) % 2;

  // Words whose end frame stayed within 30 ms over the last two blocks.
  const std::vector<std::string>& a = st.hyp_history[0];
  const std::vector<std::string>& b = st.hyp_history[1];
  st.current_hyp.clear();
  for (size_t p = 0; 2 * p + 1 < a.size() && 2 * p + 1 < b.size(); ++p) {
    if (a[2 * p] != b[2 * p]) break;
    const long frameA = std::strtol(a[2 * p + 1].c_str(), nullptr, 10);
    const long frameB = std::strtol(b[2 * p + 1].c_str(), nullptr, 10);
    if (std::labs(frameA - frameB) > stableFrames) break;
    appendWord(st.current_hyp, a[2 * p]);
  }
  VARLO_LOG(INFO) << "current_hyp " << st.current_hyp;

  st.current_hyp_test.clear();
  for (size_t i = 0; i < st.hyp_history[cur].size(); i += 2)
    appendWord(st.current_hyp_test, st.hyp_history[cur][i]);
  VARLO_LOG(INFO) << "current_hyp_test " << st.current_hyp_test;

  if (st.current_hyp != st.previous_hyp) {
    const std::vector<std::string> now = splitAtSpaces(st.current_hyp);
    const std::vector<std::string> before = splitAtSpaces(st.previous_hyp);
    size_t common = 0;
    while (common < now.size() && common < before.size() && now[common] == before[common])
      ++common;
    std::string text;
    for (size_t i = common; i < now.size(); ++i) text += " " + now[i];
    st.previous_hyp = st.current_hyp;
    st.current_hyp = boost::algorithm::trim_copy(text);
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
        const char* id = nullptr;
        const char* hyp = sphinx::ps_get_hyp(decoder, &score, &id);
        uttid = id ? id : "";
        if (!hyp) {
          hypseg.clear();
          score = 0;  // a block without hypothesis has no score of its own
        } else {
          VARLO_LOG(INFO) << "hyp " << hyp;
          hypseg = BuildHypseg();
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
    partial_recognition_result_test.hyp = boost::algorithm::trim_copy(hyps.current_hyp_test);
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
  segments.push_back(EndUtterance());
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
