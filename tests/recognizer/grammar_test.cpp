// The grammar check, the grammar operations and the arcs of built grammars.
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/glist.h>

#include <cmath>
#include <sstream>
#include <tuple>

#include "recognizer/garbage_model.h"
#include "recognizer_fixture.h"

namespace recognizer_test {
namespace {

namespace fs = boost::filesystem;

// The defaults give an arc without glue and with probability 1, so a call names a flag or a
// probability only where its test depends on it.
Transition arc(int32_t from, int32_t to, const std::string& word, bool glue = false,
               float probability = 1.0f) {
  Transition t;
  t.from = from;
  t.to = to;
  t.word = word;
  t.glue = glue;
  t.probability = probability;
  return t;
}

Grammar grammar(int32_t start, int32_t end, std::vector<Transition> transitions) {
  Grammar g;
  g.start = start;
  g.end = end;
  g.transitions = std::move(transitions);
  return g;
}

TEST(GrammarCheckTest, RefusalsNameTheirReasonInTheLogFile) {
  const std::map<std::string, std::string> words = {{"hello", "HH AH L OW"}, {"world", "W ER L D"}};
  struct Case {
    Grammar grammar;
    std::map<std::string, std::string> words;
    const char* line;  // null: valid
  };
  const Case cases[] = {
      {grammar(0, 1, {arc(0, 1, "hello")}), words, nullptr},
      {grammar(0, 1, {arc(0, 1, "")}), words, nullptr},
      {grammar(0, 1, {arc(0, 1, "hello")}), {}, "Empty dict or transitions: dict size is 0 transitions size is 1"},
      {grammar(0, 1, {}), words, "Empty dict or transitions: dict size is 2 transitions size is 0"},
      {grammar(0, 3, {arc(0, 1, "hello"), arc(1, 3, "hello"), arc(2, 3, "world")}), words,
       "Bad grammar: Can't find pre state for state 2"},
      {grammar(0, 1, {arc(0, 1, "hello"), arc(0, 2, "world")}), words,
       "Bad grammar: Can't find afterward state for state 2"},
      {grammar(0, 1, {arc(0, 1, "dog")}), words, "Bad grammar: word dog not in the dictionary"},
      // States outside 0..end have no decoder state.
      {grammar(0, 1, {arc(0, 5, "hello"), arc(5, 1, "world")}), words, "Bad grammar: state 5 out of range 0 to 1"},
      {grammar(0, 1, {arc(0, -1, "hello"), arc(-1, 1, "world")}), words, "Bad grammar: state -1 out of range 0 to 1"},
      {grammar(0, maxGrammarStates, {arc(0, maxGrammarStates, "hello")}), words,
       "Bad grammar: end state 65536 out of range"},
      {grammar(0, -1, {arc(0, -1, "hello")}), words, "Bad grammar: end state -1 out of range"},
      {grammar(0, 1, {arc(0, 1, "", false, 2.0f)}), words,
       "Bad grammar: null transition from 0 to 1 has probability 2 above 1"},
      {grammar(0, 1, {arc(0, 1, "hello", false, 2.0f)}), words, nullptr},  // a word arc may be above 1
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.line == nullptr, c.grammar.IsValid(c.words)) << (c.line ? c.line : "valid");
    if (c.line) {
      // Comparing the whole snapshot, not searching it, also proves that the check stops at its
      // first finding: the arcs 0 to 5 and 5 to 1 both touch state 5, yet one line is logged.
      EXPECT_EQ(std::vector<std::string>{c.line}, log.snapshot());
    }
  }
}

// One initialised recognizer serves the whole suite, so dictionary words, including those a test
// adds or a grammar build derives, carry over between tests. Grammars do not: SetUp removes them,
// which sets the ids back to 0, and several tests count on that.
class GrammarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recognizer = initializedRecognizer();
    GrammarOptions noTwins;
    // A word gets as many twins as it has phones beyond minPhones. The longest word here,
    // new_york, has six phones, so with 10 none of these words gets a twin.
    noTwins.minPhones = 10;
    recognizer->AddDictionary({{"no", "N OW"}, {"new", "N UW"}, {"york", "Y AO R K"},
                               {"york-1", "Y AO R K"}, {"city", "S IH T IY"},
                               {"new_york", "N UW Y AO R K"}, {"dog", "D AO G"}},
                              noTwins);
    // With default options hello and world, four phones each, get two twins each. The call also
    // replaces the noTwins options, which AddDictionary would otherwise keep for later builds.
    recognizer->AddDictionary({{"hello", "HH AH L OW"}, {"world", "W ER L D"}}, GrammarOptions());
  }
  static void TearDownTestSuite() { recognizer.reset(); }
  void SetUp() override { recognizer->RemoveAllGrammars(); }

  static GrammarOptions withSensitivity(int32_t s) {
    GrammarOptions options;
    options.sensitivity = s;
    return options;
  }
  static boost::shared_ptr<RecognizerImpl> recognizer;
};
boost::shared_ptr<RecognizerImpl> GrammarTest::recognizer;

