#pragma once
// The labelled set of the recognition measurement: three grammar shapes,
// the sentences said to them (in the grammar or outside it) and the voices
// and rooms they are said in, split into a development part (what the
// model data are tuned on) and a held-out part (other voices, other rooms,
// other sentences and the real recordings) that only confirms.
#include <json/json.h>

#include <string>
#include <vector>

namespace recognition_bench {

enum Part { Development, HeldOut };
const char* partName(Part part);

// One arc of a page's grammar; an empty word is a null arc (an optional word's way round it).
struct Arc {
  const char* word;
  int from, to;
};

struct GrammarShape {
  std::string name;  // "commands", "reading", "numbers"
  // The grammars of the shape in a part (the reading shape has one per sentence).
  struct Grammar {
    std::string label;
    int end = 0;
    std::vector<Arc> arcs;
    std::vector<std::string> sentences;  // what a speaker says in it
  };
  std::vector<Grammar> development, heldOut;
  const std::vector<Grammar>& of(Part part) const { return part == Development ? development : heldOut; }
};

const std::vector<GrammarShape>& grammarShapes();

// Everyday sentences outside every grammar (several hold a grammar word or two).
const std::vector<std::string>& outsideSentences(Part part);

// How a sentence is made audible.
struct Voice {
  std::string label;
  enum Kind { Espeak, Flite, Recording } kind = Espeak;
  std::string name;    // espeak-ng voice, flite voice, or the recording's file
  int speed = 0;       // espeak-ng words a minute (0: its default); flite: duration stretch in percent
  int pitch = -1;      // espeak-ng pitch 0-99 (-1: its default)
};

// The room and the microphone: noise at a speech-to-noise ratio, reverb, level.
struct Room {
  std::string label;
  enum Noise { Quiet, White, Pink } noise = Quiet;
  int snr = 0;         // dB, for White and Pink
  int reverb = 0;      // sox reverberance in percent, 0: none
  int gain = 0;        // dB applied to the whole
};

struct Condition {
  Voice voice;
  Room room;
  std::string label() const { return voice.label + (room.label.empty() ? "" : ", " + room.label); }
};

// Synthetic voices in rooms, per part.
const std::vector<Condition>& conditions(Part part);

// A real recording of Debian's pocketsphinx test data with what is said in it.
struct Recording {
  std::string file;  // under the test data folder
  std::string text;
};
const std::vector<Recording>& recordings();
const char* recordingsFolder();

}  // namespace recognition_bench
