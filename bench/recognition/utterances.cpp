/*
 * Turns a choice of parts and grammar shapes into a flat list of labelled utterances, gives each
 * one a sound file, and compares recognised words with what was said or with a grammar. buildSet
 * fills in everything but the sound path; makeSounds then writes that path into the same vector,
 * so the list has to be complete before it runs. The shape and grammar numbers in an utterance are
 * positions in the corpus lists, and the grammar number counts within the utterance's own part.
 */
#include "utterances.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "audio.h"

namespace recognition_bench {

namespace {

// n items of the list, starting at offset (cyclically); all when it has no more.
template <typename T>
std::vector<T> rotating(const std::vector<T>& list, size_t offset, size_t n) {
  // An empty list also leaves here, so the modulo below never divides by zero. With 10 items,
  // offset 8 and n 4 the result is items 8, 9, 0 and 1.
  if (list.size() <= n) return list;
  std::vector<T> out;
  for (size_t i = 0; i < n; ++i) out.push_back(list[(offset + i) % list.size()]);
  return out;
}

}  // namespace

std::vector<Part> partsNamed(const std::string& name) {
  if (name == "development") return {Development};
  if (name == "held-out") return {HeldOut};
  if (name == "all") return {Development, HeldOut};
  throw std::runtime_error("--part is development, held-out or all");
}

std::string Arguments::value() {
  if (at + 1 >= argc) throw std::runtime_error(name() + " wants a value");
  // at stays on the value, so the following next() moves on to the option after it.
  return argv[++at];
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::stringstream in(text);
  // Empty items are dropped, so two spaces in a row make no empty word.
  for (std::string item; std::getline(in, item, by);)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::vector<std::string> words(const std::string& text) { return split(text, ' '); }

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<Utterance> buildSet(const std::vector<Part>& parts, const std::set<std::string>& shapeNames,
                                int perCondition) {
  std::vector<Utterance> set;
  const std::vector<GrammarShape>& shapes = grammarShapes();
  for (Part part : parts) {
    const std::vector<Condition>& conds = conditions(part);
    for (size_t ci = 0; ci < conds.size(); ++ci) {
      for (size_t s = 0; s < shapes.size(); ++s) {
        // s stays the position in the full list of shapes, even when others are skipped.
        if (!shapeNames.count(shapes[s].name)) continue;
        const auto& grammars = shapes[s].of(part);
        std::vector<std::pair<int, std::string>> said, outside;
        for (size_t g = 0; g < grammars.size(); ++g)
          for (const std::string& t : grammars[g].sentences) said.push_back({static_cast<int>(g), t});
        // Outside a reading grammar: everyday sentences and the other sentences to read.
        size_t k = 0;
        // Dealt out in turn: with 3 grammars, sentences 0 to 4 go to grammars 0, 1, 2, 0, 1.
        for (const std::string& t : outsideSentences(part))
          outside.push_back({static_cast<int>(k++ % grammars.size()), t});
        // Each grammar's first sentence is said to the next grammar, the last one's to grammar 0.
        // The label holds only while no grammar accepts its neighbour's first sentence.
        if (grammars.size() > 1)
          for (size_t g = 0; g < grammars.size(); ++g)
            outside.push_back({static_cast<int>((g + 1) % grammars.size()), grammars[g].sentences.front()});
        const size_t n = static_cast<size_t>(perCondition);
        // Each condition starts n items further on, so with n = 4 condition 2 begins at item 8 and
        // the conditions share sentences only once the list wraps.
        for (const auto& x : rotating(said, ci * n, n))
          set.push_back({part, static_cast<int>(s), x.first, true, x.second, conds[ci].label(), conds[ci], "", ""});
        for (const auto& x : rotating(outside, ci * n, n))
          set.push_back({part, static_cast<int>(s), x.first, false, x.second, conds[ci].label(), conds[ci], "", ""});
      }
    }
    if (part != HeldOut) continue;
    // The real recordings, in three rooms.
    Room reverb;
    reverb.reverb = 50;
    reverb.label = "reverb 50 %";
    Room pink;
    pink.noise = Room::Pink;
    pink.snr = 20;
    pink.label = "pink noise 20 dB";
    for (const Room& room : {Room(), pink, reverb}) {
      Condition c;
      c.voice.kind = Voice::Recording;
      c.voice.label = "real recordings";
      c.room = room;
      for (size_t s = 0; s < shapes.size(); ++s) {
        if (!shapeNames.count(shapes[s].name)) continue;
        const auto& grammars = shapes[s].of(part);
        int r = 0;
        for (const Recording& rec : recordings()) {
          // Stays -1 when no grammar lists the text; when several do, the last one wins.
          int in = -1;
          for (size_t g = 0; g < grammars.size(); ++g)
            if (std::count(grammars[g].sentences.begin(), grammars[g].sentences.end(), rec.text)) in = static_cast<int>(g);
          const int size = static_cast<int>(grammars.size());
          // One recording can give two utterances: with 3 grammars and in = 2 it is said to
          // grammar 2 as inside and to grammar 0 as outside.
          if (in >= 0) set.push_back({part, static_cast<int>(s), in, true, rec.text, c.label(), c, rec.file, ""});
          if (in < 0 || size > 1)
            set.push_back({part, static_cast<int>(s), in < 0 ? r % size : (in + 1) % size, false, rec.text, c.label(), c,
                           rec.file, ""});
          ++r;
        }
      }
    }
  }
  return set;
}

void makeSounds(std::vector<Utterance>& set, const std::string& folder, int threadCount) {
  std::system(("mkdir -p '" + folder + "'").c_str());
  std::atomic<size_t> next{0};
  std::mutex failures;
  std::vector<std::string> failed;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([&] {
      // The atomic counter hands each index to one thread, so the threads write to different
      // elements and need no lock for them.
      for (size_t i; (i = next++) < set.size();) {
        try {
          set[i].sound = makeSound(folder, set[i].condition, set[i].text, set[i].recording);
        } catch (const std::exception& e) {
          // An exception leaving a thread would end the program, so it is kept here and the other
          // files are still made.
          std::lock_guard<std::mutex> lock(failures);
          failed.push_back(e.what());
        }
      }
    });
  for (std::thread& t : threads) t.join();
  if (!failed.empty()) throw std::runtime_error("cannot make the sound files: " + failed.front());
}

// Greedy matching is enough: "open door" is found in "open the door", "door open" is not, and an
// empty part always fits.
bool subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t j = 0;
  for (const std::string& w : whole)
    if (j < part.size() && part[j] == w) ++j;
  return j == part.size();
}

// Searches pairs of a grammar state and the number of words read so far. seen drops pairs already
// visited, so a loop of arcs without words cannot run forever.
bool wholeSentence(const GrammarShape::Grammar& g, const std::vector<std::string>& w) {
  std::set<std::pair<int, size_t>> seen, todo{{0, 0}};
  while (!todo.empty()) {
    const auto at = *todo.begin();
    todo.erase(todo.begin());
    if (!seen.insert(at).second) continue;
    if (at.first == g.end && at.second == w.size()) return true;
    for (const Arc& a : g.arcs) {
      if (a.from != at.first) continue;
      // An arc with an empty word changes the state without using up a word.
      if (!*a.word)
        todo.insert({a.to, at.second});
      else if (at.second < w.size() && w[at.second] == a.word)
        todo.insert({a.to, at.second + 1});
    }
  }
  return false;
}

}  // namespace recognition_bench
