#pragma once
// The recognizer's members as tests and benchmarks reach them, and one utterance
// decoded straight through the recognizer's decoder.
#include <string>
#include <vector>

#include "recognizer/recognizer_impl.h"

namespace varlo {

// Reaches the recognizer's members.
struct RecognizerTestAccess {
  static std::map<std::string, std::string>& knownWords(RecognizerImpl& r) { return r.knownWords; }
  static std::map<std::string, std::set<std::string>>& twins(RecognizerImpl& r) {
    return r.twinPronunciations;
  }
  static std::set<std::string>& finalWords(RecognizerImpl& r) { return r.finalWords; }
  static std::map<int32_t, Grammar>& grammars(RecognizerImpl& r) { return r.grammars; }
  static std::vector<std::string>& grammarNames(RecognizerImpl& r) { return r.grammarNames; }
  static int32_t selectedGrammar(RecognizerImpl& r) { return r.selectedGrammar; }
  static int32_t state(RecognizerImpl& r) { return r.state; }
  static sphinx::Decoder* decoder(RecognizerImpl& r) { return r.decoder; }
  static GrammarOptions& options(RecognizerImpl& r) { return r.options; }
  static int32_t& leftover(RecognizerImpl& r) { return r.leftover; }
  static boost::posix_time::ptime& leftoverDeadline(RecognizerImpl& r) {
    return r.leftoverDeadline;
  }
  static fsg_model_t* fsg(RecognizerImpl& r, int32_t id) {
    auto found = r.grammarSet->grammars.find(std::to_string(id));
    return found == r.grammarSet->grammars.end() ? nullptr : found->second;
  }
};

}  // namespace varlo

namespace recognizer_test {

// One utterance of the samples (whole 800-sample blocks) through the decoder; its segments.
inline std::vector<varlo::Segment> decodeUtterance(varlo::RecognizerImpl& recognizer,
                                                   const std::vector<short>& samples) {
  using namespace varlo;
  sphinx::Decoder* decoder = RecognizerTestAccess::decoder(recognizer);
  sphinx::ps_start_utt(decoder, nullptr);
  for (size_t i = 0; i + 800 <= samples.size(); i += 800)
    sphinx::ps_process_raw(decoder, samples.data() + i, 800, 0, 0);
  sphinx::ps_end_utt(decoder);
  std::vector<Segment> segments;
  int32 score;
  for (ps_seg_t* seg = sphinx::ps_seg_iter(decoder, &score); seg; seg = ps_seg_next(seg)) {
    Segment s;
    ps_seg_frames(seg, &s.startFrame, &s.endFrame);
    s.word = ps_seg_word(seg);
    segments.push_back(s);
  }
  return segments;
}

// The words of a segment list without fillers, garbage and alternates marks.
inline std::string spokenWords(const std::vector<varlo::Segment>& segments) {
  std::string text;
  for (const varlo::Segment& s : segments) {
    const std::string word = varlo::RecognizerImpl::FilterWord(s.word);
    if (!word.empty()) text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

}  // namespace recognizer_test