// One arc: from, to, word ("" for a null arc).
typedef std::tuple<int32_t, int32_t, std::string> ArcKey;
typedef std::map<ArcKey, int32_t> Arcs;  // to log probability

// The arcs of a decoder grammar, without the alternates the decoder adds itself.
Arcs arcsOf(fsg_model_t* fsg) {
  Arcs arcs;
  for (int32_t i = 0; i < fsg->n_state; ++i)
    for (int32_t j = 0; j < fsg->n_state; ++j) {
      // The decoder library keeps a list of word links for a state pair but at most one null link,
      // apart from the list, so both have to be asked for.
      for (glist_t g = fsg_model_trans(fsg, i, j); g; g = gnode_next(g)) {
        fsg_link_t* link = static_cast<fsg_link_t*>(gnode_ptr(g));
        // Alternates such as world(1001) sit beside their base word on the same states; counting
        // them would make the result depend on the dictionary and not just on the grammar.
        if (fsg_model_is_alt(fsg, link->wid)) continue;
        arcs[ArcKey(i, j, fsg->vocab[link->wid])] = link->logs2prob;
      }
      if (fsg_link_t* link = fsg_model_null_trans(fsg, i, j)) arcs[ArcKey(i, j, "")] = link->logs2prob;
    }
  return arcs;
}

// The arcs of a grammar file: from, to, word and the probability as written.
std::map<ArcKey, double> arcsOfFile(const fs::path& file) {
  std::map<ArcKey, double> arcs;
  std::ifstream in(file.string());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // Declared inside the loop so that word starts empty for each line. A null arc has no word
    // field, and its key then gets the empty word, as in arcsOf.
    std::string keyword, word;
    int32_t from, to;
    double probability;
    if (!(fields >> keyword) || keyword != "TRANSITION") continue;
    fields >> from >> to >> probability >> word;
    arcs[ArcKey(from, to, word)] = probability;
  }
  return arcs;
}

// The garbage model's probabilities at each sensitivity (0: no final case).
struct Column {
  // The final pair applies up to sensitivity 90, to an arc into the end state that does not leave
  // the start state; above 90 it is not read and stands as 0. silenceWeight is no probability but
  // a factor on the logarithm of 0.1.
  int32_t s;
  double twin, garbage, start, garbageGlue, startGlue, finalGarbage, finalStart, exit, silenceWeight;
};
// A value of 10 is legal on a word arc and gives a positive logarithm. The exit of 0.0 at
// INT32_MIN still stands for an arc: logmath_log turns it into the library's log zero, so the arc
// is expected and not left out.
const Column columns[] = {
    {0, 1e-87, 1e-40, 1e-40, 1e-15, 1e-15, 1e-40, 1e-40, 1e-54, 5.0},
    {25, 1e-50, 1e-11, 1e-8, 1e-9, 1e-5, 1e-35, 1e-11, 1e-36, 5.0},
    {50, 1e-13, 1e-7, 1e-4, 1e-3, 1e-2, 1e-11, 1e-7, 1e-18, 10.0},
    {80, 1e-9, 1e-3, 10, 1e-1, 10, 1e-6, 1e-3, 1e-18, 10.0},
    {90, 1e-8, 1e-1, 10, 1, 10, 1e-1, 10, 1e-18, 10.0},
    {100, 1e-6, 10, 10, 10, 10, 0, 0, 1e-18, 10.0},
    // A page's extreme values: the rules' outside values, shifted sensitivities do not wrap.
    {INT32_MIN, 1e-87, 1e-40, 1e-40, 1e-15, 1e-15, 1e-40, 1e-40, 0.0, 5.0},
    {INT32_MAX, 1e-6, 10, 10, 10, 10, 0, 0, 1e-18, 10.0},
};

