/*
 * Widens a grammar so that garbage arcs can absorb speech outside it. The sensitivity option
 * passes through step functions that yield probabilities, and logOf turns these into the integer
 * logs the arcs carry. AddGarbageModel lays arcs along, against and out of the grammar's
 * transitions, then has AddSilenceWords put a pause loop on each state. On the way,
 * AddStrippedWord may give words leading to the end state shorter alternates in the dictionary.
 */
#include "recognizer/garbage_model.h"

#include <sphinxbase/bitvec.h>

#include <algorithm>
#include <cstdint>

#include "logging/logging.h"
#include "recognizer/recognizer_impl.h"

namespace varlo {

// Squares base once per bit of n and multiplies in the squares whose bit is set: n = 5 uses base
// and base^4. A negative n is widened before negation, since -INT32_MIN does not fit in 32 bits.
double integerPower(double base, int32_t n) {
  uint64_t m = n < 0 ? -static_cast<int64_t>(n) : n;
  double result = 1.0;
  for (double square = base; m; m >>= 1, square *= square)
    if (m & 1) result *= square;
  return n < 0 ? 1.0 / result : result;
}

namespace {

// 10^-n
double tenToMinus(int32_t n) { return integerPower(0.1, n); }

// Rounds towards zero: scaled(33, 148) is 48, from 48.84. The product is taken in double, so it
// cannot overflow an int.
int32_t scaled(int32_t sensitivity, int32_t k) {
  return static_cast<int32_t>(static_cast<double>(sensitivity) * k / 100);
}

// s + d without wrapping: a page's extreme sensitivity stays on its side of the rules.
int32_t saturatingAdd(int32_t s, int32_t d) {
  const int64_t sum = static_cast<int64_t>(s) + d;
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, sum)));
}

}  // namespace

// Rises with s, from 1e-87 at 0 through 1e-13 at 50 to 1e-6 at 100.
double garbageWordProbability(int32_t s) {
  if (s < 0) return 1e-87;
  if (s < 50) return tenToMinus(87 - scaled(s, 148));
  if (s <= 100) return tenToMinus(20 - scaled(s, 14));
  return 1e-6;
}

// The results are weights and may exceed 1: at s = 100 the exponent is 15 - 16 = -1 (7 - 8 with
// glue), which gives 10, the value kept above 100.
double transitionProbability(int32_t s, bool glue) {
  if (glue) {
    if (s < 0) return 1e-15;
    if (s < 50) return tenToMinus(15 - scaled(s, 24));
    if (s <= 100) return tenToMinus(7 - scaled(s, 8));
    return 10.0;
  }
  if (s < 0) return 1e-40;
  if (s < 25) return tenToMinus(40 - scaled(s, 116));
  if (s <= 100) return tenToMinus(15 - scaled(s, 16));
  return 10.0;
}

// Has no floor for negative s, unlike the two functions above: s = -100 gives 1e-126.
double exitProbability(int32_t s, bool fixed) {
  if (fixed) return 1e-15;
  if (s < 50) return tenToMinus(54 - scaled(s, 72));
  return 1e-18;
}

int32_t shiftedSensitivity(int32_t s) { return s > 1 ? saturatingAdd(s, 20) : s; }

// The weight multiplies a logarithm, so it acts as a power: 5 turns a probability of 0.1 into
// 1e-5, and a larger weight makes silence less likely.
double silenceWeight(int32_t s) {
  if (s <= 25) return 5.0;
  if (s < 50) return 7.5;
  return 10.0;
}

std::string twinName(const std::string& word) { return word + "_"; }

int32_t RecognizerImpl::logOf(double probability) const {
  return logmath_log(logMath, probability);
}

