/*
 * Feeds a dictionary's words to the decoder and derives garbage twins from them, shortened forms
 * that can match when only the beginning of a word is spoken. The words go in first while their
 * prefixes are gathered by base word; the twins follow, and those the decoder takes are recorded
 * in twinPronunciations. AddGarbageModel reads that record, so a grammar gets twin arcs only for
 * words added before it.
 */
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include "logging/logging.h"
#include "recognizer/garbage_model.h"
#include "recognizer/recognizer_impl.h"
#include "varlo/exceptions.h"

namespace varlo {

void RecognizerImpl::AddDictionary(const Dictionary& dictionary, const GrammarOptions& newOptions) {
  {
    // The lock must end with this block: the overload called below takes the same non-recursive
    // mutex, then reads minPhones from the options stored here.
    std::lock_guard<std::mutex> lock(grammarMutex);
    options = newOptions;
  }
  AddDictionary(dictionary);
}

void RecognizerImpl::AddDictionary(const Dictionary& dictionary) {
  VARLO_LOG(INFO) << "varlo::RecognizerImpl::AddDictionary";
  std::lock_guard<std::mutex> lock(grammarMutex);
  if (state != Initialized) {
    LogPlugin("Add dictionary, state is not initialized");
    throw RecognizerNotReadyException();
  }
  if (!decoder) {
    LogPlugin("Add dictionary, decoder is NULL");
    throw RecognizerDefectException();
  }
  knownWords.emplace(garbageWord, "");

  std::map<std::string, std::set<std::string>> twinsOfThisCall;
  for (const auto& entry : dictionary) {
    const std::string& word = entry.first;
    const std::string& pronunciation = entry.second;
    const std::string base = cutAtParenthesis(word);
    // The first pronunciation wins. The decoder refuses a word it already has, so without this
    // skip a repeated entry would make the call throw.
    if (knownWords.count(word)) continue;
    if (sphinx::ps_add_word(decoder, word.c_str(), pronunciation.c_str(), 0) < 0) {
      LogPlugin("Error with word: " + word);
      throw RecognizerInvalidDictionaryException();
    }
    knownWords[word] = pronunciation;
    VARLO_LOG(INFO) << "Add word to Dictionary: " << word << ": " << pronunciation;

    std::vector<std::string> phones;
    boost::split(phones, pronunciation, boost::is_any_of(" "));
    const int64_t n = static_cast<int64_t>(phones.size());
    const int64_t minPhones = options.minPhones;
    // Takes prefixes of 1 to n - minPhones phones: with minPhones 2, "K AE T S" gives "K" and "K
    // AE", and a two-phone word gives none.
    for (int64_t i = 1; n > minPhones && i <= n - minPhones && i <= n; ++i) {
      const std::string twin =
          boost::algorithm::join(std::vector<std::string>(phones.begin(), phones.begin() + i), " ");
      twinsOfThisCall[base].insert(twin);
    }
  }

  for (const auto& entry : twinsOfThisCall) {
    int32_t counter = 1;
    for (const std::string& pronunciation : entry.second) {
      std::string name = twinName(entry.first);
      if (counter > 1) name += "(" + std::to_string(counter) + ")";
      VARLO_LOG(INFO) << "Adding garbage word " << name << " to dictionary";
      // Grammars put a twin arc beside every word listed here, and the
      // decoder refuses a grammar over a twin it lacks: only twins it took count.
      if (sphinx::ps_add_word(decoder, name.c_str(), pronunciation.c_str(), 0) >= 0)
        twinPronunciations[entry.first].insert(pronunciation);
      ++counter;
    }
  }
}

}  // namespace varlo
