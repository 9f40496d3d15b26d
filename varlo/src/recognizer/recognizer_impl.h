#pragma once
// The recognizer: decoder set-up, dictionary words, grammar builder with its
// garbage model, and the recognition loop with its leftover audio.
#include <sphinxbase/logmath.h>

#include <atomic>
#include <boost/circular_buffer.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <fstream>
#include <functional>
#include <utility>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "recognizer/decoder_grammar_set.h"
#include "recognizer/recognizer.h"
#include "varlo/results.h"

namespace varlo {

extern const char* const garbageWord;  // "CIFILLER-C"
extern const char* const silenceWord;  // "<sil>"
extern const char* const sentenceStartWord;  // "<s>"

// Developer tree searched after the given folder (build setting; tests may change it).
extern std::string sourceFolder;

std::string cutAtDash(const std::string& word);
std::string cutAtParenthesis(const std::string& word);
std::string cutAtUnderscoreParenthesis(const std::string& word);
std::string compoundName(const std::string& a, const std::string& b);

// The leftover rule for one segment of a best path: whether its word, ending at
// endFrame, becomes the last spoken final word after lastSpokenFrame.
bool movesLastSpoken(const std::string& word, int32_t endFrame, int32_t lastSpokenFrame,
                     const std::set<std::string>& finalWords);

// Samples of a best path (word and end frame of each segment) that lie behind
// its last spoken final word; 0 when no final word was spoken.
int32_t leftoverSamples(const std::vector<std::pair<std::string, int32_t>>& path,
                        const std::set<std::string>& finalWords);

// The two partial texts of the recognition loop, derived block by block from
// the HYPSEG strings alone. The previous block's string is kept with where its
// tokens end, so a block re-splits only what its string changed: the decoder's
// best path mostly keeps its prefix from one block to the next.
struct HypState {
  std::string hypseg;                 // of the previous block (none at first: one empty token)
  std::vector<uint32_t> tokenEnds{0};  // where each space-separated token of hypseg ends
  std::vector<uint32_t> wordEnds{0};   // length of current_hyp_test after each even token
  std::string current_hyp;       // after DerivePartials: the first partial text
  std::string previous_hyp;
  std::string current_hyp_test;  // every word of the latest hypothesis
  std::vector<uint32_t> changedEnds;  // scratch: the previous block's tokens past those kept
  std::string scratch;
};

// The decoder's best path as BuildHypseg last walked it: the next block
// rebuilds only the segments past the prefix the path kept.
struct BestPath {
  struct Step {
    std::string word;
    int32_t endFrame = 0;
    size_t hypsegEnd = 0;         // length of hypseg up to this segment
    int32_t lastSpokenFrame = 0;  // the leftover rule's frame after this segment
  };
  std::vector<Step> steps;  // the first `length` are the path; later ones keep their room
  size_t length = 0;
  std::string hypseg;
  std::vector<std::pair<size_t, int32_t>> spoken;  // segments that moved lastSpokenFrame, in order
  uint64_t finalWordsVersion = 0;  // of the final words the rule was applied with
};

class RecognizerImpl : public Recognizer {
 public:
  explicit RecognizerImpl(uint32_t blockSize);
  ~RecognizerImpl() override;

  void Init(const boost::filesystem::path& modelFolder, const OptionPairs& options) override;
  void Init(const boost::filesystem::path& modelFolder) override;
  void RemoveAllGrammars() override;
  void Start() override;
  void Stop() override;
  void EndRecording() override;
  int32_t AddGrammar(const Grammar& grammar) override;
  int32_t AddGrammar(const Grammar& grammar, const GrammarOptions& options) override;
  void SwitchGrammar(int32_t grammarId) override;
  void AddDictionary(const Dictionary& dictionary) override;
  void AddDictionary(const Dictionary& dictionary, const GrammarOptions& options) override;
  bool RestartFrom(const std::string& word) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;

