// Pure rules of the recognizer: probabilities outside the table, word cuts, word filter,
// and the partial texts of the recognition loop.
#include <boost/algorithm/string/trim.hpp>

#include "recognizer/garbage_model.h"
#include "recognizer_fixture.h"

namespace recognizer_test {
namespace {

TEST(ProbabilityRulesTest, ValuesOutsideZeroToHundredJoinTheEnds) {
  struct Case {
    int32_t s;
    double garbage, transition, glue, exit;
  };
  const Case cases[] = {
      {-5, 1e-87, 1e-40, 1e-15, 1e-57},
      {-1000, 1e-87, 1e-40, 1e-15, 0.0},  // 10^-774 is below any double
      {101, 1e-6, 10.0, 10.0, 1e-18},
      {49, integerPower(0.1, 87 - 72), integerPower(0.1, 15 - 7), integerPower(0.1, 15 - 11),
       integerPower(0.1, 54 - 35)},
  };
  // Square-and-multiply may differ from the decimal literal in the last bits.
  auto close = [](double expected, double actual) {
    EXPECT_NEAR(expected, actual, expected * 1e-12);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    close(c.garbage, garbageWordProbability(c.s));
    close(c.transition, transitionProbability(c.s, false));
    close(c.glue, transitionProbability(c.s, true));
    close(c.exit, exitProbability(c.s, false));
    close(1e-15, exitProbability(c.s, true));
  }
  EXPECT_DOUBLE_EQ(10.0, integerPower(0.1, -1));
  EXPECT_EQ(1, shiftedSensitivity(1));
  EXPECT_EQ(22, shiftedSensitivity(2));
  EXPECT_EQ(INT32_MAX, shiftedSensitivity(INT32_MAX - 5));  // stays above 100
  EXPECT_EQ(5.0, silenceWeight(25));
  EXPECT_EQ(7.5, silenceWeight(26));
  EXPECT_EQ(7.5, silenceWeight(49));
  EXPECT_EQ(10.0, silenceWeight(50));
}

TEST(WordCutTest, EachCutEndsBeforeItsMarker) {
  struct Case {
    std::string word, dash, parenthesis, underscoreParenthesis;
  };
  const Case cases[] = {
      {"york-1", "york", "york-1", "york-1"},
      {"word(2)", "word(2)", "word", "word(2)"},
      {"12_(3)", "12_(3)", "12_", "12"},
      {"-x", "", "-x", "-x"},
      {"(2)", "(2)", "", "(2)"},
      {"plain", "plain", "plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.dash, cutAtDash(c.word));
    EXPECT_EQ(c.parenthesis, cutAtParenthesis(c.word));
    EXPECT_EQ(c.underscoreParenthesis, cutAtUnderscoreParenthesis(c.word));
  }
  EXPECT_EQ("new_york", compoundName("new", "york"));
  EXPECT_EQ("apple_", twinName("apple"));
}

TEST(FilterWordTest, GarbageSilencesTwinsAndCompoundsAreDropped) {
  const std::pair<const char*, const char*> cases[] = {
      {"CIFILLER-C", ""}, {"xCIFILLER-Cy", ""}, {"<sil>", ""}, {"<s>", ""}, {"apple_", ""}, {"apple_(2)", ""},
      {"new_york", ""},   {"word(2)", "word"},  {"word(1001)", "word"}, {"hello", "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, RecognizerImpl::FilterWord(c.first)) << c.first;
}

TEST(PartialResultsTest, StableWordsFollowTheWorkedExample) {
  struct Block {
    const char* hypseg;
    const char* first;   // stable words that are new, or the last one again
    const char* second;  // every word
  };
  const Block blocks[] = {
      {"<sil> 10 hello 40 ", "", "hello"},
      {"<sil> 10 hello 42 ", "hello", "hello"},                     // moved by 2: stable
      {"<sil> 10 hello 42 world 80 ", "hello", "hello world"},      // unchanged: the last word again
      {"<sil> 10 hello 42 world 83 ", "world", "hello world"},      // moved by 3: still stable
      {"<sil> 10 hello 42 world 87 ", "", "hello world"},           // moved by 4: shrank
      {"", "", ""},                                                 // no hypothesis
      {"CIFILLER-C 5 <s> 9 word(2) 30 ", "", "word"},
      {"CIFILLER-C 5 <s> 9 word(2) 31 apple_ 40 ", "word", "word"},
  };
  HypState state;
  for (const Block& b : blocks) {
    RecognizerImpl::DerivePartials(state, b.hypseg);
    EXPECT_EQ(b.first, boost::algorithm::trim_copy(state.current_hyp)) << b.hypseg;
    EXPECT_EQ(b.second, boost::algorithm::trim_copy(state.current_hyp_test)) << b.hypseg;
  }
}

TEST(LeftoverTest, SamplesBehindTheLastSpokenFinalWord) {
  struct Case {
    std::vector<std::pair<std::string, int32_t>> path;
    int32_t samples;
  };
  const std::set<std::string> finals = {"7", "12"};
  const Case cases[] = {
      {{{"<sil>", 20}, {"7", 95}, {"<sil>", 100}}, 5 * 160},
      {{{"7", 100}, {"12", 150}, {"7", 200}, {"<sil>", 210}}, 10 * 160},  // 150 is within 80 frames of 100
      {{{"7", 100}, {"12_(2)", 150}, {"<sil>", 210}}, 110 * 160},
      {{{"12_(2)", 100}, {"<sil>", 110}}, 10 * 160},                          // twin of a final word
      {{{"seven", 100}, {"<sil>", 110}}, 0},                                 // only words beginning with a digit
      {{{"8", 100}, {"<sil>", 110}}, 0},                                     // not a final word
      {{{"7", 0}, {"<sil>", 110}}, 0},                                       // a frame of 0 takes nothing
  };
  for (const Case& c : cases) EXPECT_EQ(c.samples, leftoverSamples(c.path, finals));
}

}  // namespace
}  // namespace recognizer_test