void RecognizerImpl::AddGarbageModel(const Grammar& grammar, const StateSet& states,
                                     fsg_model_t* fsg, int32_t startState) {
  const int32_t garbageId = fsg_model_word_add(fsg, garbageWord);
  const int32_t sentenceId = fsg_model_word_add(fsg, sentenceStartWord);
  const int32_t s = options.sensitivity;
  const int32_t shifted = shiftedSensitivity(s);

  for (const Transition& t : grammar.transitions) {
    if (t.from < startState) continue;
    if (!t.glue && twinPronunciations.count(t.word)) {
      const std::string twin = twinName(t.word);
      const double probability = garbageWordProbability(s);
      VARLO_LOG(INFO) << "Adding garbage word " << twin << " with probability " << probability;
      fsg_model_trans_add(fsg, t.from, t.to, logOf(probability),
                          fsg_model_word_add(fsg, twin.c_str()));
    }
    if (s <= 90 && t.to == grammar.end && t.from != startState) {
      // Into the end state garbage is less likely, so a final word is not swallowed.
      const int32_t s1 = saturatingAdd(s, s <= 80 ? -20 : 0);
      // At s = 50, s1 is 30 and garbage gets 1e-11 instead of 1e-7, while the sentence word is
      // shifted back to 50 and gets 1e-7. From 81 to 90, s1 equals s.
      fsg_model_trans_add(fsg, t.from, t.to, logOf(transitionProbability(s1, false)), garbageId);
      fsg_model_trans_add(fsg, t.from, t.to,
                          logOf(transitionProbability(shiftedSensitivity(s1), false)), sentenceId);
      AddStrippedWord(t.word);
    } else {
      fsg_model_trans_add(fsg, t.from, t.to, logOf(transitionProbability(s, t.glue)), garbageId);
      fsg_model_trans_add(fsg, t.from, t.to, logOf(transitionProbability(shifted, t.glue)),
                          sentenceId);
    }
    fsg_model_trans_add(fsg, t.to, t.from, logOf(transitionProbability(s, t.glue)), garbageId);
    fsg_model_trans_add(fsg, t.to, t.from, logOf(transitionProbability(shifted, t.glue)),
                        sentenceId);
  }

  // With a restart word the exits keep 1e-15 at any sensitivity; otherwise s = 0 would push them
  // down to 1e-54.
  const bool fixed = options.fixedExitProbability || !options.restartWord.empty();
  const int32_t exitLog = logOf(exitProbability(s, fixed));
  for (int32_t st : states) {
    if (st == grammar.start) continue;
    fsg_model_trans_add(fsg, st, startState, exitLog, garbageId);
    fsg_model_trans_add(fsg, st, startState, exitLog, sentenceId);
  }
  AddSilenceWords(states, fsg);
}

void RecognizerImpl::AddSilenceWords(const StateSet& states, fsg_model_t* fsg) {
  const int32_t garbageId = fsg_model_word_add(fsg, garbageWord);
  const int32_t silenceId = fsg_model_word_add(fsg, silenceWord);
  // Allocated after both words are added, so the vector covers their ids. Words marked here are
  // fillers, which ps_best_path does not count as a hypothesis.
  if (!fsg->silwords) fsg->silwords = static_cast<bitvec_t*>(bitvec_alloc(fsg->n_word_alloc));
  bitvec_set(fsg->silwords, garbageId);
  bitvec_set(fsg->silwords, silenceId);
  const int32_t loop =
      static_cast<int32_t>(silenceWeight(options.sensitivity) * logOf(options.silenceProbability));
  for (int32_t st : states) fsg_model_trans_add(fsg, st, st, loop, silenceId);
}

void RecognizerImpl::AddStrippedWord(const std::string& word) {
  VARLO_LOG(INFO) << "Entering AddStrippedWord with " << word;
  // The (1001) entry marks a word as done, so another grammar ending in it adds nothing.
  if (word == garbageWord || !knownWords.count(word) || knownWords.count(word + "(1001)")) return;
  // Drops the last phone, "K AE T" becoming "K AE"; a single phone stays as it is.
  auto strip = [](const std::string& pronunciation) {
    const size_t space = pronunciation.rfind(' ');
    return space == std::string::npos ? pronunciation : pronunciation.substr(0, space);
  };
  auto add = [this](const std::string& name, const std::string& pronunciation) {
    knownWords[name] = pronunciation;
    sphinx::ps_add_word(decoder, name.c_str(), pronunciation.c_str(), 0);
  };
  add(word + "(1001)", strip(knownWords[word]));
  // Walks the alternates from (2) to the first gap in the numbering; word(2) yields word(1003).
  for (int32_t n = 2;; ++n) {
    const auto alternate = knownWords.find(word + "(" + std::to_string(n) + ")");
    if (alternate == knownWords.end()) break;
    add(word + "(" + std::to_string(n + 1001) + ")", strip(alternate->second));
  }
}

}  // namespace varlo
