#pragma once
// The page's word grammars as the engine receives them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varlo {

struct Transition {
  std::string word;  // empty: a null transition
  int32_t index = 0;
  int32_t from = 0;
  int32_t to = 0;
  float probability = 1.0f;
  bool glue = false;
};

// The most states a grammar may have (end + 1).
constexpr int32_t maxGrammarStates = 65536;

struct Grammar {
  int32_t start = 0;
  int32_t end = 0;
  std::vector<Transition> transitions;

  // Checks the arcs against a word list (word to pronunciation); the reason
  // of a refusal goes to the log file.
  bool IsValid(const std::map<std::string, std::string>& wordList) const;
};

struct GrammarOptions {
  float reserved1 = 0.0f;
  int32_t minPhones = 2;
  int32_t reserved2 = 6;
  int32_t sensitivity = 50;
  bool noGarbage = false;
  bool compoundWords = false;
  bool writeGrammarFile = false;
  bool fixedExitProbability = false;
  float reserved3 = 0.01f;
  float silenceProbability = 0.1f;
  std::string restartWord;
};

}  // namespace varlo