// When two rules give the same from, to and word, the higher probability wins, whichever comes
// first. For the one-word grammar at sensitivity 50, the backward garbage arc 1 to 0 has 1e-7 and
// the exit arc on the same key has 1e-18, so 1e-7 stays.
struct Expected {
  logmath_t* lmath;
  Arcs arcs;
  void add(int32_t from, int32_t to, const std::string& word, int32_t logp) {
    auto key = ArcKey(from, to, word);
    auto found = arcs.find(key);
    if (found == arcs.end() || found->second < logp) arcs[key] = logp;  // the better arc stays
  }
  // Takes a plain probability, while the overload above takes a finished logarithm. The argument's
  // type picks between them, so an integer literal 1 would be taken as a logarithm and not as
  // certainty.
  void add(int32_t from, int32_t to, const std::string& word, double probability) {
    add(from, to, word, static_cast<int32_t>(logmath_log(lmath, probability)));
  }
};

// The arcs the garbage model should give a grammar, from the column of its sensitivity.
Arcs expectedArcs(logmath_t* lmath, const Grammar& g, const Column& c, int32_t startState,
                  bool fixedExit, const std::set<std::string>& twinned) {
  Expected e{lmath, {}};
  std::set<int32_t> states;
  for (const Transition& t : g.transitions) {
    // A restart drops the transitions that leave a state before startState. With start state 1 the
    // arc 0 to 1 goes, states holds 1 and 2, and state 0 gets no silence arc either.
    if (t.from < startState) continue;
    e.add(t.from, t.to, t.word, 1.0);
    states.insert(t.from);
    states.insert(t.to);
  }
  for (const Transition& t : g.transitions) {
    if (t.from < startState) continue;
    if (!t.glue && twinned.count(t.word)) e.add(t.from, t.to, t.word + "_", c.twin);
    // The final values go on the forward arc alone. For hello world at sensitivity 50, garbage has
    // 1e-11 on 1 to 2 but 1e-7 on 2 to 1. After a restart at state 1 the arc 1 to 2 leaves the
    // start state, so it gets the ordinary 1e-7 as well.
    if (c.s <= 90 && t.to == g.end && t.from != startState) {
      e.add(t.from, t.to, garbageWord, c.finalGarbage);
      e.add(t.from, t.to, sentenceStartWord, c.finalStart);
    } else {
      e.add(t.from, t.to, garbageWord, t.glue ? c.garbageGlue : c.garbage);
      e.add(t.from, t.to, sentenceStartWord, t.glue ? c.startGlue : c.start);
    }
    e.add(t.to, t.from, garbageWord, t.glue ? c.garbageGlue : c.garbage);
    e.add(t.to, t.from, sentenceStartWord, t.glue ? c.startGlue : c.start);
  }
  for (int32_t st : states) {
    // Compares with the grammar's own start, not with startState. After a restart at state 1, that
    // state therefore gets garbage and sentence start arcs to itself, with the fixed 1e-15.
    if (st != g.start) {
      e.add(st, startState, garbageWord, fixedExit ? 1e-15 : c.exit);
      e.add(st, startState, sentenceStartWord, fixedExit ? 1e-15 : c.exit);
    }
    // The weight multiplies the logarithm, so it acts as an exponent: 5.0 gives 0.1 to the fifth,
    // 1e-5, and 10.0 gives 1e-10. The cast picks the overload for logarithms.
    e.add(st, st, silenceWord, static_cast<int32_t>(c.silenceWeight * logmath_log(lmath, 0.1)));
  }
  return e.arcs;
}

