// A long recording through the recognition loop, block by block beside a reference
// that derives every block from scratch: the whole best path walked, the whole HYPSEG
// string split. The loop re-derives only what changed; both must give the same partial
// results, log lines, leftover and segmentation, also across a change of the final
// words, a restart and a second run.
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cctype>
#include <random>

#include "loop_fixture.h"

namespace recognizer_test {
namespace {

// The partial texts of one block from its HYPSEG string alone, every token split anew.
struct ReferenceTexts {
  std::vector<std::string> hyp_history[2] = {{""}, {""}};
  int32_t hyp_index = 0;
  std::string current_hyp, previous_hyp, current_hyp_test;

  static void appendWord(std::string& text, const std::string& word) {
    text += RecognizerImpl::FilterWord(word);
    if (!text.empty() && text.back() != ' ') text += ' ';
  }
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> tokens;
    boost::split(tokens, text, boost::is_any_of(" "));
    return tokens;
  }

  void derive(const std::string& hypseg, std::vector<std::string>& log) {
    hyp_history[hyp_index] = split(hypseg);
    const int32_t cur = hyp_index;
    hyp_index = (hyp_index + 1) % 2;
    const std::vector<std::string>& a = hyp_history[0];
    const std::vector<std::string>& b = hyp_history[1];
    current_hyp.clear();
    for (size_t p = 0; 2 * p + 1 < a.size() && 2 * p + 1 < b.size(); ++p) {
      if (a[2 * p] != b[2 * p]) break;
      if (std::labs(std::strtol(a[2 * p + 1].c_str(), nullptr, 10) -
                    std::strtol(b[2 * p + 1].c_str(), nullptr, 10)) > 3)
        break;
      appendWord(current_hyp, a[2 * p]);
    }
    log.push_back("current_hyp " + current_hyp);
    current_hyp_test.clear();
    for (size_t i = 0; i < hyp_history[cur].size(); i += 2) appendWord(current_hyp_test, hyp_history[cur][i]);
    log.push_back("current_hyp_test " + current_hyp_test);
    if (current_hyp != previous_hyp) {
      const std::vector<std::string> now = split(current_hyp), before = split(previous_hyp);
      size_t common = 0;
      while (common < now.size() && common < before.size() && now[common] == before[common]) ++common;
      std::string text;
      for (size_t i = common; i < now.size(); ++i) text += " " + now[i];
      previous_hyp = current_hyp;
      current_hyp = boost::algorithm::trim_copy(text);
    } else {
      boost::algorithm::trim(current_hyp);
      const size_t space = current_hyp.rfind(' ');
      if (space != std::string::npos) current_hyp = current_hyp.substr(space);
    }
  }
};

// Every step's texts as the reference gives them, for strings the decoder seldom
// makes: a frame or word that grows or loses characters, a path that shrinks or
// vanishes, adjacent spaces, a missing last space, a tab.
TEST(DerivationTest, EveryKindOfChangeGivesTheReferenceTexts) {
  std::vector<std::string> steps = {
      "", "<sil> 10 hello 40 ", "<sil> 10 hello 401 ", "<sil> 10 hello 40 ", "<sil> 10 hellos 40 ",
      "<sil> 10 hello 40 world 80 ", "<sil> 10 hello 40 world 82 x(2) 90 ", "<sil> 10 hello 40  world 82 ",
      "<sil> 10 hello 40 world 82 x(2) 90", "<sil> 10 hello 40 world 82 x(2) 90 y 95 ",
      "<sil> 10 hello 40 world 82 x(2) 90 y 95 ", "<sil> 10 hello 40 ", "", "a 1 b 2 c 3 d 4 ",
      "a 1 b 2 c 3 d 4 e 5 ", "a 1 b 3 c 3 d 4 e 5 ", "a\t 1 b 2 ", " a 1 ", "a 1 b_ 2 c 3 ", "a 1 b 2 c 3 "};
  // And a long walk of paths that keep a prefix and change their end, as the decoder's do.
  std::mt19937 random(7);
  const char* const words[] = {"open", "close", "the", "door", "<sil>", "CIFILLER-C", "door(2)", "window_", "7"};
  std::vector<std::pair<std::string, int>> path;
  for (int i = 0; i < 3000; ++i) {
    const size_t keep = path.empty() ? 0 : random() % (path.size() + 1);
    path.resize(random() % 8 == 0 ? keep / 2 : keep);
    if (!path.empty() && random() % 3 == 0) path.back().second += static_cast<int>(random() % 7);
    for (int n = random() % 3; n > 0; --n)
      path.emplace_back(words[random() % 9], (path.empty() ? 0 : path.back().second) + 1 + random() % 40);
    std::string hypseg;
    for (const auto& segment : path) hypseg += segment.first + " " + std::to_string(segment.second) + " ";
    steps.push_back(random() % 50 == 0 ? "" : hypseg);
  }
  HypState loop;
  ReferenceTexts reference;
  std::vector<std::string> lines;
  for (size_t i = 0; i < steps.size(); ++i) {
    RecognizerImpl::DerivePartials(loop, steps[i]);
    reference.derive(steps[i], lines);
    ASSERT_EQ(reference.current_hyp, loop.current_hyp) << i << ": " << steps[i];
    ASSERT_EQ(reference.current_hyp_test, loop.current_hyp_test) << i << ": " << steps[i];
    ASSERT_EQ(reference.previous_hyp, loop.previous_hyp) << i << ": " << steps[i];
    if (i % 500 == 499) {  // as a restart leaves them
      loop.previous_hyp.clear();
      reference.previous_hyp.clear();
    }
  }
}

// The HYPSEG string of the decoder's best path and the leftover behind its last
// spoken final word, the whole path walked; with the log lines of that pass.
std::string referenceHypseg(sphinx::Decoder* decoder, const std::set<std::string>& finalWords,
                            int32_t& leftover, std::vector<std::string>& log) {
  std::string hypseg;
  int32_t lastSpokenFrame = 0, lastEnd = 0;
  int32 score = 0;
  for (ps_seg_t* seg = sphinx::ps_seg_iter(decoder, &score); seg; seg = ps_seg_next(seg)) {
    const std::string word = ps_seg_word(seg) ? ps_seg_word(seg) : "";
    int start = 0, end = 0;
    ps_seg_frames(seg, &start, &end);
    hypseg += word + " " + std::to_string(end) + " ";
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
        finalWords.count(cutAtUnderscoreParenthesis(word)) &&
        (lastSpokenFrame == 0 || end - lastSpokenFrame > 80)) {
      lastSpokenFrame = end;
      log.push_back("lastSpokenFrame = " + std::to_string(end));
    }
    lastEnd = end;
  }
  leftover = lastSpokenFrame > 0 ? (lastEnd - lastSpokenFrame) * 160 : 0;
  log.push_back("leftover " + std::to_string(leftover));
  log.push_back("HYPSEG " + hypseg);
  return hypseg;
}

