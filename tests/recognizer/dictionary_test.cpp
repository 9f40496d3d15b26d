// Dictionary words and their garbage twins, against the real decoder.
#include "recognizer_fixture.h"

#include <sphinxbase/ckd_alloc.h>

namespace recognizer_test {
namespace {

// The pronunciation the decoder holds for a word, or "-" when it has none.
std::string lookup(RecognizerImpl& recognizer, const std::string& word) {
  char* phones = ps_lookup_word(RecognizerTestAccess::decoder(recognizer)->ps, word.c_str());
  if (!phones) return "-";
  std::string text = phones;
  ckd_free(phones);
  return text;
}

Grammar oneWordGrammar(const std::string& word) {
  Grammar grammar;
  grammar.end = 1;
  Transition arc;
  arc.word = word;
  arc.to = 1;
  grammar.transitions.push_back(arc);
  return grammar;
}

class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override { recognizer = initializedRecognizer(); }
  std::set<std::string> twinsOf(const std::string& word) {
    return RecognizerTestAccess::twins(*recognizer)[word];
  }
  boost::shared_ptr<RecognizerImpl> recognizer;
};

TEST_F(DictionaryTest, AppleAndItsAlternateGiveTwoTwinsInTheDecoder) {
  LogCapture log;
  recognizer->AddDictionary({{"apple", "AE P AH L"}, {"apple(2)", "AE P L"}});
  auto& known = RecognizerTestAccess::knownWords(*recognizer);
  EXPECT_EQ("AE P AH L", known["apple"]);
  EXPECT_EQ("AE P L", known["apple(2)"]);
  EXPECT_EQ(1u, known.count(garbageWord));
  EXPECT_EQ((std::set<std::string>{"AE", "AE P"}), twinsOf("apple"));
  EXPECT_EQ("AE P AH L", lookup(*recognizer, "apple"));
  EXPECT_EQ("AE P L", lookup(*recognizer, "apple(2)"));
  EXPECT_EQ("AE", lookup(*recognizer, "apple_"));
  EXPECT_EQ("AE P", lookup(*recognizer, "apple_(2)"));
  EXPECT_TRUE(log.has("Add word to Dictionary: apple: AE P AH L"));
  EXPECT_TRUE(log.has("Adding garbage word apple_(2) to dictionary"));
}

TEST_F(DictionaryTest, TwinCountsFollowThePhoneCount) {
  struct Case {
    const char* word;
    const char* pronunciation;
    std::set<std::string> twins;
  };
  const Case cases[] = {
      {"no", "N OW", {}},
      {"yes", "Y EH S", {"Y"}},
      {"seven", "S EH V AH N", {"S", "S EH", "S EH V"}},
      {"go", "G  OW", {"G"}},  // the doubled space counts as an empty phone
  };
  Dictionary dictionary;
  for (const Case& c : cases) dictionary[c.word] = c.pronunciation;
  recognizer->AddDictionary(dictionary);
  for (const Case& c : cases) {
    EXPECT_EQ(c.twins, twinsOf(c.word)) << c.word;
    EXPECT_EQ(c.twins.empty() ? "-" : *c.twins.begin(), lookup(*recognizer, std::string(c.word) + "_"))
        << c.word;
  }
}

TEST_F(DictionaryTest, ARefusedWordKeepsTheWordsBeforeItAndAddsNoTwins) {
  LogCapture log;
  EXPECT_THROW(recognizer->AddDictionary({{"alpha", "AE L F AH"}, {"beta", "B EY T AH"},
                                          {"gamma", "G QQ M AH"}, {"zulu", "Z UW L UW"}}),
               RecognizerInvalidDictionaryException);
  EXPECT_TRUE(log.has("Error with word: gamma"));
  auto& known = RecognizerTestAccess::knownWords(*recognizer);
  EXPECT_EQ(1u, known.count("alpha"));
  EXPECT_EQ(1u, known.count("beta"));
  EXPECT_EQ(0u, known.count("gamma"));
  EXPECT_EQ(0u, known.count("zulu"));
  EXPECT_EQ("B EY T AH", lookup(*recognizer, "beta"));
  EXPECT_EQ("-", lookup(*recognizer, "zulu"));
  EXPECT_EQ("-", lookup(*recognizer, "alpha_"));
  EXPECT_TRUE(twinsOf("alpha").empty());  // none reached the decoder
}

TEST_F(DictionaryTest, APronunciationWithoutAPhoneIsRefusedAndAnEmptyTwinIgnored) {
  for (const char* pronunciation : {"", "  "}) {
    LogCapture log;
    EXPECT_THROW(recognizer->AddDictionary({{"mute", pronunciation}}), RecognizerInvalidDictionaryException);
    EXPECT_TRUE(log.has("Error with word: mute"));
    EXPECT_EQ("-", lookup(*recognizer, "mute"));
  }
  // The leading space is an empty first phone: the first twin has none.
  recognizer->AddDictionary({{"hello", " HH AH L OW"}});
  EXPECT_EQ("HH AH L OW", lookup(*recognizer, "hello"));
  EXPECT_EQ("-", lookup(*recognizer, "hello_"));
  EXPECT_EQ("-", lookup(*recognizer, "hello_(2)"));  // an alternate needs its base word
  EXPECT_TRUE(twinsOf("hello").empty());
}

TEST_F(DictionaryTest, KnownWordsAreSkippedAndLaterCallsNumberTwinsAfresh) {
  recognizer->AddDictionary({{"apple", "AE P AH L"}});
  LogCapture log;
  recognizer->AddDictionary({{"apple", "EY P AH L"}, {"apple(2)", "EY P L"}});
  EXPECT_EQ("AE P AH L", RecognizerTestAccess::knownWords(*recognizer)["apple"]);
  EXPECT_FALSE(log.has("Add word to Dictionary: apple: EY P AH L"));
  EXPECT_TRUE(log.has("Adding garbage word apple_ to dictionary"));  // refused by the decoder, ignored
  EXPECT_EQ("AE", lookup(*recognizer, "apple_"));
  EXPECT_EQ((std::set<std::string>{"AE", "AE P"}), twinsOf("apple"));  // EY never became a twin
}

TEST_F(DictionaryTest, TwinNamesTheDecoderHasAlreadyAreLeftAsTheyAre) {
  recognizer->AddDictionary({{"apple", "AE P AH L"}});
  // The new word's twins take the names apple_ and apple_(2) once more; the
  // decoder's library would link the second into apple_'s alternates twice.
  recognizer->AddDictionary({{"apple(2)", "EY P AH L"}});
  EXPECT_EQ("AE", lookup(*recognizer, "apple_"));
  EXPECT_EQ("AE P", lookup(*recognizer, "apple_(2)"));
  EXPECT_EQ("EY P AH L", lookup(*recognizer, "apple(2)"));
  // Building a grammar walks the alternates of the word's twin.
  recognizer->SwitchGrammar(recognizer->AddGrammar(oneWordGrammar("apple")));
}

TEST_F(DictionaryTest, AWordWhoseTwinsNeverReachedTheDecoderStillTakesAGrammar) {
  struct Case {
    const char* name;
    std::vector<Dictionary> calls;  // the last one is accepted
    const char* word;
  };
  const Case cases[] = {
      // Refused at zulu, given again corrected: alpha is known and gets no twins any more.
      {"refused, then corrected",
       {{{"alpha", "AE L F AH"}, {"zulu", "QQ"}}, {{"alpha", "AE L F AH"}, {"zulu", "Z UW L UW"}}},
       "alpha"},
      // The first twin has no phone, and the others are alternates of it.
      {"leading blank", {{{"hello", " HH AH L OW"}}}, "hello"},
  };
  for (const Case& c : cases) {
    recognizer = initializedRecognizer();
    for (size_t i = 0; i + 1 < c.calls.size(); ++i)
      EXPECT_THROW(recognizer->AddDictionary(c.calls[i]), RecognizerInvalidDictionaryException) << c.name;
    recognizer->AddDictionary(c.calls.back());
    EXPECT_EQ("-", lookup(*recognizer, std::string(c.word) + "_")) << c.name;
    EXPECT_EQ(0u, RecognizerTestAccess::twins(*recognizer).count(c.word)) << c.name;
    int32_t id = -1;
    EXPECT_NO_THROW(id = recognizer->AddGrammar(oneWordGrammar(c.word))) << c.name;
    EXPECT_NO_THROW(recognizer->SwitchGrammar(id)) << c.name;
    fsg_model_t* fsg = RecognizerTestAccess::fsg(*recognizer, id);
    EXPECT_NE(fsg, nullptr) << c.name;
    if (fsg) {
      EXPECT_EQ(-1, fsg_model_word_id(fsg, (std::string(c.word) + "_").c_str())) << c.name;
    }
  }
}

TEST_F(DictionaryTest, AnEmptyWordIsRefused) {
  // The decoder's library reads before the first byte of an empty word.
  EXPECT_THROW(recognizer->AddDictionary({{"", "AE P AH L"}}), RecognizerInvalidDictionaryException);
  EXPECT_EQ(0u, RecognizerTestAccess::knownWords(*recognizer).count(""));
}

TEST_F(DictionaryTest, AnEmptyDictionaryOnlyEntersTheGarbageWord) {
  recognizer->AddDictionary({});
  const std::map<std::string, std::string> expected = {{garbageWord, ""}};
  EXPECT_EQ(expected, RecognizerTestAccess::knownWords(*recognizer));
}

TEST_F(DictionaryTest, TheOptionsFormKeepsItsOptionsForLaterBuilds) {
  GrammarOptions options;
  options.minPhones = 3;
  options.restartWord = "kept";
  recognizer->AddDictionary({{"seven", "S EH V AH N"}}, options);
  EXPECT_EQ((std::set<std::string>{"S", "S EH"}), twinsOf("seven"));
  EXPECT_EQ("kept", RecognizerTestAccess::options(*recognizer).restartWord);
}

TEST(DictionaryStateTest, BeforeInitialisationNothingChanges) {
  auto recognizer = makeRecognizer();
  LogCapture log;
  EXPECT_THROW(recognizer->AddDictionary({{"no", "N OW"}}), RecognizerNotReadyException);
  EXPECT_TRUE(log.has("Add dictionary, state is not initialized"));
  EXPECT_TRUE(RecognizerTestAccess::knownWords(*recognizer).empty());
}

}  // namespace
}  // namespace recognizer_test
