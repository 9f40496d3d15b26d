/*
 * Decides whether a grammar can be used with a given word list, logging the reason and returning
 * false at the first failed check. Cheap whole-grammar checks come first, then one pass collects
 * the state sets that a second pass tests each transition against.
 */
#include "varlo/grammar.h"

#include <set>

#include "logging/logging.h"

namespace varlo {

bool Grammar::IsValid(const std::map<std::string, std::string>& wordList) const {
  if (wordList.empty() || transitions.empty()) {
    VARLO_LOG(INFO) << "Empty dict or transitions: dict size is " << wordList.size()
                    << " transitions size is " << transitions.size();
    return false;
  }
  // The decoder grammar has end + 1 states; arcs outside them have nowhere to go.
  if (end < 0 || end >= maxGrammarStates) {
    VARLO_LOG(INFO) << "Bad grammar: end state " << end << " out of range";
    return false;
  }
  // Both sets must be complete before any check, since transitions may be listed in any order.
  std::set<int32_t> fromStates, toStates;
  for (const Transition& t : transitions) {
    fromStates.insert(t.from);
    toStates.insert(t.to);
  }
  for (const Transition& t : transitions) {
    // This looks one arc back and is no search from start: a source state passes once some
    // transition enters it.
    if (t.from != start && !toStates.count(t.from)) {
      VARLO_LOG(INFO) << "Bad grammar: Can't find pre state for state " << t.from;
      return false;
    }
    if (t.to != end && !fromStates.count(t.to)) {
      VARLO_LOG(INFO) << "Bad grammar: Can't find afterward state for state " << t.to;
      return false;
    }
    // An empty word marks a null transition, which needs no dictionary entry.
    if (!t.word.empty() && !wordList.count(t.word)) {
      VARLO_LOG(INFO) << "Bad grammar: word " << t.word << " not in the dictionary";
      return false;
    }
    // The decoder library ends the process on such a null arc.
    if (t.word.empty() && t.probability > 1.0f) {
      VARLO_LOG(INFO) << "Bad grammar: null transition from " << t.from << " to " << t.to
                      << " has probability " << t.probability << " above 1";
      return false;
    }
    // With end 3, states 0 to 3 pass and 4 is rejected.
    for (int32_t s : {t.from, t.to}) {
      if (s < 0 || s > end) {
        VARLO_LOG(INFO) << "Bad grammar: state " << s << " out of range 0 to " << end;
        return false;
      }
    }
  }
  return true;
}

}  // namespace varlo
