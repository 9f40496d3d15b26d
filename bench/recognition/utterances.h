#pragma once
// The utterances of the measurement: every sentence of the labelled set in
// each voice and room of a part, with the grammar it is said to, and how a
// result is judged against what was said.
#include <set>
#include <string>
#include <vector>

#include "corpus.h"

namespace recognition_bench {

struct Utterance {
  Part part;
  int shape;
  int grammar;  // in the shape's grammars of the part
  bool inGrammar;
  std::string text;   // what is said
  std::string group;  // voice and room: a warm engine hears one group
  Condition condition;
  std::string recording;
  std::string sound;  // the raw file
};

// perCondition utterances in and as many out of the grammar, per shape, voice and room.
std::vector<Utterance> buildSet(const std::vector<Part>& parts, const std::set<std::string>& shapes,
                                int perCondition);

// Makes the sound file of every utterance in folder (threads at once) and sets its path.
void makeSounds(std::vector<Utterance>& set, const std::string& folder, int threads);

std::vector<std::string> split(const std::string& text, char by);

// The parts a --part option names: development, held-out or all.
std::vector<Part> partsNamed(const std::string& name);

// A program's options one by one; value() takes the next argument as the
// current option's value and names the option when there is none.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc(argc), argv(argv) {}
  bool next() { return ++at < argc; }
  std::string name() const { return argv[at]; }
  std::string value();

 private:
  int argc, at = 0;
  char** argv;
};
std::vector<std::string> words(const std::string& text);
std::string lower(std::string s);

// Out-of-grammar speech is rejected when nothing came back, or only words truly said, in order.
bool subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole);
// A path of the grammar from its start to its end that reads exactly these words.
bool wholeSentence(const GrammarShape::Grammar& g, const std::vector<std::string>& w);

}  // namespace recognition_bench
