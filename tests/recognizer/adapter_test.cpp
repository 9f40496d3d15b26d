// The grammar set and utterance numbering that the adapter gives over named searches.
#include "recognizer_fixture.h"

namespace recognizer_test {
namespace {

// The empty option ends the table for the command-line parser.
const arg_t options[] = {POCKETSPHINX_OPTIONS, CMDLN_EMPTY_OPTION};

// Gives each test a fresh decoder with only the initial grammar active, and the grammar set that
// belongs to it. The set is not freed separately.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quietDecoder();
    lmath = logmath_init(1.0001, 0, 0);
    const std::string root = pluginRoot() + "/resources/";
    std::vector<std::string> args = RecognizerImpl::DecoderArguments(
        root + "lm/init/init.dic", root + "lm/init/init.fsg", root + "am/tovk2.cd_semi_8000", {});
    // The parser wants mutable char pointers; these point into args, which must stay alive and
    // unchanged until the parse is done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    cmd_ln_t* config = cmd_ln_parse_r(NULL, options, argv.size(), argv.data(), FALSE);
    ASSERT_NE(nullptr, config);
    decoder = sphinx::ps_init(config);
    // Released before the decoder is checked, because a failed ASSERT leaves SetUp at once.
    cmd_ln_free_r(config);
    ASSERT_NE(nullptr, decoder);
    set = sphinx::ps_update_fsgset(decoder);
    ASSERT_NE(nullptr, set);
  }
  void TearDown() override {
    sphinx::ps_free(decoder);
    logmath_free(lmath);
  }
  // Makes a two-state grammar that accepts exactly one word, with log probability 0, that is,
  // certainty. The caller holds its single reference until fsg_set_add accepts it.
  fsg_model_t* grammar(const char* name, const char* word = "varlo-ready") {
    fsg_model_t* fsg = fsg_model_init(name, lmath, 1.0, 2);
    fsg_model_trans_add(fsg, 0, 1, 0, fsg_model_word_add(fsg, word));
    fsg->start_state = 0;
    fsg->final_state = 1;
    return fsg;
  }
  std::string active() { return decoder->active; }

  logmath_t* lmath = nullptr;
  sphinx::Decoder* decoder = nullptr;
  sphinx::GrammarSet* set = nullptr;
};

TEST_F(AdapterTest, AddingANewNameGivesTheGrammarAndAKnownNameNull) {
  fsg_model_t* first = grammar("0");
  EXPECT_EQ(first, sphinx::fsg_set_add(set, "0", first));
  EXPECT_EQ(2, first->refcount);  // the set's and the search's
  fsg_model_t* again = grammar("0");
  EXPECT_EQ(nullptr, sphinx::fsg_set_add(set, "0", again));
  // A refused add takes no reference, so the test still owns the grammar and must free it.
  fsg_model_free(again);
  fsg_model_t* initial = grammar("x");
  // The name passed here decides, not the grammar's own "x": the initial grammar's name is taken
  // from the start.
  EXPECT_EQ(nullptr, sphinx::fsg_set_add(set, sphinx::initialGrammarName, initial));
  fsg_model_free(initial);
  EXPECT_EQ(set, sphinx::ps_update_fsgset(decoder));
}

TEST_F(AdapterTest, AGrammarWithAWordTheDecoderLacksIsRefused) {
  fsg_model_t* fsg = grammar("0", "zyxwv");
  EXPECT_EQ(nullptr, sphinx::fsg_set_add(set, "0", fsg));
  // Still the one reference from grammar(), so the refusal left nothing behind in the set or the
  // search.
  EXPECT_EQ(1, fsg->refcount);
  fsg_model_free(fsg);
}

TEST_F(AdapterTest, SelectingActivatesTheNamedGrammarAndAnUnknownNameGivesNull) {
  fsg_model_t* fsg = grammar("0");
  sphinx::fsg_set_add(set, "0", fsg);
  EXPECT_EQ(nullptr, sphinx::fsg_set_select(set, "7"));
  // The failed selection left the active grammar as it was.
  EXPECT_EQ(sphinx::initialGrammarName, active());
  EXPECT_EQ(fsg, sphinx::fsg_set_select(set, "0"));
  EXPECT_EQ(set, sphinx::ps_update_fsgset(decoder));
  EXPECT_EQ("0", active());
}

TEST_F(AdapterTest, ASelectionInsideAnUtteranceTakesEffectAtTheNextOne) {
  sphinx::fsg_set_add(set, "0", grammar("0"));
  sphinx::ps_start_utt(decoder, nullptr);
  sphinx::fsg_set_select(set, "0");
  // The update succeeds during the utterance but leaves the switch pending. Nothing else is called
  // between the end and the next start, so those two calls alone must bring it into effect.
  EXPECT_EQ(set, sphinx::ps_update_fsgset(decoder));
  EXPECT_EQ(sphinx::initialGrammarName, active());
  sphinx::ps_end_utt(decoder);
  sphinx::ps_start_utt(decoder, nullptr);
  EXPECT_EQ("0", active());
  sphinx::ps_end_utt(decoder);
}

TEST_F(AdapterTest, RemovingHandsTheGrammarBackAndTheActiveOneFallsBackToTheInitialGrammar) {
  fsg_model_t* fsg = grammar("0");
  sphinx::fsg_set_add(set, "0", fsg);
  sphinx::fsg_set_select(set, "0");
  sphinx::ps_update_fsgset(decoder);

  sphinx::ps_start_utt(decoder, nullptr);
  EXPECT_EQ(nullptr, sphinx::fsg_set_remove_byname(set, "0"));  // not under an open utterance
  sphinx::ps_end_utt(decoder);

  EXPECT_EQ(nullptr, sphinx::fsg_set_remove_byname(set, "1"));
  // Succeeds although the same call failed a moment ago, so the refusal under the open utterance
  // kept the grammar in the set. The reference returned is the caller's to free.
  EXPECT_EQ(fsg, sphinx::fsg_set_remove_byname(set, "0"));
  EXPECT_EQ(1, fsg->refcount);  // the search let go of its own
  EXPECT_EQ(sphinx::initialGrammarName, active());
  EXPECT_EQ(nullptr, sphinx::fsg_set_select(set, "0"));
  fsg_model_free(fsg);
  // The name can be used again.
  EXPECT_NE(nullptr, sphinx::fsg_set_add(set, "0", grammar("0")));
}

TEST_F(AdapterTest, UtterancesAreNumberedFromZeroWithNineDigits) {
  const char* uttid = nullptr;
  int32 score = 0;
  for (const char* expected : {"000000000", "000000001"}) {
    EXPECT_GE(sphinx::ps_start_utt(decoder, nullptr), 0);
    // The refused start must not use up a number: the second round expects 000000001 even though
    // this call came in between.
    EXPECT_EQ(-1, sphinx::ps_start_utt(decoder, nullptr));  // one at a time
    std::vector<short> quiet = silence(0.2);
    sphinx::ps_process_raw(decoder, quiet.data(), quiet.size(), 0, 0);
    // Called for the utterance id alone, which is compared while the utterance is still open; the
    // hypothesis and score are ignored.
    sphinx::ps_get_hyp(decoder, &score, &uttid);
    EXPECT_STREQ(expected, uttid);
    sphinx::ps_end_utt(decoder);
  }
}

}  // namespace
}  // namespace recognizer_test
