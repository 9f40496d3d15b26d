#pragma once
// The decoder as the recognizer uses it: a grammar set of named grammars and
// numbered utterances over the library's named searches.
//
// The library in use selects one named search at a time, has no utterance ids
// and by default drops silence from the features, so frames would not count
// from the start of an utterance. Every call here gives the recognizer the
// result it relies on; nothing here takes a lock (the recognizer serialises
// all calls on one decoder).
#include <pocketsphinx.h>
#include <sphinxbase/fsg_model.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace varlo {
namespace sphinx {

struct Decoder;

// Grammars by name. The set owns the reference handed to fsg_set_add and
// gives it back on removal; the decoder's search holds its own.
struct GrammarSet {
  Decoder* decoder = nullptr;
  std::map<std::string, fsg_model_t*> grammars;
  std::string selected;  // the grammar the next utterance decodes with; empty: keep the current
};

struct Decoder {
  ps_decoder_t* ps = nullptr;
  GrammarSet set;
  std::string initialSearch;  // loaded from the grammar file at creation
  std::string active;  // the search the decoder decodes with (the library's query leaks)
  bool inUtterance = false;
  uint32_t utteranceCount = 0;
  std::string uttid;
  // The words of grammar `shownOf` that a hypothesis shows (neither fillers
  // nor null transitions), by the address its segments give their text.
  fsg_model_t* shownOf = nullptr;
  int32_t shownOfWords = -1;
  std::unordered_set<const char*> shown;
};

// A segment of the best path: its text (may be null) and its last frame.
struct PathSegment {
  const char* word = nullptr;
  int32_t endFrame = 0;
};

// Name of the search the decoder makes from its grammar file.
extern const char* const initialGrammarName;

// Switches silence removal off on the configuration, then creates the decoder.
// Null on failure.
Decoder* ps_init(cmd_ln_t* config);
// Frees the decoder and every grammar still in its set.
void ps_free(Decoder* decoder);

// The set when the decoder took the change: a selection is activated now, or
// at the next utterance start when one is open. Null when the decoder has no
// usable search or refused the selection.
GrammarSet* ps_update_fsgset(Decoder* decoder);
// The grammar when the name is new and the decoder built a search for it; null otherwise.
fsg_model_t* fsg_set_add(GrammarSet* set, const char* name, fsg_model_t* fsg);
// The grammar of that name (to be activated by ps_update_fsgset), or null.
fsg_model_t* fsg_set_select(GrammarSet* set, const char* name);
// Takes the grammar out of the set and hands back the set's reference; null for
// an unknown name. Removing the active grammar falls back to the initial one
// (never inside an utterance: then nothing is removed and null is returned).
fsg_model_t* fsg_set_remove_byname(GrammarSet* set, const char* name);

// Whether one of the decoder's dictionaries (its pronunciation dictionary or
// the model's noise dictionary) holds the word.
bool ps_has_word(Decoder* decoder, const char* word);
// Negative when the decoder refuses the word, also for a pronunciation without a phone.
int ps_add_word(Decoder* decoder, const char* word, const char* phones, int update);
// Opens an utterance whose frames count from 0; the id is ignored, the
// utterances are numbered "000000000", "000000001", ... per decoder.
int ps_start_utt(Decoder* decoder, const char* uttid);
int ps_process_raw(Decoder* decoder, const int16* data, size_t samples, int noSearch, int fullUtt);
int ps_end_utt(Decoder* decoder);
// The best hypothesis or null; the id of the current (or last) utterance.
const char* ps_get_hyp(Decoder* decoder, int32* score, const char** uttid);
// The first segment of the best path or null; the score argument is not written.
ps_seg_t* ps_seg_iter(Decoder* decoder, int32* score);
// The best path's segments, in one walk; true when ps_get_hyp would give a
// hypothesis, and then the score it would give (0 otherwise). ps_get_hyp
// builds the whole text anew for that, which grows with the utterance.
bool ps_best_path(Decoder* decoder, std::vector<PathSegment>& path, int32* score);
// The id of the current (or last) utterance.
const std::string& ps_get_uttid(Decoder* decoder);

}  // namespace sphinx
}  // namespace varlo
