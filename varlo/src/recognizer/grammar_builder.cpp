/*
 * Turns grammars into the decoder's finite-state graphs and manages the set that holds them. A
 * grammar is checked, named after the counter, filled with word, compound and garbage arcs, and
 * handed to the set; selecting it is a separate step. grammarMutex guards the set, the options and
 * the tables kept here. Where runMutex is needed too, it is taken first, and the recognizer thread
 * is stopped and started outside grammarMutex.
 */
#include <boost/filesystem/operations.hpp>

#include "logging/logging.h"
#include "recognizer/recognizer_impl.h"
#include "varlo/exceptions.h"

namespace varlo {

namespace {

// Cuts at the first marker; a word without one comes back whole, and one that begins with it
// becomes empty.
std::string cutAt(const std::string& word, const char* marker) {
  const size_t position = word.find(marker);
  return position == std::string::npos ? word : word.substr(0, position);
}

}  // namespace

std::string cutAtDash(const std::string& word) { return cutAt(word, "-"); }
std::string cutAtParenthesis(const std::string& word) { return cutAt(word, "("); }
// "7_(2)" gives "7" here, while cutAtParenthesis would leave "7_".
std::string cutAtUnderscoreParenthesis(const std::string& word) { return cutAt(word, "_("); }
std::string compoundName(const std::string& a, const std::string& b) { return a + "_" + b; }

int32_t RecognizerImpl::AddGrammar(const Grammar& grammar, const GrammarOptions& newOptions) {
  std::lock_guard<std::mutex> lock(grammarMutex);
  // The new options stay in force even when the grammar is then rejected.
  options = newOptions;
  return AddGrammarLocked(grammar);
}

int32_t RecognizerImpl::AddGrammar(const Grammar& grammar) {
  std::lock_guard<std::mutex> lock(grammarMutex);
  return AddGrammarLocked(grammar);
}

// The caller holds grammarMutex, which is not recursive: RestartStep, already under the lock, has
// to come here and not through AddGrammar.
int32_t RecognizerImpl::AddGrammarLocked(const Grammar& grammar) {
  if (!grammar.IsValid(knownWords)) {
    LogPlugin("Grammar is invalid!");
    throw RecognizerInvalidGrammarException();
  }
  VARLO_LOG(INFO) << "About to init new fsg starting with word " << options.restartWord;
  const int32_t id = grammarCounter;
  const std::string name = std::to_string(id);
  grammarNames.push_back(name);
  const int32_t startState =
      options.restartWord.empty() ? 0 : getStartTransition(grammar, options.restartWord);

  // States are numbered 0 to grammar.end, so an end of 4 needs room for 5.
  fsg_model_t* fsg = fsg_model_init(name.c_str(), logMath, 1.0, grammar.end + 1);
  if (!fsg) {
    VARLO_LOG(ERROR) << "RecognizerDefectException, fsg_model_init error";
    logMessage(logSignal, "PLUGIN", "INFO", "RecognizerDefectException, fsg_model_init error");
    throw RecognizerDefectException();
  }
  const StateSet states = AddWordTransitions(grammar, fsg, startState);
  if (options.compoundWords) AddCompoundWords(grammar, fsg, startState);
  if (!options.noGarbage) AddGarbageModel(grammar, states, fsg, startState);
  fsg->start_state = startState;
  fsg->final_state = grammar.end;
  if (options.writeGrammarFile) WriteGrammarFile(fsg, name);

  VARLO_LOG(INFO) << "About to add fsg to set";
  // The set returns the graph it holds under this name. Only when that is the new one does the set
  // own it; otherwise it is freed here.
  if (sphinx::fsg_set_add(grammarSet, name.c_str(), fsg) != fsg) {
    VARLO_LOG(ERROR) << "Error with new fsg: " << name;
    logMessage(logSignal, "PLUGIN", "INFO", "Error with new fsg: " + name);
    fsg_model_free(fsg);
    throw RecognizerInvalidGrammarException();
  }
  // The set now holds this name, so the id is used up even if the update below throws.
  ++grammarCounter;
  if (sphinx::ps_update_fsgset(decoder) != grammarSet) {
    VARLO_LOG(ERROR) << "Error updating the set";
    logMessage(logSignal, "PLUGIN", "INFO", "Error updating the set");
    throw RecognizerDefectException();
  }
  // RestartStep builds the shortened grammar from this copy.
  grammars[id] = grammar;
  return id;
}

// Finds the lowest state that an arc for the word leaves. With "12-1" leaving state 5 and "12-2"
// leaving state 3, the word "12" gives 3. Without a match the result is 0, which keeps the whole
// grammar.
int32_t RecognizerImpl::getStartTransition(const Grammar& grammar, const std::string& word) {
  VARLO_LOG(INFO) << "In getStartTransition, looking for start transition for word " << word;
  bool found = false;
  int32_t state = 0;
  for (const Transition& t : grammar.transitions) {
    if (cutAtDash(t.word) != word) continue;
    if (!found || t.from < state) state = t.from;
    found = true;
  }
  LogPlugin("Restarting from word " + word + " at transition " + std::to_string(state));
  return state;
}

RecognizerImpl::StateSet RecognizerImpl::AddWordTransitions(const Grammar& grammar,
                                                            fsg_model_t* fsg,
                                                            int32_t startState) {
  StateSet states;
  for (const Transition& t : grammar.transitions) {
    if (t.from < startState) continue;
    // An arc without a word is passed without speech and never adds a final word.
    if (t.word.empty()) {
      fsg_model_null_trans_add(fsg, t.from, t.to, logOf(t.probability));
    } else {
      fsg_model_trans_add(fsg, t.from, t.to, logOf(t.probability),
                          fsg_model_word_add(fsg, t.word.c_str()));
      if (t.to == grammar.end) {
        VARLO_LOG(INFO) << "Adding last word " << t.word;
        // Final words pile up over all grammars until RemoveAllGrammars. The version moves only
        // for a new word, as each change makes BuildHypseg drop its kept path.
        if (finalWords.insert(t.word).second) ++finalWordsVersion;
      }
    }
    states.insert(t.from);
    states.insert(t.to);
  }
  return states;
}

// Adds a shortcut over two successive words when the dictionary knows them as one: "a" from 2 to 3
// and "b" from 3 to 4 give "a_b" from 2 to 4.
void RecognizerImpl::AddCompoundWords(const Grammar& grammar, fsg_model_t* fsg,
                                      int32_t startState) {
  for (const Transition& p : grammar.transitions) {
    if (p.from < startState || p.to == grammar.end) continue;
    for (const Transition& q : grammar.transitions) {
      if (q.from != p.to || p.word.empty() || q.word.empty()) continue;
      const std::string compound = compoundName(p.word, q.word);
      if (!knownWords.count(compound)) continue;
      fsg_model_trans_add(fsg, p.from, q.to, logOf(0.65),
                          fsg_model_word_add(fsg, compound.c_str()));
    }
  }
}

void RecognizerImpl::WriteGrammarFile(fsg_model_t* fsg, const std::string& name) {
  const boost::filesystem::path folder(getTempDirectory());
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(folder, error)) return;
  fsg_model_writefile(fsg, (folder / ("grammar-" + name)).string().c_str());
}

