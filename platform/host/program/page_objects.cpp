/*
 * Builds and checks the JSON grammars and dictionaries that the page gives the plug-in. A grammar
 * is either made from a list of words or read from a file, whose types are checked first and whose
 * states after that, because the state check converts values without testing them. grammarWords
 * then yields the words needing a pronunciation, and dictionaryFor adds to the page's entries what
 * lookUpPronunciations finds for the rest. User mistakes leave as input_error with the file and
 * the place in it.
 */
#include "page_objects.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "input_file.h"

namespace orvex {

// A chain with one transition per word: "open", "door" gives 0 to 1 and 1 to 2, with end state 2.
// No words give start and end 0.
Json::Value sentenceGrammar(const std::vector<std::string>& words) {
  Json::Value grammar(Json::objectValue);
  grammar["start"] = 0;
  grammar["end"] = static_cast<int>(words.size());
  // Made an array at once, so that an empty word list yields [] and not null.
  Json::Value& transitions = grammar["transitions"] = Json::Value(Json::arrayValue);
  for (size_t i = 0; i < words.size(); ++i) {
    Json::Value t(Json::objectValue);
    t["word"] = words[i];
    t["index"] = static_cast<int>(i);
    t["from"] = static_cast<int>(i);
    t["to"] = static_cast<int>(i + 1);
    transitions.append(t);
  }
  return grammar;
}

namespace {

// what opens the messages and is written with a capital for that reason.
Json::Value readJson(const std::string& path, const char* what) {
  const std::string at = std::string(what) + " file " + path + ": ";
  const std::string text = readInputFile(path, std::string(what) + " file");
  Json::CharReaderBuilder builder;
  // Without this the reader would accept a valid value followed by other text, such as "[] x".
  builder["failIfExtra"] = true;
  // newCharReader hands over ownership of the reader.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // The reader fails in two ways, by returning false and by throwing. The input_error thrown in
  // here is no Json::Exception and passes the catch below untouched.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      throw input_error(at + "not JSON: " + errors);
  } catch (const Json::Exception& e) {
    // Nesting too deep for the reader, for one.
    throw input_error(at + "not JSON: " + e.what());
  }
  return value;
}

// Whole numbers that fit the plug-in's 32-bit fields.
bool isWholeNumber(const Json::Value& v) { return v.isIntegral() && v.isConvertibleTo(Json::intValue); }

// The decoder would cut a word at a NUL; the page's text must not change.
void refuseNul(const Json::Value& text, const std::string& place) {
  // getString gives both ends of the text, so a NUL inside it stays visible. It returns false for
  // anything but a string, which the callers have ruled out before.
  const char* begin = nullptr;
  const char* end = nullptr;
  if (text.getString(&begin, &end) && std::find(begin, end, '\0') != end)
    throw input_error(place + " holds a NUL character");
}

// The engine's grammar check, in the file's terms: every state within 0 to
// "end" (below the decoder's 65536), every state left from reached (or the
// start), every state reached left again (or the end).
void checkStates(const Json::Value& grammar, const std::string& at) {
  // asInt throws on a value that does not fit; readGrammarFile has checked these with
  // isWholeNumber.
  const int start = grammar["start"].asInt(), end = grammar["end"].asInt();
  if (end < 0 || end > 65535) throw input_error(at + "\"end\" state " + std::to_string(end) + " is not within 0 to 65535");
  const Json::Value& transitions = grammar["transitions"];
  // Both sets are filled in a pass of their own, since a transition may depend on one further down
  // the list. With start 0 and end 2, the transitions 0 to 1 and 1 to 2 give left {0, 1} and
  // reached {1, 2} and pass; 0 to 1 alone is refused because nothing leaves state 1.
  std::set<int> left, reached;
  for (const Json::Value& t : transitions) {
    left.insert(t["from"].asInt());
    reached.insert(t["to"].asInt());
  }
  for (Json::ArrayIndex i = 0; i < transitions.size(); ++i) {
    const std::string place = at + "transitions[" + std::to_string(i) + "]";
    const int from = transitions[i]["from"].asInt(), to = transitions[i]["to"].asInt();
    for (const int state : {from, to})
      if (state < 0 || state > end)
        throw input_error(place + ": state " + std::to_string(state) + " is not within 0 and the end state " +
                          std::to_string(end));
    if (from != start && !reached.count(from))
      throw input_error(place + " leaves state " + std::to_string(from) +
                        ", which no transition reaches and which is not the start state");
    if (to != end && !left.count(to))
      throw input_error(place + " reaches state " + std::to_string(to) +
                        ", which no transition leaves and which is not the end state");
  }
}

}  // namespace

