#include "recognizer/decoder_grammar_set.h"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace varlo {
namespace sphinx {

const char* const initialGrammarName = "_default";

namespace {

// The library ends the whole process on a fatal error, among them a model
// file it cannot read. While the decoder is made on this thread, its fatal
// message jumps back into the set-up instead, which then fails like any
// other (what the library had allocated by then is lost).
thread_local std::jmp_buf* fatalReturn = nullptr;
std::once_flag messagesRouted;

// Every other message goes where the library's own handler would put it.
void onLibraryMessage(void*, err_lvl_t level, const char* format, ...) {
  if (level == ERR_FATAL && fatalReturn) std::longjmp(*fatalReturn, 1);
  FILE* out = err_get_logfp();
  if (!out) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fflush(out);
}

// Only C frames lie between here and the jump.
ps_decoder_t* initOrFail(cmd_ln_t* config) {
  std::call_once(messagesRouted, [] { err_set_callback(onLibraryMessage, nullptr); });
  std::jmp_buf here;
  if (setjmp(here) != 0) {
    fatalReturn = nullptr;
    return nullptr;
  }
  fatalReturn = &here;
  ps_decoder_t* ps = ::ps_init(config);
  fatalReturn = nullptr;
  return ps;
}

}  // namespace

Decoder* ps_init(cmd_ln_t* config) {
  if (!config) return nullptr;
  // Voice-activity detection would drop silent frames, and frames must count
  // 10 ms of audio from the start of each utterance.
  cmd_ln_set_boolean_r(config, "-remove_silence", FALSE);
  ps_decoder_t* ps = initOrFail(config);
  if (!ps) return nullptr;
  Decoder* decoder = new Decoder;
  decoder->ps = ps;
  decoder->set.decoder = decoder;
  if (cmd_ln_str_r(config, "-fsg")) decoder->initialSearch = decoder->active = initialGrammarName;
  return decoder;
}

void ps_free(Decoder* decoder) {
  if (!decoder) return;
  for (auto& entry : decoder->set.grammars) fsg_model_free(entry.second);
  ::ps_free(decoder->ps);
  delete decoder;
}

GrammarSet* ps_update_fsgset(Decoder* decoder) {
  if (!decoder || !decoder->ps) return nullptr;
  GrammarSet& set = decoder->set;
  if (!set.selected.empty() && !decoder->inUtterance) {
    const std::string name = set.selected;
    set.selected.clear();
    if (::ps_set_search(decoder->ps, name.c_str()) < 0) return nullptr;
    decoder->active = name;
  }
  if (decoder->active.empty()) return nullptr;
  return &set;
}

fsg_model_t* fsg_set_add(GrammarSet* set, const char* name, fsg_model_t* fsg) {
  if (!set || !name || !fsg) return nullptr;
  Decoder* decoder = set->decoder;
  // Replacing a search of the same name would free it under the decoder.
  if (set->grammars.count(name) || decoder->initialSearch == name) return nullptr;
  if (::ps_set_fsg(decoder->ps, name, fsg) < 0) return nullptr;
  set->grammars[name] = fsg;
  return fsg;
}

fsg_model_t* fsg_set_select(GrammarSet* set, const char* name) {
  if (!set || !name) return nullptr;
  auto found = set->grammars.find(name);
  if (found == set->grammars.end()) return nullptr;
  set->selected = name;
  return found->second;
}

fsg_model_t* fsg_set_remove_byname(GrammarSet* set, const char* name) {
  if (!set || !name) return nullptr;
  auto found = set->grammars.find(name);
  if (found == set->grammars.end()) return nullptr;
  Decoder* decoder = set->decoder;
  if (found->first == decoder->active) {
    if (decoder->inUtterance) return nullptr;
    // Keep the decoder listening to something it owns.
    decoder->active.clear();
    if (!decoder->initialSearch.empty() &&
        ::ps_set_search(decoder->ps, decoder->initialSearch.c_str()) >= 0)
      decoder->active = decoder->initialSearch;
  }
  if (set->selected == found->first) set->selected.clear();
  ::ps_unset_search(decoder->ps, name);
  fsg_model_t* fsg = found->second;
  set->grammars.erase(found);
  return fsg;
}

bool ps_has_word(Decoder* decoder, const char* word) {
  char* phones = ::ps_lookup_word(decoder->ps, word);
  if (!phones) return false;
  ckd_free(phones);
  return true;
}

int ps_add_word(Decoder* decoder, const char* word, const char* phones, int update) {
  // The library takes a word without phones and then crashes building its
  // phone tables; such a word is refused like an unknown phone.
  if (!phones || std::strspn(phones, " \t\n\r") == std::strlen(phones)) return -1;
  // It reads before the first byte of an empty word. And a word it has
  // already fails only after being linked into its base word's alternates,
  // which leaves the list pointing at a freed entry: the next grammar over
  // the base word then crashes or loops for ever.
  if (!word || !*word || ps_has_word(decoder, word)) return -1;
  return ::ps_add_word(decoder->ps, word, phones, update);
}

int ps_start_utt(Decoder* decoder, const char* /*uttid*/) {
  if (decoder->inUtterance) return -1;
  GrammarSet& set = decoder->set;
  if (!set.selected.empty()) {
    if (::ps_set_search(decoder->ps, set.selected.c_str()) >= 0) decoder->active = set.selected;
    set.selected.clear();
  }
  // A new stream makes the utterance's frames count from 0.
  ::ps_start_stream(decoder->ps);
  const int result = ::ps_start_utt(decoder->ps);
  if (result < 0) return result;
  decoder->inUtterance = true;
  decoder->shownOf = nullptr;  // the search may have changed
  char id[16];
  std::snprintf(id, sizeof id, "%09u", decoder->utteranceCount++);
  decoder->uttid = id;
  return result;
}

int ps_process_raw(Decoder* decoder, const int16* data, size_t samples, int noSearch, int fullUtt) {
  return ::ps_process_raw(decoder->ps, data, samples, noSearch, fullUtt);
}

int ps_end_utt(Decoder* decoder) {
  if (!decoder->inUtterance) return -1;
  decoder->inUtterance = false;
  return ::ps_end_utt(decoder->ps);
}

const char* ps_get_hyp(Decoder* decoder, int32* score, const char** uttid) {
  if (uttid) *uttid = decoder->uttid.c_str();
  return ::ps_get_hyp(decoder->ps, score);
}

ps_seg_t* ps_seg_iter(Decoder* decoder, int32* /*score*/) { return ::ps_seg_iter(decoder->ps); }

const std::string& ps_get_uttid(Decoder* decoder) { return decoder->uttid; }

bool ps_best_path(Decoder* decoder, std::vector<PathSegment>& path, int32* score) {
  path.clear();
  fsg_model_t* fsg = ::ps_get_fsg(decoder->ps, decoder->active.c_str());
  if (!fsg) {
    // Not a grammar search: only the library knows which words it shows.
    for (ps_seg_t* seg = ::ps_seg_iter(decoder->ps); seg; seg = ::ps_seg_next(seg)) {
      PathSegment s;
      s.word = ::ps_seg_word(seg);
      int start = 0;
      ::ps_seg_frames(seg, &start, &s.endFrame);
      path.push_back(s);
    }
    *score = 0;
    const bool hypothesis = ::ps_get_hyp(decoder->ps, score) != nullptr;
    if (!hypothesis) *score = 0;
    return hypothesis;
  }
  if (fsg != decoder->shownOf || fsg_model_n_word(fsg) != decoder->shownOfWords) {
    decoder->shown.clear();
    for (int32_t wid = 0; wid < fsg_model_n_word(fsg); ++wid)
      if (!fsg_model_is_filler(fsg, wid)) decoder->shown.insert(fsg_model_word_str(fsg, wid));
    decoder->shownOf = fsg;
    decoder->shownOfWords = fsg_model_n_word(fsg);
  }
  // A segment's acoustic and transition scores are its history entry's score
  // less its predecessor's, so their sum over the path is the last entry's:
  // the score of the best exit, which ps_get_hyp gives.
  int32 total = 0;
  bool hypothesis = false;
  for (ps_seg_t* seg = ::ps_seg_iter(decoder->ps); seg; seg = ::ps_seg_next(seg)) {
    PathSegment s;
    s.word = ::ps_seg_word(seg);
    int start = 0;
    ::ps_seg_frames(seg, &start, &s.endFrame);
    int32 acoustic = 0, transition = 0, back = 0;
    ::ps_seg_prob(seg, &acoustic, &transition, &back);
    total += acoustic + transition;
    if (!hypothesis && s.word && decoder->shown.count(s.word)) hypothesis = true;
    path.push_back(s);
  }
  *score = hypothesis ? total : 0;
  return hypothesis;
}

}  // namespace sphinx
}  // namespace varlo
