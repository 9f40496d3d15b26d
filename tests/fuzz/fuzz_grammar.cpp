// The engine's grammar check and a real recognizer's dictionary and grammar
// builder, on grammars and word lists made from the input. Refusals are
// the recognizer's exceptions; anything else leaving a call, and any
// sanitizer report, is a finding.
#include <fuzzer/FuzzedDataProvider.h>
#include <sphinxbase/err.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "recognizer/recognizer_impl.h"
#include "varlo/exceptions.h"

using namespace varlo;

namespace {

boost::shared_ptr<Recognizer> recognizer;

void initialise() {
  err_set_logfp(NULL);
  setenv("TEMP", "/tmp", 0);
  recognizer.reset();
  recognizer = createRecognizer(800);
  std::mutex mutex;
  std::condition_variable arrived;
  int status = -1;
  recognizer->ConnectInit([&](const InitResult& result) {
    std::lock_guard<std::mutex> lock(mutex);
    status = result.status;
    arrived.notify_all();
  });
  recognizer->Init(VARLO_PLUGIN_ROOT);
  std::unique_lock<std::mutex> lock(mutex);
  if (!arrived.wait_for(lock, std::chrono::seconds(120), [&] { return status != -1; }) || status != StatusOk) {
    std::fprintf(stderr, "the recognizer did not start from %s\n", VARLO_PLUGIN_ROOT);
    std::abort();
  }
  recognizer->ConnectInit([](const InitResult&) {});
}

// Words that the model knows, the fillers and a few troublemakers, so that
// grammars and dictionaries often meet.
const char* const knownWords[] = {"open", "close", "the", "door", "window", "seven", "a", "the(2)",
                                  "CIFILLER-C", "<sil>", "<s>", "</s>", "on_off", "well-", "(", ""};
const char* const phones[] = {"AA", "AE", "AH", "AO", "D", "DH", "EH", "IH", "K", "L", "N",
                              "OW", "P", "R", "S", "T", "W", "SIL", "+NSN+", "XX"};

std::string word(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return knownWords[in.ConsumeIntegralInRange<size_t>(0, std::size(knownWords) - 1)];
  return in.ConsumeRandomLengthString(24);
}

std::string pronunciation(FuzzedDataProvider& in) {
  if (in.ConsumeProbability<float>() < 0.1f) return in.ConsumeRandomLengthString(24);
  std::string text;
  for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n)
    text += std::string(text.empty() ? "" : " ") + phones[in.ConsumeIntegralInRange<size_t>(0, std::size(phones) - 1)];
  return text;
}

// Mostly small states, so that arcs join up; now and then anything.
int32_t state(FuzzedDataProvider& in) {
  return in.ConsumeProbability<float>() < 0.9f ? in.ConsumeIntegralInRange(-1, 12) : in.ConsumeIntegral<int32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  FuzzedDataProvider in(data, size);

  Dictionary words;
  for (int n = in.ConsumeIntegralInRange(0, 10); n > 0; --n) words[word(in)] = pronunciation(in);
  Grammar grammar;
  grammar.start = state(in);
  grammar.end = state(in);
  for (int n = in.ConsumeIntegralInRange(0, 40); n > 0 && in.remaining_bytes() > 0; --n) {
    Transition t;
    t.word = in.ConsumeProbability<float>() < 0.15f ? std::string() : word(in);
    t.index = in.ConsumeIntegral<int32_t>();
    t.from = state(in);
    t.to = state(in);
    t.probability = in.ConsumeFloatingPoint<float>();
    t.glue = in.ConsumeBool();
    grammar.transitions.push_back(t);
  }
  GrammarOptions options;  // as the facade makes them, with the page's sensitivity
  options.sensitivity = in.ConsumeIntegral<int16_t>();
  const bool withOptions = in.ConsumeBool();
  const bool select = in.ConsumeBool();

  grammar.IsValid(words);
  try {
    recognizer->AddDictionary(words);
  } catch (const RecognizerException&) {
  }
  try {
    const int32_t id = withOptions ? recognizer->AddGrammar(grammar, options) : recognizer->AddGrammar(grammar);
    if (select) recognizer->SwitchGrammar(id);
  } catch (const RecognizerException&) {
  }
  // The grammars and words of a long run would pile up in the decoder; a
  // fresh recognizer now and then keeps it small.
  if (++runs % 256 == 0) recognizer->RemoveAllGrammars();
  if (runs % 2048 == 0) initialise();
  return 0;
}
