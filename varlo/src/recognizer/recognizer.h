#pragma once
// The audio consumer that turns speech into words with the decoder.
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "listener/listener.h"
#include "varlo/dictionary.h"
#include "varlo/grammar.h"

namespace varlo {

enum RecognizerState : int32_t { NotInitialized = 0, Initialized = 1, Running = 2 };

typedef std::vector<std::pair<std::string, std::string>> OptionPairs;

class Recognizer : public Listener {
 public:
  using Listener::Listener;
  virtual void Init(const boost::filesystem::path& modelFolder, const OptionPairs& options) = 0;
  virtual void Init(const boost::filesystem::path& modelFolder) = 0;
  virtual void RemoveAllGrammars() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The recording ended (the recorder stopped): the audio behind its last
  // words is no beginning for the next run. Called while no run decodes, or
  // on the recognizer thread.
  virtual void EndRecording() = 0;
  virtual int32_t AddGrammar(const Grammar& grammar) = 0;
  virtual int32_t AddGrammar(const Grammar& grammar, const GrammarOptions& options) = 0;
  virtual void SwitchGrammar(int32_t grammarId) = 0;
  virtual void AddDictionary(const Dictionary& dictionary) = 0;
  virtual void AddDictionary(const Dictionary& dictionary, const GrammarOptions& options) = 0;
  virtual bool RestartFrom(const std::string& word) = 0;
  virtual void ConnectLog(const LogSignal::slot_type& slot) = 0;  // replaces
};

// Throws RecognizerBadInitValuesException above 400000 samples per block.
boost::shared_ptr<Recognizer> createRecognizer(uint32_t blockSize);

}  // namespace varlo
