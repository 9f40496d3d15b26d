#pragma once
// A recognizer with a command grammar, fed through its buffer, and what it sends back.
#include "recognizer_fixture.h"
#include "support/command_grammar.h"

namespace recognizer_test {

using testsupport::commandGrammar;

// The command words and a number word.
inline const Dictionary& commandWords() {
  static const Dictionary words = [] {
    Dictionary w = testsupport::commandWords();
    w["7"] = "S EH V AH N";
    return w;
  }();
  return words;
}

// Everything one recognizer sends.
struct Results {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PartialRecognitionResult> first, second;
  std::vector<FinalSegmentationResult> segmentations;

  void connect(Recognizer& r) {
    r.ConnectPartial([this](const PartialResult& p) {
      add(first, dynamic_cast<const PartialRecognitionResult&>(p));
    });
    r.ConnectSecondPartial([this](const PartialResult& p) {
      add(second, dynamic_cast<const PartialRecognitionResult&>(p));
    });
    r.ConnectFinal([this](const FinalResult& f) {
      std::lock_guard<std::mutex> lock(mutex);
      segmentations.push_back(dynamic_cast<const FinalSegmentationResult&>(f));
      changed.notify_all();
    });
  }
  void add(std::vector<PartialRecognitionResult>& list, const PartialRecognitionResult& p) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(p);
    changed.notify_all();
  }
  // Waits (60 s at most) until the condition holds under the lock.
  template <typename Condition>
  bool waitFor(Condition condition) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), condition);
  }
  bool waitForPartials(size_t n) {
    return waitFor([&] { return second.size() >= n; });
  }
};

// Pushes the samples as 800-sample blocks; returns the number of blocks.
inline size_t push(Recognizer& r, const std::vector<short>& samples) {
  const std::vector<short> padded = blocks(samples);
  for (size_t i = 0; i < padded.size(); i += 800) r.Push(padded.data() + i);
  return padded.size() / 800;
}

}  // namespace recognizer_test