Json::Value readGrammarFile(const std::string& path) {
  // Being const matters: looking up an absent key then gives a null value instead of adding a
  // member.
  const Json::Value grammar = readJson(path, "Grammar");
  const std::string at = "Grammar file " + path + ": ";
  if (!grammar.isObject()) throw input_error(at + "not a grammar object");
  for (const char* key : {"start", "end"}) {
    if (!grammar.isMember(key)) throw input_error(at + "no \"" + key + "\" state");
    if (!isWholeNumber(grammar[key])) throw input_error(at + "\"" + key + "\" is not a state number");
  }
  // An absent list is null here and fails the isArray test. The lookup itself needs an object,
  // which was made sure of above.
  const Json::Value& transitions = grammar["transitions"];
  if (!transitions.isArray() || transitions.empty()) throw input_error(at + "no \"transitions\" list");
  for (Json::ArrayIndex i = 0; i < transitions.size(); ++i) {
    const Json::Value& t = transitions[i];
    const std::string place = at + "transitions[" + std::to_string(i) + "]";
    if (!t.isObject()) throw input_error(place + " is not an object");
    // A transition may go without a word; grammarWords skips those.
    if (t.isMember("word") && !t["word"].isString()) throw input_error(place + ".word is not text");
    for (const char* key : {"from", "to", "index"})
      if (t.isMember(key) && !isWholeNumber(t[key])) throw input_error(place + "." + key + " is not a whole number");
    // "from" and "to" are required, while "index" and "glue" may be missing.
    for (const char* key : {"from", "to"})
      if (!t.isMember(key)) throw input_error(place + " has no \"" + key + "\"");
    if (t.isMember("glue") && !t["glue"].isBool()) throw input_error(place + ".glue is not true or false");
    if (t.isMember("word")) refuseNul(t["word"], place + ".word");
  }
  // Has to follow the loop, which guarantees that "from" and "to" exist and fit an int.
  checkStates(grammar, at);
  return grammar;
}

// An empty list passes. The entries come back as the file has them, with spelling and order
// unchanged.
Json::Value readDictionaryFile(const std::string& path) {
  const Json::Value entries = readJson(path, "Dictionary");
  const std::string at = "Dictionary file " + path + ": ";
  if (!entries.isArray()) throw input_error(at + "not a list of {\"w\", \"p\"} entries");
  for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
    const Json::Value& e = entries[i];
    const std::string place = at + "entry " + std::to_string(i);
    if (!e.isObject()) throw input_error(place + " is not an object");
    for (const char* key : {"w", "p"}) {
      if (!e.isMember(key)) throw input_error(place + " has no \"" + key + "\"");
      if (!e[key].isString()) throw input_error(place + "." + key + " is not text");
      refuseNul(e[key], place + "." + key);
    }
  }
  return entries;
}

// The list itself is searched for duplicates, which keeps the order of appearance: "the", "cat",
// "the" gives "the", "cat".
std::vector<std::string> grammarWords(const Json::Value& grammar) {
  std::vector<std::string> words;
  for (const Json::Value& t : grammar["transitions"]) {
    const std::string word = t.get("word", "").asString();
    if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
  }
  return words;
}