TEST_F(GrammarTest, BuiltArcsFollowTheGarbageTableAtEverySensitivity) {
  struct Variant {
    const char* name;
    Grammar grammar;
    bool fixedExit;
    std::string restartWord;
    int32_t startState;
  };
  const Variant variants[] = {
      {"one word", grammar(0, 1, {arc(0, 1, "no")}), false, "", 0},
      {"two words", grammar(0, 2, {arc(0, 1, "hello"), arc(1, 2, "world")}), false, "", 0},
      {"glue", grammar(0, 2, {arc(0, 1, "hello", true), arc(1, 2, "world", true)}), false, "", 0},
      {"fixed exit", grammar(0, 2, {arc(0, 1, "hello"), arc(1, 2, "world")}), true, "", 0},
      {"restart word", grammar(0, 2, {arc(0, 1, "hello"), arc(1, 2, "world")}), false, "world", 1},
  };
  const std::set<std::string> twinned = {"hello", "world"};
  logmath_t* lmath = logmath_init(1.0001, 0, 0);
  for (const Column& column : columns)
    for (const Variant& v : variants) {
      SCOPED_TRACE(std::string(v.name) + " at sensitivity " + std::to_string(column.s));
      GrammarOptions options = withSensitivity(column.s);
      options.fixedExitProbability = v.fixedExit;
      options.writeGrammarFile = true;
      options.restartWord = v.restartWord;
      // Nothing is removed between rounds: eight columns and five variants give ids 0 to 39, each
      // with a file of its own.
      const int32_t id = recognizer->AddGrammar(v.grammar, options);
      fsg_model_t* fsg = RecognizerTestAccess::fsg(*recognizer, id);
      ASSERT_NE(nullptr, fsg);
      EXPECT_EQ(v.startState, fsg->start_state);
      EXPECT_EQ(v.grammar.end, fsg->final_state);

      // A restart word brings the fixed exit probability with it, even when the option is off.
      const Arcs expected =
          expectedArcs(lmath, v.grammar, column, v.startState, v.fixedExit || !v.restartWord.empty(), twinned);
      const Arcs actual = arcsOf(fsg);
      // With equal sizes, finding each expected arc below also rules out an extra one in the
      // decoder grammar.
      ASSERT_EQ(expected.size(), actual.size());
      for (const auto& entry : expected) {
        auto found = actual.find(entry.first);
        ASSERT_NE(actual.end(), found) << std::get<0>(entry.first) << " " << std::get<1>(entry.first)
                                       << " " << std::get<2>(entry.first);
        EXPECT_NEAR(entry.second, found->second, 1) << std::get<2>(entry.first);
      }
      // The written file holds the same arcs, probabilities printed in fixed notation.
      const auto written = arcsOfFile(fs::path(getenv("TEMP")) / ("grammar-" + std::to_string(id)));
      ASSERT_EQ(actual.size(), written.size());
      for (const auto& entry : actual) {
        ASSERT_EQ(1u, written.count(entry.first));
        // The bound is absolute, so a twin at 1e-87 only has to read as nearly zero in the file.
        EXPECT_NEAR(logmath_exp(lmath, entry.second), written.at(entry.first), 1e-6);
      }
    }
  logmath_free(lmath);
  // The final word got its shortened form, which the decoder grammar accepts as world.
  EXPECT_EQ("W ER L", RecognizerTestAccess::knownWords(*recognizer)["world(1001)"]);
  EXPECT_EQ(0u, RecognizerTestAccess::knownWords(*recognizer).count("hello(1001)"));
  const int32_t id = recognizer->AddGrammar(grammar(0, 2, {arc(0, 1, "hello"), arc(1, 2, "world")}));
  EXPECT_GE(fsg_model_word_id(RecognizerTestAccess::fsg(*recognizer, id), "world(1001)"), 0);
}

