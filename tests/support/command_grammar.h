#pragma once
// The small command grammar ("open|close the door|window") and its words,
// shared by the recognizer's and the whole engine's tests.
#include <tuple>

#include "varlo/dictionary.h"
#include "varlo/grammar.h"

namespace testsupport {

inline varlo::Grammar commandGrammar() {
  varlo::Grammar g;
  g.start = 0;
  g.end = 3;
  const std::tuple<int32_t, int32_t, const char*> arcs[] = {
      {0, 1, "open"}, {0, 1, "close"}, {1, 2, "the"}, {2, 3, "door"}, {2, 3, "window"}};
  for (const auto& a : arcs) {
    varlo::Transition t;
    t.from = std::get<0>(a);
    t.to = std::get<1>(a);
    t.word = std::get<2>(a);
    g.transitions.push_back(t);
  }
  return g;
}

// One word, "7": a grammar-final word beginning with a digit, which the
// leftover audio rule looks for. Its pronunciation is "S EH V AH N".
inline varlo::Grammar sevenGrammar() {
  varlo::Grammar g;
  g.end = 1;
  varlo::Transition t;
  t.to = 1;
  t.word = "7";
  g.transitions.push_back(t);
  return g;
}

inline const varlo::Dictionary& commandWords() {
  static const varlo::Dictionary words = {
      {"open", "OW P AH N"}, {"close", "K L OW S"}, {"the", "DH AH"}, {"door", "D AO R"}, {"window", "W IH N D OW"}};
  return words;
}

}  // namespace testsupport