namespace {
std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 0x7F can have; hence the
  // cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

// Turns the question round: the spellings wanted are put in a map, and each line of the file is
// tested against it. Words not found are absent from the result, and a word that is present has at
// least one pronunciation.
std::map<std::string, std::vector<std::string>> lookUpPronunciations(const std::string& path,
                                                                     const std::vector<std::string>& words) {
  // The file's spelling of each word, and the words that asked for it.
  std::map<std::string, std::vector<std::string>> wanted;
  // "Paris" is entered under "Paris" and "paris"; "door" is already lower case and is entered
  // once.
  for (const std::string& w : words) {
    wanted[w].push_back(w);
    if (lower(w) != w) wanted[lower(w)].push_back(w);
  }
  std::string text;
  try {
    text = readInputFile(path, "Pronunciation dictionary");
  } catch (const input_error& e) {
    throw input_error(e.what() + std::string(" (is pocketsphinx-en-us installed?)"));
  }
  std::istringstream in(text);
  // Kept apart because the spelling as given takes precedence, and its line may come after the
  // lower-case one.
  std::map<std::string, std::vector<std::string>> exact, folded;
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find_first_of(" \t");
    if (space == std::string::npos) continue;
    std::string entry = line.substr(0, space);
    const size_t parenthesis = entry.find('(');
    // "read(2)" counts as "read". An entry that begins with the parenthesis keeps its name.
    if (parenthesis != std::string::npos && parenthesis > 0 && entry.back() == ')') entry.resize(parenthesis);
    auto it = wanted.find(entry);
    if (it == wanted.end()) continue;
    std::string phones = line.substr(space);
    phones.erase(0, phones.find_first_not_of(" \t"));
    // The \r goes too, so a file with Windows line ends gives the same phones.
    phones.erase(phones.find_last_not_of(" \t\r") + 1);
    // A trailing comment ("# ...") is no phone.
    const size_t hash = phones.find('#');
    if (hash != std::string::npos) phones.erase(phones.find_last_not_of(" \t", hash - 1) + 1);
    if (phones.empty()) continue;
    for (const std::string& asked : it->second) (asked == entry ? exact : folded)[asked].push_back(phones);
  }
  std::map<std::string, std::vector<std::string>> found;
  // The two are not merged: with any entry in the given spelling, the lower-case ones are ignored.
  for (const std::string& w : words) {
    if (exact.count(w))
      found[w] = exact[w];
    else if (folded.count(w))
      found[w] = folded[w];
  }
  return found;
}

// The page's entries come first and unchanged, whatever pronunciation they give; new ones are
// appended. Anything but an array for pageEntries, null included, counts as no entries.
Json::Value dictionaryFor(const std::vector<std::string>& words, const Json::Value& pageEntries,
                          const std::string& pronunciationFile, bool everyPronunciation) {
  Json::Value entries = pageEntries.isArray() ? pageEntries : Json::Value(Json::arrayValue);
  std::set<std::string> covered;
  // Spelling is compared exactly: an entry for "Door" does not cover "door".
  for (const Json::Value& e : entries) covered.insert(e["w"].asString());
  std::vector<std::string> missing;
  for (const std::string& w : words)
    if (!covered.count(w)) missing.push_back(w);
  // The pronunciation file is not opened when the page covers all the words, so it need not exist
  // then.
  if (missing.empty()) return entries;
  const auto found = lookUpPronunciations(pronunciationFile, missing);
  // Unknown words are collected and reported together after the loop.
  std::string unknown;
  for (const std::string& w : missing) {
    auto it = found.find(w);
    if (it == found.end()) {
      unknown += (unknown.empty() ? "" : ", ") + ("\"" + w + "\"");
      continue;
    }
    // Index 0 exists for any word that was found.
    for (size_t i = 0; i < (everyPronunciation ? it->second.size() : 1); ++i) {
      Json::Value e(Json::objectValue);
      e["w"] = w;
      e["p"] = it->second[i];
      entries.append(e);
    }
  }
  if (!unknown.empty())
    throw input_error("Unknown word" + std::string(unknown.find(',') != std::string::npos ? "s " : " ") + unknown +
                      ": not in " + pronunciationFile + "; give the pronunciation in a dictionary file (--dictionary)");
  return entries;
}

std::string commandLineWord(const std::string& text) {
  // Bytes from 0x80 up count as letters, so that the parts of a UTF-8 character are not stripped
  // from the ends of a word.
  auto isWordChar = [](unsigned char c) { return std::isalnum(c) || c >= 0x80; };
  size_t begin = 0, end = text.size();
  while (begin < end && !isWordChar(text[begin])) ++begin;
  while (end > begin && !isWordChar(text[end - 1])) --end;
  // "'Don't!'" becomes "don't", and a text of punctuation alone becomes empty, which parseOptions
  // refuses.
  return lower(text.substr(begin, end - begin));
}

}  // namespace orvex