// A pronunciation of several phones loses its last one. The base word's form is numbered 1001 and
// that of alternate n is 1001 + n, so tree(2) leads to tree(1003), tree(3) to tree(1004), and 1002
// stays free.
TEST_F(GrammarTest, AFinalWordGetsOneShortenedFormPerPronunciationOnce) {
  recognizer->AddDictionary({{"tree", "T R IY"}, {"tree(2)", "T R IY IY"}, {"tree(3)", "CH"}});
  const Grammar g = grammar(0, 2, {arc(0, 1, "hello"), arc(1, 2, "tree")});
  recognizer->AddGrammar(g, GrammarOptions());
  auto& known = RecognizerTestAccess::knownWords(*recognizer);
  EXPECT_EQ("T R", known["tree(1001)"]);
  EXPECT_EQ("T R IY", known["tree(1003)"]);
  EXPECT_EQ("CH", known["tree(1004)"]);  // one phone stays whole
  // Unlike the index operator, count does not insert a missing key, which would also change the
  // size taken next.
  EXPECT_EQ(0u, known.count("tree(1002)"));
  const size_t size = known.size();
  recognizer->AddGrammar(g);
  EXPECT_EQ(size, known.size());
  // The recognizer's own map would not show that the decoder took the form too. The caller has to
  // free the string that ps_lookup_word returns.
  char* phones = ps_lookup_word(RecognizerTestAccess::decoder(*recognizer)->ps, "tree(1003)");
  ASSERT_NE(nullptr, phones);
  EXPECT_STREQ("T R IY", phones);
  ckd_free(phones);
}

TEST_F(GrammarTest, IdsCountUpAndStartAgainAfterRemovingAll) {
  const Grammar g = grammar(0, 1, {arc(0, 1, "no")});
  EXPECT_EQ(0, recognizer->AddGrammar(g));
  EXPECT_EQ(1, recognizer->AddGrammar(g));
  EXPECT_EQ(1u, RecognizerTestAccess::finalWords(*recognizer).count("no"));
  recognizer->RemoveAllGrammars();
  EXPECT_TRUE(RecognizerTestAccess::grammars(*recognizer).empty());
  EXPECT_TRUE(RecognizerTestAccess::finalWords(*recognizer).empty());
  EXPECT_EQ(0, recognizer->AddGrammar(g));
  recognizer->RemoveAllGrammars();
  recognizer->RemoveAllGrammars();  // nothing to remove
  EXPECT_TRUE(RecognizerTestAccess::grammarNames(*recognizer).empty());
}

TEST_F(GrammarTest, AnInvalidGrammarIsRefusedAndChangesNothing) {
  LogCapture log;
  EXPECT_THROW(recognizer->AddGrammar(grammar(0, 1, {arc(0, 1, "zebra")})),
               RecognizerInvalidGrammarException);
  EXPECT_TRUE(log.has("Grammar is invalid!"));
  EXPECT_TRUE(RecognizerTestAccess::grammarNames(*recognizer).empty());
  // Getting id 0 here shows that the refused grammar used up no id.
  EXPECT_EQ(0, recognizer->AddGrammar(grammar(0, 1, {arc(0, 1, "no")})));
}

TEST_F(GrammarTest, SwitchingSelectsTheGrammarAndAnUnknownIdIsRefused) {
  LogCapture log;
  const int32_t id = recognizer->AddGrammar(grammar(0, 1, {arc(0, 1, "no")}));
  recognizer->SwitchGrammar(id);
  EXPECT_EQ(id, RecognizerTestAccess::selectedGrammar(*recognizer));
  EXPECT_EQ("0", RecognizerTestAccess::decoder(*recognizer)->active);
  EXPECT_TRUE(log.has("TESTLOGS: About to switch grammar to id: 0"));
  EXPECT_THROW(recognizer->SwitchGrammar(5), RecognizerInvalidGrammarIdException);
  EXPECT_TRUE(log.has("Error while switching grammar to 5"));
  EXPECT_EQ(id, RecognizerTestAccess::selectedGrammar(*recognizer));
}

