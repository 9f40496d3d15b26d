// Grammar calls and restart requests of another thread while the recognizer thread decodes.
#include "loop_fixture.h"

namespace recognizer_test {
namespace {

TEST(LoopConcurrencyTest, GrammarCallsDuringARunWaitForTheDecodingStep) {
  TempFolder audio;
  auto recognizer = initializedRecognizer();
  recognizer->AddDictionary(commandWords());
  const int32_t first = recognizer->AddGrammar(commandGrammar());
  recognizer->SwitchGrammar(first);
  Results results;
  results.connect(*recognizer);
  recognizer->Start();

  const std::vector<short> spoken =
      blocks(concat({silence(0.2), speech(audio.path, "open the door"), silence(0.2)}));
  std::thread feeder([&] { push(*recognizer, spoken); });
  ASSERT_TRUE(results.waitForPartials(1));  // the run decodes
  // Meanwhile the caller's thread adds grammars and asks for a restart.
  for (int i = 0; i < 3; ++i) recognizer->AddGrammar(commandGrammar());
  EXPECT_TRUE(recognizer->RestartFrom("the"));
  feeder.join();
  // Two more blocks: one finishes the old utterance, one opens the new.
  const size_t n = spoken.size() / 800 + push(*recognizer, silence(0.1));
  ASSERT_TRUE(results.waitForPartials(n));
  recognizer->RemoveAllGrammars();  // stops and starts the run around the removal
  recognizer->Stop();

  ASSERT_EQ(2u, results.segmentations.size());
  EXPECT_LE(2u, results.segmentations[0].segments.size());  // the restart ended one utterance
}

}  // namespace
}  // namespace recognizer_test
