#pragma once
// What the page hands the plug-in as grammars and dictionaries, in the page
// objects' own JSON form: a grammar is {"start", "end", "transitions": [{"word",
// "from", "to", "glue", "index"}]}, a dictionary a list of {"w", "p"}.
#include <json/json.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex {

// A mistake of the user's (a bad file, an unknown word, a missing model or
// microphone): the text says what and where.
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A grammar that reads the words in this order: states 0 to n.
Json::Value sentenceGrammar(const std::vector<std::string>& words);

// The JSON files of a page, checked so that a mistake is named with its
// place; input_error otherwise.
Json::Value readGrammarFile(const std::string& path);
Json::Value readDictionaryFile(const std::string& path);

// The distinct non-empty words of a grammar's transitions, in order of appearance.
std::vector<std::string> grammarWords(const Json::Value& grammar);

// Every pronunciation of each word as a pronunciation dictionary of the
// decoder's kind lists it ("word PH ON ES", further ones as "word(2) ..."):
// one pass over the file. A word is looked up as given, then in lower case.
// input_error when the file cannot be read.
std::map<std::string, std::vector<std::string>> lookUpPronunciations(const std::string& path,
                                                                     const std::vector<std::string>& words);

// Dictionary entries for the words: those the page's own entries already
// cover are left to them, the rest come from the pronunciation file, with
// its first pronunciation of each word or every one. input_error naming
// every word that neither has.
Json::Value dictionaryFor(const std::vector<std::string>& words, const Json::Value& pageEntries,
                          const std::string& pronunciationFile, bool everyPronunciation = false);

// A word typed on the command line as the grammar has it: lower case,
// without surrounding punctuation (apostrophes inside stay).
std::string commandLineWord(const std::string& text);

}  // namespace orvex
