/*
 * Holds the measurement's fixed tables: grammars with sentences that fit them, sentences outside
 * them, voices in rooms, and real recordings with their transcripts. Small builders turn compact
 * entries into grammars and conditions and compose the labels from the same numbers that they
 * store. Those labels are more than display text, because makeSound names its files by them. The
 * accessors build their tables on first use, keep them for the rest of the run and return
 * references to them; where a Part is given, it selects the development or the held-out list.
 */
#include "corpus.h"

namespace recognition_bench {

const char* partName(Part part) { return part == Development ? "development" : "held-out"; }

namespace {

// Two separate routes from state 0 to state 6: "open the door" runs 0, 1, 2, 6 and "turn on the
// light" runs 0, 3, 4, 5, 6. The sentences list the 2 x 2 + 2 = 6 paths, so a new arc needs new
// sentences beside it.
GrammarShape::Grammar commands() {
  GrammarShape::Grammar g;
  g.label = "open|close the door|window, turn on|off the light";
  g.end = 6;
  // "the" has an arc on both routes, with states of its own on each; sharing them would also admit
  // "open the light".
  g.arcs = {{"open", 0, 1}, {"close", 0, 1}, {"the", 1, 2}, {"door", 2, 6}, {"window", 2, 6},
            {"turn", 0, 3}, {"on", 3, 4},    {"off", 3, 4},   {"the", 4, 5}, {"light", 5, 6}};
  g.sentences = {"open the door",  "close the door",    "open the window",
                 "close the window", "turn on the light", "turn off the light"};
  return g;
}

// A sentence to read; the words in brackets may be left out (a null arc beside each).
GrammarShape::Grammar reading(const std::vector<std::pair<const char*, bool>>& words,
                              std::vector<std::string> sentences) {
  // The states form a chain: word i leads from state i to state i + 1. For "the [little] dog" the
  // arcs are the 0-1, little 1-2, a null arc 1-2, and dog 2-3, and the end is state 3.
  GrammarShape::Grammar g;
  for (size_t i = 0; i < words.size(); ++i) {
    const int from = static_cast<int>(i), to = from + 1;
    g.arcs.push_back({words[i].first, from, to});
    if (words[i].second) g.arcs.push_back({"", from, to});
    g.label += std::string(i ? " " : "") + (words[i].second ? "[" : "") + words[i].first + (words[i].second ? "]" : "");
  }
  // The last word's target state, which is why the end equals the number of words.
  g.end = static_cast<int>(words.size());
  g.sentences = std::move(sentences);
  return g;
}

// The twenty words of the numbers grammar. A word used in that shape's sentences must be in this
// list, or the sentence would not fit its grammar.
const char* const numberWords[] = {"zero",   "one",     "two",     "three",    "four",    "five",    "six",
                                   "seven",  "eight",   "nine",    "ten",      "eleven",  "twelve",  "thirteen",
                                   "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// Any number of the twenty words, at least one.
GrammarShape::Grammar numbers(std::vector<std::string> sentences) {
  // The arc from 0 to 1 takes the first word and the loop on 1 takes further ones, so "four seven
  // one" runs 0, 1, 1, 1. Nothing said stays in state 0, which is not the end. The twenty words
  // make 40 arcs.
  GrammarShape::Grammar g;
  g.label = "(zero|one|...|nineteen)+";
  g.end = 1;
  for (const char* w : numberWords) {
    g.arcs.push_back({w, 0, 1});
    g.arcs.push_back({w, 1, 1});
  }
  g.sentences = std::move(sentences);
  return g;
}

// The first list of a shape is its development part and the second its held-out part. For the
// commands both are the same grammar with the same sentences, so there the parts differ in voices
// and rooms alone.
std::vector<GrammarShape> makeShapes() {
  GrammarShape c{"commands", {commands()}, {commands()}};
  // One grammar per sentence to read. The sentences under it are readings that its brackets allow,
  // not necessarily each combination: the first grammar has two optional words and so four
  // readings, of which three are listed.
  GrammarShape r{"reading",
                 {reading({{"the", false}, {"little", true}, {"dog", false}, {"runs", false}, {"very", true},
                           {"fast", false}, {"in", false}, {"the", false}, {"park", false}},
                          {"the little dog runs very fast in the park", "the dog runs fast in the park",
                           "the little dog runs fast in the park"}),
                  reading({{"my", false}, {"brother", false}, {"always", true}, {"plays", false}, {"football", false},
                           {"after", false}, {"school", false}},
                          {"my brother always plays football after school", "my brother plays football after school"}),
                  reading({{"we", false}, {"can", false}, {"see", false}, {"the", false}, {"bright", true},
                           {"stars", false}, {"tonight", true}},
                          {"we can see the bright stars tonight", "we can see the stars",
                           "we can see the bright stars"})},
                 {reading({{"he", false}, {"was", false}, {"not", false}, {"an", false}, {"ill", false},
                           {"disposed", false}, {"young", true}, {"man", false}},
                          {"he was not an ill disposed young man", "he was not an ill disposed man"}),
                  reading({{"he", false}, {"might", false}, {"even", true}, {"have", false}, {"been", false},
                           {"made", false}, {"amiable", false}, {"himself", false}},
                          {"he might even have been made amiable himself", "he might have been made amiable himself"}),
                  reading({{"the", false}, {"children", false}, {"quietly", true}, {"walked", false}, {"home", false},
                           {"through", false}, {"the", false}, {"old", true}, {"forest", false}},
                          {"the children quietly walked home through the old forest",
                           "the children walked home through the forest"})}};
  // Both parts have the same arcs here; what differs is the number sequences said.
  GrammarShape n{"numbers",
                 {numbers({"four seven one", "two", "nine three", "eight zero six five", "twelve", "three fifteen",
                           "one one two", "seventeen eleven", "six", "five nine four zero two", "thirteen four",
                           "ten nineteen seven"})},
                 {numbers({"two nine three four zero", "five five", "seven three", "zero eight", "fourteen",
                           "one six nine", "eighteen two five", "three three", "sixteen", "nine zero one four"})}};
  // The position in this list is the shape's number: an utterance's shape field is used as an
  // index into it.
  return {c, r, n};
}

}  // namespace

const std::vector<GrammarShape>& grammarShapes() {
  // Built once, at the first call. C++ makes that first call safe between threads, and the
  // reference stays valid until the program ends.
  static const std::vector<GrammarShape> shapes = makeShapes();
  return shapes;
}

const std::vector<std::string>& outsideSentences(Part part) {
  // No sentence here may fit one of the grammars, but sharing words with them is fine: "seven
  // apples and bananas" holds a number, "please turn off your phones" part of a command.
  static const std::vector<std::string> development = {
      "what time is it", "the weather is nice today", "please call my mother", "I would like a cup of coffee",
      "where is the station", "good morning everybody", "how much is this", "seven apples and bananas",
      "can you help me with my homework", "the shop is open on sunday", "please close your eyes",
      "turn left at the next corner", "my favourite colour is blue", "we are going to the beach tomorrow",
      "she plays the piano very well", "I forgot my keys at home", "the train leaves at half past nine",
      "do you want to play a game", "thank you very much", "it is raining again", "my phone is on the table",
      "let us go for a walk", "the cat is sleeping on the sofa", "I like to read books"};
  static const std::vector<std::string> heldOut = {
      "where did you park the car", "the meeting starts in ten minutes", "could you pass the salt please",
      "I have two brothers and a sister", "the library is closed today", "what is your name",
      "he is watching television", "we need to buy some bread", "the bus was late this morning",
      "open your book at page twelve", "it is too cold outside", "my brother lives in london", "how old are you",
      "the flowers in the garden are beautiful", "can I have the bill please", "she is wearing a red dress",
      "I am looking for the post office", "the children are playing outside", "please turn off your phones",
      "this is the best day ever", "do not forget your umbrella", "the movie was very funny",
      "I usually walk to work", "the water is too hot"};
  return part == Development ? development : heldOut;
}

namespace {

// Speed 0 and pitch -1 stand for the voice's defaults and stay out of the label. Pitch 0 is a real
// setting, hence the test for >= 0. For example ("en-us+m3", 150, 40) is labelled "espeak-ng
// en-us+m3 -s 150 -p 40".
Condition espeak(const std::string& voice, int speed, int pitch, const Room& room = Room()) {
  Condition c;
  c.voice.kind = Voice::Espeak;
  c.voice.name = voice;
  c.voice.speed = speed;
  c.voice.pitch = pitch;
  c.voice.label = "espeak-ng " + voice + (speed ? " -s " + std::to_string(speed) : "") +
                  (pitch >= 0 ? " -p " + std::to_string(pitch) : "");
  c.room = room;
  return c;
}

// Here the speed field holds a length in percent: 115 is labelled "at 115 % length" and reaches
// flite as a stretch of 1.15, which is slower speech. 0 leaves the voice's own pace.
Condition flite(const std::string& voice, int stretch, const Room& room = Room()) {
  Condition c;
  c.voice.kind = Voice::Flite;
  c.voice.name = voice;
  c.voice.speed = stretch;
  c.voice.label = "flite " + voice + (stretch ? " at " + std::to_string(stretch) + " % length" : "");
  c.room = room;
  return c;
}

// Call it with White or Pink: anything but White is labelled pink. A lower snr means louder noise.
Room noise(Room::Noise kind, int snr) {
  Room r;
  r.noise = kind;
  r.snr = snr;
  r.label = std::string(kind == Room::White ? "white" : "pink") + " noise " + std::to_string(snr) + " dB";
  return r;
}

// The percentage is sox's reverberance; 0 would switch the echo off in makeSound while the label
// still named one.
Room reverb(int percent) {
  Room r;
  r.reverb = percent;
  r.label = "reverb " + std::to_string(percent) + " %";
  return r;
}

// A negative gain makes the whole file quieter, noise included: -20 dB multiplies the samples by
// 0.1.
Room level(int gain) {
  Room r;
  r.gain = gain;
  r.label = "level " + std::to_string(gain) + " dB";
  return r;
}

}  // namespace

const std::vector<Condition>& conditions(Part part) {
  // Some voices come back unchanged in another room, such as plain en-us in quiet, in white noise
  // at 20 dB and at a level of -20 dB, so the room's effect can be read off apart from the
  // voice's.
  static const std::vector<Condition> development = {
      espeak("en-us", 0, -1),
      espeak("en-us+m3", 150, 40),
      espeak("en-us+f2", 190, 65),
      espeak("en-us+klatt", 165, -1),
      espeak("en+m1", 0, -1),
      espeak("en-us+m5", 210, 55),
      espeak("en-us", 0, -1, noise(Room::White, 20)),
      espeak("en-us+f2", 0, -1, noise(Room::Pink, 20)),
      espeak("en-us+m3", 0, -1, reverb(40)),
      espeak("en-us", 0, -1, level(-20)),
      flite("slt", 0),
      flite("slt", 0, noise(Room::Pink, 30)),
      flite("kal16", 0),
      flite("kal16", 115, noise(Room::White, 30)),
  };
  // None of these voices is in the development list, and a voice added to one list should stay out
  // of the other. Two noisy rooms, white at 30 dB and pink at 20 dB, are in both, with different
  // voices.
  static const std::vector<Condition> heldOut = {
      espeak("en-us+f4", 160, -1),
      espeak("en-us+m7", 185, 30),
      espeak("en-gb-scotland+m2", 0, -1),
      espeak("en-gb-x-rp+f3", 200, -1),
      espeak("en-us+klatt3", 0, -1),
      espeak("en-029+m4", 140, -1),
      espeak("en-us-nyc+f5", 0, -1, noise(Room::White, 10)),
      espeak("en-us+m2", 0, -1, noise(Room::Pink, 10)),
      espeak("en-us+f1", 0, -1, noise(Room::White, 30)),
      espeak("en-us+m6", 0, -1, reverb(70)),
      espeak("en-us+f3", 0, -1, level(-15)),
      flite("awb", 0),
      flite("rms", 0),
      flite("rms", 0, noise(Room::Pink, 20)),
      flite("kal", 0),
      flite("awb", 90, reverb(50)),
  };
  return part == Development ? development : heldOut;
}

const char* recordingsFolder() { return "/usr/share/pocketsphinx/test/data"; }

const std::vector<Recording>& recordings() {
  // The files are relative to recordingsFolder(). The texts are lower-case words without
  // punctuation, numbers and titles spelled out, as word comparison needs. Some equal a held-out
  // sentence above word for word, such as "five five" and "two nine three four zero"; nothing here
  // ties the two together, so change them in step.
  static const std::vector<Recording> list = {
      {"cards/001.wav", "ten of clubs"},
      {"cards/002.wav", "four queen of clubs"},
      {"cards/003.wav", "seven of clubs"},
      {"cards/004.wav", "five five"},
      {"cards/005.wav", "eight of spades four of clubs seven of hearts"},
      {"librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
       "and mister john dashwood had then leisure to consider how much there might be prudently in his power to do "
       "for them"},
      {"librivox/sense_and_sensibility_01_austen_64kb-0880.wav", "he was not an ill disposed young man"},
      {"librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
       "unless to be rather cold hearted and rather selfish is to be ill disposed"},
      {"librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
       "had he married a more amiable woman he might have been made still more respectable than he was"},
      {"librivox/sense_and_sensibility_01_austen_64kb-0930.wav", "he might even have been made amiable himself"},
      {"goforward.raw", "go forward ten meters"},
      {"something.raw", "go somewhere and do something"},
      {"tidigits/dhd.2934z.raw", "two nine three four zero"},
  };
  return list;
}

}  // namespace recognition_bench