// "7 open|close the door|window", again and again: "7" leads back into the
// sentence and is no final word until a grammar that ends with it is added.
Grammar sevenLoop() {
  Grammar g;
  g.end = 4;
  const std::tuple<int32_t, int32_t, const char*> arcs[] = {{0, 1, "7"},    {1, 2, "open"},   {1, 2, "close"},
                                                           {2, 3, "the"},  {3, 4, "door"},   {3, 4, "window"},
                                                           {4, 1, "7"}};
  for (const auto& a : arcs) {
    Transition t;
    std::tie(t.from, t.to, t.word) = a;
    g.transitions.push_back(t);
  }
  return g;
}

// One run of the recognizer checked block by block against the reference.
struct CheckedRun {
  CheckedRun(RecognizerImpl& recognizer, LogCapture& log, size_t addFinalSevenAt, size_t restartAt)
      : recognizer(recognizer), log(log), addFinalSevenAt(addFinalSevenAt), restartAt(restartAt) {}

  RecognizerImpl& recognizer;
  LogCapture& log;
  size_t addFinalSevenAt, restartAt;  // blocks after which the grammar changes (0: never)

  ReferenceTexts reference;
  std::string lastUttid;
  PartialRecognitionResult first;
  size_t blocks = 0, withHypothesis = 0, withLeftover = 0, longestPath = 0;
  std::vector<std::string> differences;
  std::vector<std::vector<Segment>> segmentation;
  std::vector<Segment> decoderSegments;  // the decoder's at the end of the run
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;