TEST_F(GrammarTest, ARestartWordStartsTheGrammarAtItsFirstTransition) {
  const Grammar g = grammar(0, 3, {arc(0, 1, "new"), arc(1, 2, "york-1"), arc(2, 3, "city")});
  GrammarOptions options;
  // The word york finds york-1, so the suffix does not stand in the way. The match is transition
  // 1, and the state it leaves, also 1, becomes the start.
  options.restartWord = "york";
  LogCapture log;
  fsg_model_t* fsg = RecognizerTestAccess::fsg(*recognizer, recognizer->AddGrammar(g, options));
  EXPECT_EQ(1, fsg->start_state);
  EXPECT_TRUE(log.has("Restarting from word york at transition 1"));
  for (const auto& entry : arcsOf(fsg)) EXPECT_NE(0, std::get<0>(entry.first)) << std::get<2>(entry.first);
  // The stored copy is the whole grammar.
  EXPECT_EQ(3u, RecognizerTestAccess::grammars(*recognizer).at(0).transitions.size());

  options.restartWord = "nowhere";
  fsg = RecognizerTestAccess::fsg(*recognizer, recognizer->AddGrammar(g, options));
  EXPECT_EQ(0, fsg->start_state);
  EXPECT_TRUE(log.has("Restarting from word nowhere at transition 0"));
}

TEST_F(GrammarTest, CompoundsSpanTwoTransitionsWhenTheDictionaryHasThem) {
  GrammarOptions options;
  options.compoundWords = true;
  // Without garbage the grammar holds just the word arcs, so they can be counted below: new, york,
  // city and new_york.
  options.noGarbage = true;
  const Grammar g = grammar(0, 3, {arc(0, 1, "new"), arc(1, 2, "york"), arc(2, 3, "city")});
  const Arcs arcs = arcsOf(RecognizerTestAccess::fsg(*recognizer, recognizer->AddGrammar(g, options)));
  logmath_t* lmath = logmath_init(1.0001, 0, 0);
  ASSERT_EQ(1u, arcs.count(ArcKey(0, 2, "new_york")));
  EXPECT_EQ(logmath_log(lmath, 0.65), arcs.at(ArcKey(0, 2, "new_york")));
  EXPECT_EQ(4u, arcs.size());  // york_city is no dictionary word
  logmath_free(lmath);

  // The second transition may end in the end state; the first may not.
  const Grammar tail = grammar(0, 2, {arc(0, 1, "new"), arc(1, 2, "york"), arc(2, 1, "new")});
  EXPECT_EQ(1u, arcsOf(RecognizerTestAccess::fsg(*recognizer, recognizer->AddGrammar(tail, options)))
                    .count(ArcKey(0, 2, "new_york")));
}

TEST_F(GrammarTest, NoGrammarFileWithoutATemporaryFolderAndTheGrammarIsStillAdded) {
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = getenv("TEMP");
  // Another test may have written a file for id 0, and one left over would fail the check at the
  // end.
  fs::remove(fs::path(saved) / "grammar-0");
  setenv("TEMP", "/no/such/folder", 1);
  GrammarOptions options;
  options.writeGrammarFile = true;
  EXPECT_EQ(0, recognizer->AddGrammar(grammar(0, 1, {arc(0, 1, "no")}), options));
  // Put back because the test of the built arcs finds its grammar files through TEMP.
  setenv("TEMP", saved.c_str(), 1);
  EXPECT_FALSE(fs::exists(fs::path(saved) / "grammar-0"));
}

}  // namespace
}  // namespace recognizer_test