void RecognizerImpl::SwitchGrammar(int32_t grammarId) {
  VARLO_LOG(INFO) << "varlo::RecognizerImpl::SwitchGrammar";
  std::lock_guard<std::recursive_mutex> run(runMutex);
  bool restart;
  {
    std::lock_guard<std::mutex> lock(grammarMutex);
    // With a restart word set, the run is left going, as RestartStep ends the utterance and starts
    // the next one itself.
    restart = state == Running && options.restartWord.empty();
  }
  // Stop joins the recognizer thread, whose loop locks grammarMutex; holding that lock here would
  // deadlock.
  if (restart) Stop();
  try {
    std::lock_guard<std::mutex> lock(grammarMutex);
    SelectGrammarLocked(grammarId);
  } catch (...) {
    // A failed switch must not leave the recognizer stopped, so the run resumes before the
    // exception goes on.
    if (restart) Start();
    throw;
  }
  if (restart) Start();
}

void RecognizerImpl::SelectGrammarLocked(int32_t grammarId) {
  const std::string name = std::to_string(grammarId);
  LogPlugin("TESTLOGS: About to switch grammar to id: " + name);
  if (!grammarSet || !sphinx::fsg_set_select(grammarSet, name.c_str())) {
    LogPlugin("Error while switching grammar to " + name);
    throw RecognizerInvalidGrammarIdException();
  }
  if (sphinx::ps_update_fsgset(decoder) != grammarSet) {
    LogPlugin("Error while switching grammar RecognizerDefectException");
    throw RecognizerDefectException();
  }
  // Set only after both decoder calls succeed, because RestartStep looks up the grammar to rebuild
  // by this id.
  selectedGrammar = grammarId;
}

void RecognizerImpl::RemoveAllGrammars() {
  std::lock_guard<std::recursive_mutex> run(runMutex);
  // The decoder's active grammar cannot go while an utterance decodes with it.
  const bool restart = state == Running;
  if (restart) Stop();
  {
    std::lock_guard<std::mutex> lock(grammarMutex);
    // Removal hands the graph back to be freed; a name whose grammar the set never took yields
    // null and is skipped.
    for (const std::string& name : grammarNames)
      if (fsg_model_t* fsg = sphinx::fsg_set_remove_byname(grammarSet, name.c_str()))
        fsg_model_free(fsg);
    // Ids start again at 0, so an id given out earlier may later mean another grammar.
    grammarCounter = 0;
    grammars.clear();
    finalWords.clear();
    ++finalWordsVersion;
    grammarNames.clear();
  }
  if (restart) Start();
}

}  // namespace varlo