  void differ(const std::string& what, const std::string& loop, const std::string& expected) {
    if (differences.size() < 10)
      differences.push_back("block " + std::to_string(blocks) + ", " + what + ":\n  loop:      " + loop +
                            "\n  reference: " + expected);
    else if (differences.size() == 10)
      differences.push_back("...");
  }

  void connect() {
    recognizer.ConnectPartial([this](const PartialResult& p) {
      first = dynamic_cast<const PartialRecognitionResult&>(p);
    });
    recognizer.ConnectSecondPartial([this](const PartialResult& p) {
      check(dynamic_cast<const PartialRecognitionResult&>(p));
    });
    recognizer.ConnectFinal([this](const FinalResult& f) {
      sphinx::Decoder* decoder = RecognizerTestAccess::decoder(recognizer);
      int32 score = 0;
      for (ps_seg_t* seg = sphinx::ps_seg_iter(decoder, &score); seg; seg = ps_seg_next(seg)) {
        Segment s;
        ps_seg_frames(seg, &s.startFrame, &s.endFrame);
        s.word = ps_seg_word(seg);
        decoderSegments.push_back(s);
      }
      std::lock_guard<std::mutex> lock(mutex);
      segmentation = dynamic_cast<const FinalSegmentationResult&>(f).segments;
      done = true;
      ended.notify_all();
    });
  }

  // On the recognizer thread, right after the loop sent both results of a block.
  void check(const PartialRecognitionResult& second) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++blocks;
    }
    const std::vector<std::string> lines = log.take();
    std::vector<std::string> expected;
    sphinx::Decoder* decoder = RecognizerTestAccess::decoder(recognizer);
    int32 score = 0;
    const char* id = nullptr;
    const char* hyp = sphinx::ps_get_hyp(decoder, &score, &id);
    const std::string uttid = id ? id : "";
    if (!lastUttid.empty() && uttid != lastUttid) reference.previous_hyp.clear();  // a restart
    lastUttid = uttid;
    std::string hypseg;
    if (hyp) {
      ++withHypothesis;
      expected.push_back(std::string("hyp ") + hyp);
      int32_t leftover = 0;
      hypseg = referenceHypseg(decoder, RecognizerTestAccess::finalWords(recognizer), leftover, expected);
      withLeftover += leftover > 0;
      const int32_t loopLeftover = RecognizerTestAccess::leftover(recognizer);
      if (loopLeftover != leftover) differ("leftover", std::to_string(loopLeftover), std::to_string(leftover));
    } else {
      score = 0;
    }
    longestPath = std::max(longestPath, hypseg.size());
    reference.derive(hypseg, expected);
    const std::string text = boost::algorithm::trim_copy(reference.current_hyp);
    expected.push_back("partial_recognition_result.hyp " + text);

    if (first.hyp != text) differ("first partial result", first.hyp, text);
    const std::string all = boost::algorithm::trim_copy(reference.current_hyp_test);
    if (second.hyp != all) differ("second partial result", second.hyp, all);
    if (second.hypseg != hypseg) differ("HYPSEG of the second result", second.hypseg, hypseg);
    if (first.score != score || second.score != score)
      differ("score", std::to_string(second.score), std::to_string(score));
    if (first.uttid != uttid || second.uttid != uttid) differ("utterance id", second.uttid, uttid);
    if (first.status != 0 || second.status != 0) differ("status", std::to_string(first.status), "0");
    // This block's lines: "Entering recognition loop", maybe a restart's, then the derivation's.
    const auto derived = lines.end() - std::min(lines.size(), expected.size());
    const bool entered = lines.size() > expected.size() &&
                         std::find(lines.begin(), derived, "Entering recognition loop") != derived;
    if (!entered || !std::equal(expected.begin(), expected.end(), derived)) {
      std::string loop, reference;
      for (const auto& l : lines) loop += "\n    " + l;
      for (const auto& l : expected) reference += "\n    " + l;
      differ("log lines", loop, reference);
    }

    if (blocks == addFinalSevenAt) recognizer.AddGrammar(testsupport::sevenGrammar());
    if (blocks == restartAt) recognizer.RestartFrom("close");
    std::lock_guard<std::mutex> lock(mutex);
    ended.notify_all();
  }

  // Every block decoded, then the stop that ends the run.
  void decode(const std::vector<short>& samples) {
    recognizer.Start();
    const size_t n = push(recognizer, samples);
    {
      std::unique_lock<std::mutex> lock(mutex);
      ended.wait_for(lock, std::chrono::seconds(120), [&] { return blocks >= n; });
    }
    recognizer.Stop();
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait_for(lock, std::chrono::seconds(60), [this] { return done; });
  }

  // After decode: every block as the reference gave it, and the segmentation of the
  // last utterance as the decoder holds it.
  void expectTheReference(size_t expectedBlocks, size_t utterances) {
    ASSERT_TRUE(done);
    EXPECT_EQ(expectedBlocks, blocks);
    for (const std::string& d : differences) ADD_FAILURE() << d;
    ASSERT_EQ(utterances, segmentation.size());
    for (const auto& list : segmentation) EXPECT_FALSE(list.empty());
    ASSERT_EQ(decoderSegments.size(), segmentation.back().size());
    for (size_t i = 0; i < decoderSegments.size(); ++i) {
      EXPECT_EQ(decoderSegments[i].word, segmentation.back()[i].word) << i;
      EXPECT_EQ(decoderSegments[i].startFrame, segmentation.back()[i].startFrame) << i;
      EXPECT_EQ(decoderSegments[i].endFrame, segmentation.back()[i].endFrame) << i;
    }
  }
};

