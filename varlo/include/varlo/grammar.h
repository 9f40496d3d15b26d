#pragma once
// The page's word grammars as the engine receives them.
#include <cstdint>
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

struct Grammar {
  int32_t start = 0;
  int32_t end = 0;
  std::vector<Transition> transitions;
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