  // The decoder's argument list for these model paths and option pairs.
  static std::vector<std::string> DecoderArguments(const std::string& dictionary,
                                                   const std::string& grammar,
                                                   const std::string& acousticModel,
                                                   const OptionPairs& options);
  static std::string FilterWord(const std::string& word);
  // One block's step of the partial texts (pure: state and HYPSEG string in, state out).
  static void DerivePartials(HypState& state, const std::string& hypseg);

  // The local clock of the leftover window (tests replace it).
  void SetClock(std::function<boost::posix_time::ptime()> clock);

 private:
  friend struct RecognizerTestAccess;
  typedef std::set<int32_t> StateSet;

  void InitBackground(boost::filesystem::path modelFolder, OptionPairs options);
  void InitFailed(int32_t status);
  void LogPlugin(const std::string& text);

  // Grammar side; callers hold grammarMutex.
  int32_t AddGrammarLocked(const Grammar& grammar);
  void SelectGrammarLocked(int32_t grammarId);
  int32_t getStartTransition(const Grammar& grammar, const std::string& word);
  StateSet AddWordTransitions(const Grammar& grammar, fsg_model_t* fsg, int32_t startState);
  void AddCompoundWords(const Grammar& grammar, fsg_model_t* fsg, int32_t startState);
  void WriteGrammarFile(fsg_model_t* fsg, const std::string& name);
  void AddGarbageModel(const Grammar& grammar, const StateSet& states, fsg_model_t* fsg,
                       int32_t startState);
  void AddSilenceWords(const StateSet& states, fsg_model_t* fsg);
  void AddStrippedWord(const std::string& word);
  int32_t logOf(double probability) const;

  // Run side.
  void Recognize();
  void RestartStep(std::vector<std::vector<Segment>>& segments, HypState& hyps);
  std::vector<Segment> EndUtterance();
  // Inside an utterance: its best path so far; after its end: the best path
  // that reaches the grammar's final state (empty when none does).
  std::vector<Segment> BestPathSegments();
  const std::string& BuildHypseg(const std::vector<sphinx::PathSegment>& segments);
  void ReuseLeftover(std::ofstream& rawFile);
  void AppendHistory(const short* block, size_t count);
  bool OpenRawLog(std::ofstream& stream);

  boost::thread workerThread;
  std::vector<std::string> grammarNames;
  std::map<int32_t, Grammar> grammars;
  // By base word, the garbage twins the decoder's dictionary took.
  std::map<std::string, std::set<std::string>> twinPronunciations;
  uint32_t blockSize;
  logmath_t* logMath;
  std::atomic<bool> running{false};
  int32_t grammarCounter = 0;
  int32_t selectedGrammar = -1;  // names no grammar until the first SwitchGrammar
  std::atomic<int32_t> state{NotInitialized};
  sphinx::Decoder* decoder = nullptr;
  sphinx::GrammarSet* grammarSet = nullptr;
  boost::circular_buffer<short> history;
  int32_t leftover = 0;
  std::set<std::string> finalWords;
  boost::posix_time::ptime leftoverDeadline;
  std::map<std::string, std::string> knownWords;
  LogSignal logSignal;
  GrammarOptions options;
  bool restartPending = false;

  // Guards the decoder, its grammar set, the grammar members, options and the
  // restart request: held by every decoding step and restart step of the
  // recognizer thread and by the grammar calls of other threads, so the set
  // never changes under a decoding step.
  std::mutex grammarMutex;
  // Serialises Start, Stop and the stop-and-start of grammar calls between
  // the callers' threads. Taken before grammarMutex, never on the recognizer thread.
  std::recursive_mutex runMutex;
  std::atomic<bool> initThreadRunning{false};
  std::function<boost::posix_time::ptime()> localTime;
  uint64_t finalWordsVersion = 0;  // counts the changes of finalWords
  BestPath path;                    // of the latest hypothesis
};

}  // namespace varlo