TEST(LongRecordingTest, TheLoopDerivesEveryBlockAsTheWholePathWouldGiveIt) {
  const TempFolder audio;
  const char* const sentences[] = {"seven open the door", "seven close the window", "seven close the door",
                                   "seven open the window"};
  const char* const voices[] = {"-v en-us", "-v en-gb -s 140", "-v en-us+m3 -s 160"};
  std::vector<short> minute;
  while (minute.size() < 60 * 16000)
    for (const char* voice : voices)
      for (const char* text : sentences) {
        const std::vector<short> said = speech(audio.path, text, voice);
        ASSERT_FALSE(said.empty()) << "espeak-ng: " << text;
        minute.insert(minute.end(), said.begin(), said.end());
        const std::vector<short> pause = silence(0.6);
        minute.insert(minute.end(), pause.begin(), pause.end());
      }
  minute = blocks(minute);
  const std::vector<short> tenSeconds(minute.begin(), minute.begin() + 10 * 16000);

  auto recognizer = initializedRecognizer();
  recognizer->AddDictionary(commandWords());
  recognizer->SwitchGrammar(recognizer->AddGrammar(sevenLoop()));
  LogCapture log;

  // The final words change at block 300 (the 7 becomes one), the restart follows at 700.
  CheckedRun run{*recognizer, log, 300, 700};
  run.connect();
  run.decode(minute);
  run.expectTheReference(minute.size() / 800, 2);  // one utterance before the restart, one after
  // The recording exercised what the loop keeps between blocks: a long best path,
  // blocks with and without a hypothesis, final words taken.
  EXPECT_GT(run.longestPath, 1000u);
  EXPECT_LT(run.withHypothesis, run.blocks);
  EXPECT_GT(run.withLeftover, 0u);

  // A second run starts afresh while the recognizer still holds the first run's last path.
  CheckedRun again{*recognizer, log, 0, 0};
  again.connect();
  again.decode(tenSeconds);
  again.expectTheReference(tenSeconds.size() / 800, 1);
}

}  // namespace
}  // namespace recognizer_test
