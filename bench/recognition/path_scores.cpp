// Why a result is what it is: every utterance of the measurement decoded
// straight through a recognizer's decoder, with the grammar the engine
// builds at one sensitivity and with two parts of that grammar alone (its
// words with the silences, its garbage with the silences). Each best path's
// score is split into its acoustic part (the phones' densities and
// transitions), its grammar arcs and the decoder's per-word and per-phone
// bonus, in nats. A sub-grammar whose best path beats the whole grammar's
// shows a search error (pruning). Figures, not assertions.
//
//   <build>/bench/recognition/recognition_paths [options]   (--help lists them)
#include <pocketsphinx.h>
#include <sphinxbase/bitvec.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio.h"
#include "decoder_access.h"
#include "page_objects.h"
#include "session.h"
#include "utterances.h"

namespace recognition_bench {
namespace {

const char* const usage = R"(Usage: recognition_paths [options]

Decodes each utterance of the measurement straight through a recognizer's
decoder with the whole grammar the engine builds, with its words and
silences alone and with its garbage and silences alone, and prints per
utterance the words and the score of each best path, split into its acoustic
part, its grammar arcs and the decoder's word and phone bonus (nats); then
the mean differences over the utterances that went wrong.

  --plugin-folder DIR   the installation folder whose model data are used
                        (default the build's)
  --part P              development, held-out or all (default development)
  --shapes LIST         commands, reading, numbers (default all three)
  --sensitivity S       of the grammars (default 50)
  --cold                every utterance on a fresh cepstral mean (default: warm,
                        after an utterance of the same voice and room)
  --per-condition N     utterances of each kind per voice and room (default 6)
  --threads N           decoders side by side (default 6)
  --all                 print every utterance, not only those that went wrong
  --details FILE        one line per utterance and grammar: the scores' parts,
                        frames, phones and words (tab-separated)
  --decoder NAME VALUE  a further decoder option, for looking into the search
                        (the engine passes none), e.g. --decoder -beam 1e-80
  --audio DIR           where the sound files are made and kept
                        (default )" RECOGNITION_BENCH_AUDIO R"()
)";

// The defaults are repeated by hand in the usage text; change both together.
struct Options {
  std::string pluginFolder = ORVEX_PLUGIN_FOLDER, audio = RECOGNITION_BENCH_AUDIO, details;
  std::vector<Part> parts{Development};
  std::set<std::string> shapes{"commands", "reading", "numbers"};
  int sensitivity = 50, perCondition = 6, threads = 6;
  bool cold = false, all = false;
  varlo::OptionPairs decoder;
};

Options parse(int argc, char** argv) {
  Options o;
  for (Arguments args(argc, argv); args.next();) {
    const std::string a = args.name();
    auto value = [&] { return args.value(); };
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    } else if (a == "--plugin-folder") {
      o.pluginFolder = value();
    } else if (a == "--part") {
      o.parts = partsNamed(value());
    } else if (a == "--shapes") {
      const std::vector<std::string> s = split(value(), ',');
      o.shapes = std::set<std::string>(s.begin(), s.end());
    } else if (a == "--sensitivity") {
      o.sensitivity = std::stoi(value());
    } else if (a == "--cold") {
      o.cold = true;
    } else if (a == "--per-condition") {
      o.perCondition = std::max(1, std::stoi(value()));
    } else if (a == "--threads") {
      o.threads = std::max(1, std::stoi(value()));
    } else if (a == "--decoder") {
      // Takes two values, the option's name and then its setting. The pairs keep their order, and
      // in ownDecoder a later pair replaces an earlier one of the same name.
      const std::string name = value();
      o.decoder.push_back({name, value()});
    } else if (a == "--details") {
      o.details = value();
    } else if (a == "--all") {
      o.all = true;
    } else if (a == "--audio") {
      o.audio = value();
    } else {
      throw std::runtime_error("unknown option " + a + " (--help lists them)");
    }
  }
  return o;
}

// The three grammars each utterance is decoded with.
enum Search { Whole, WordsOnly, GarbageOnly, searches };
// Indexed by Search. The names also begin the names of the decoder's searches, such as "whole-0",
// so they must differ from each other.
const char* const searchName[searches] = {"whole", "words", "garbage"};

// Compares what cutAtParenthesis leaves of the word, so that alternates count like their base
// word. Words ending in an underscore count as garbage too; back() needs the test for empty before
// it.
bool isGarbageArc(const std::string& word) {
  const std::string base = varlo::cutAtParenthesis(word);
  return base == varlo::garbageWord || base == varlo::sentenceStartWord || (!base.empty() && base.back() == '_');
}

// A copy of the grammar, whole or with its garbage arcs or its word arcs made
// impossible. Not removed: the decoder models the first phone of a word of
// several phones with the left context of the lowest-numbered phone that
// can end in its state, so every arc must stay for the same phones to be
// scored with the same models.
const int32 impossible = -(1 << 26);

// The result belongs to the caller, who frees it. It has the same states as the source, so the
// state numbers of the arcs can be copied as they are.
fsg_model_t* partOf(fsg_model_t* fsg, Search search, logmath_t* logMath) {
  fsg_model_t* part = fsg_model_init(searchName[search], logMath, 1.0, fsg_model_n_state(fsg));
  part->start_state = fsg->start_state;
  part->final_state = fsg->final_state;
  for (int32 s = 0; s < fsg_model_n_state(fsg); ++s) {
    for (fsg_arciter_t* it = fsg_model_arcs(fsg, s); it; it = fsg_arciter_next(it)) {
      const fsg_link_t* l = fsg_arciter_get(it);
      // Null arcs, an optional word's way round it among them, carry no word to sort by and stay
      // in each of the three grammars.
      if (l->wid < 0) {
        fsg_model_null_trans_add(part, l->from_state, l->to_state, l->logs2prob);
        continue;
      }
      const std::string word = fsg_model_word_str(fsg, l->wid);
      // Silence stays everywhere; otherwise an arc is kept when being garbage agrees with the
      // search wanting garbage. For "door", WordsOnly compares false with false and keeps it,
      // while GarbageOnly compares false with true and does not.
      const bool kept = search == Whole || word == varlo::silenceWord || isGarbageArc(word) == (search == GarbageOnly);
      // A word already added gives back its existing number. Numbers follow the order of first use
      // here and can differ from those in the source grammar.
      const int32 wid = fsg_model_word_add(part, word.c_str());
      // 2^26 units of log base 1.0001 are about 6,711 nats, a cost that the arc carries in place
      // of its own weight.
      fsg_model_trans_add(part, l->from_state, l->to_state, kept ? l->logs2prob : impossible, wid);
      if (fsg_model_is_filler(fsg, l->wid)) {
        // The bit vector exists once a first filler is met. Its bits go by the copy's word number,
        // wid, not by the source's l->wid.
        if (!part->silwords) part->silwords = static_cast<bitvec_t*>(bitvec_alloc(part->n_word_alloc));
        bitvec_set(part->silwords, wid);
      }
    }
  }
  return part;
}

// The decoder's cepstral mean, as it stands between two utterances.
struct Mean {
  std::vector<mfcc_t> mean, sum;
  int32 frames = 0;
};

// Copies the values out, so later utterances, which move the decoder's mean, leave the saved one
// alone.
Mean meanOf(ps_decoder_t* ps) {
  const cmn_t* c = ps_get_feat(ps)->cmn_struct;
  Mean m;
  m.mean.assign(c->cmn_mean, c->cmn_mean + c->veclen);
  m.sum.assign(c->sum, c->sum + c->veclen);
  m.frames = c->nframe;
  return m;
}

// Puts back the mean together with the sum and frame count from which the next mean is worked out;
// restoring the mean alone would let the earlier utterance back in. m must come from a decoder
// with the same vector length.
void setMean(ps_decoder_t* ps, const Mean& m) {
  cmn_t* c = ps_get_feat(ps)->cmn_struct;
  std::copy(m.mean.begin(), m.mean.end(), c->cmn_mean);
  std::copy(m.sum.begin(), m.sum.end(), c->sum);
  c->nframe = m.frames;
}

// One best path: its words and its score in parts (nats).
struct Path {
  // While found is false the other fields keep their zeros and say nothing about the search.
  bool found = false;
  std::string words, segments;
  double total = 0, acoustic = 0, arcs = 0, bonus = 0;
  int garbageFrames = 0, fillerFrames = 0, frames = 0, phones = 0, wordCount = 0;
};

// Score units of the search: the log base 1.0001, shifted by 10 bits.
const double nats = 1024 * std::log(1.0001);

// The engine's recognizer builds the dictionary and the grammars; the paths are
// decoded on a decoder of the tool's own with the same options, but scoring
// every senone in every frame: the search scores each frame relative to its
// best density among those it computed, so only then are the scores of
// different grammars comparable. (Which senones are computed changes no
// decision of a search.)
struct Decoder {
  boost::shared_ptr<varlo::Recognizer> recognizer;
  // The same object as recognizer, seen as its implementation class; recognizer owns it.
  varlo::RecognizerImpl* impl = nullptr;
  ps_decoder_t* ps = nullptr;
  double wip = 0, pip = 0;  // per word and per phone, in score units
  std::map<std::string, int> phones;
  Decoder() = default;
  // The destructor frees ps, so a copy would free it a second time.
  Decoder(const Decoder&) = delete;
  ~Decoder() {
    if (ps) ps_free(ps);
  }
};

// Starts from the engine's own argument list and lays the extra pairs over it: an option that is
// already there gets the new value, another is appended. The caller owns the decoder returned.
ps_decoder_t* ownDecoder(const Options& o) {
  const std::string root = o.pluginFolder + "/resources/";
  std::vector<std::string> args = varlo::RecognizerImpl::DecoderArguments(
      root + "lm/init/init.dic", root + "lm/init/init.fsg", root + "am/tovk2.cd_semi_8000", {});
  varlo::OptionPairs pairs = o.decoder;
  // Put first so that a --decoder pair of the same name, handled later, can still replace it.
  pairs.insert(pairs.begin(), {"-compallsen", "yes"});
  for (const auto& pair : pairs) {
    auto at = std::find(args.begin(), args.end(), pair.first);
    // Names stand at even positions and values at odd ones. The parity test keeps a value that
    // happens to read like an option name from being taken for one.
    if (at != args.end() && (at - args.begin()) % 2 == 0) {
      at[1] = pair.second;
    } else {
      args.push_back(pair.first);
      args.push_back(pair.second);
    }
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not be changed or resized from here
  // until parsing is done.
  for (std::string& a : args) argv.push_back(&a[0]);
  cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
  if (!config) throw std::runtime_error("the decoder options do not parse");
  // Set after parsing, so it holds whatever the options say. Were quiet frames dropped, the paths
  // would not cover the whole sound.
  cmd_ln_set_boolean_r(config, "-remove_silence", FALSE);
  ps_decoder_t* ps = ps_init(config);
  // Gives up this function's reference; the decoder keeps its own, which openDecoder reads through
  // ps_get_config.
  cmd_ln_free_r(config);
  if (!ps) throw std::runtime_error("the decoder does not load " + root);
  return ps;
}

// The grammar's words, with the engine decoder's pronunciations, into the tool's decoder.
void copyWords(fsg_model_t* fsg, ps_decoder_t* from, ps_decoder_t* to) {
  std::vector<std::string> vocabulary;
  for (int32 w = 0; w < fsg_model_n_word(fsg); ++w) vocabulary.push_back(fsg_model_word_str(fsg, w));
  // Base words before their alternates.
  std::stable_sort(vocabulary.begin(), vocabulary.end(), [](const std::string& a, const std::string& b) {
    // false sorts before true, so words without a parenthesis come first. The decoder refuses an
    // alternate such as "word(2)" while its base word is missing.
    return (a.find('(') != std::string::npos) < (b.find('(') != std::string::npos);
  });
  for (const std::string& w : vocabulary) {
    // Grammars of one shape share words, and the decoder refuses a word it already has. The string
    // returned is the caller's to free.
    if (char* known = ps_lookup_word(to, w.c_str())) {
      ckd_free(known);
      continue;
    }
    char* phones = ps_lookup_word(from, w.c_str());
    if (!phones) throw std::runtime_error("the engine's decoder lacks " + w);
    // The 0 leaves the current search as it is. The new words are picked up by searches created
    // afterwards, so this must run before ps_set_fsg.
    const int added = ps_add_word(to, w.c_str(), phones, 0);
    ckd_free(phones);
    if (added < 0) throw std::runtime_error("the decoder refused " + w);
  }
}

// Fills d in the order its parts depend on each other: the engine's recognizer first, then its
// dictionary, the tool's own decoder, and last the bonuses read from that decoder's config.
void openDecoder(Decoder& d, const Options& o, const GrammarShape& shape, Part part) {
  d.recognizer = varlo::createRecognizer(800);
  d.impl = dynamic_cast<varlo::RecognizerImpl*>(d.recognizer.get());
  std::mutex mutex;
  std::condition_variable done;
  int status = -1;
  // Connected before Init so that its answer cannot be missed. The callback writes to this
  // function's locals, which is why the function waits for it below.
  d.recognizer->ConnectInit([&](const varlo::InitResult& r) {
    std::lock_guard<std::mutex> lock(mutex);
    status = r.status;
    done.notify_all();
  });
  d.recognizer->Init(o.pluginFolder);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // -1 means no answer yet. Because the wait tests the status, an answer that arrives before the
    // wait begins is seen as well.
    done.wait(lock, [&] { return status >= 0; });
  }
  if (status != 0) throw std::runtime_error("the recognizer did not initialise: " + std::to_string(status));
  std::vector<std::string> all;
  for (const auto& g : shape.of(part))
    for (const Arc& a : g.arcs)
      if (*a.word) all.push_back(a.word);
  // unique removes neighbours only, so the words are sorted first. Null arcs, with their empty
  // word, were left out above.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  const auto found = orvex::lookUpPronunciations(ORVEX_PRONUNCIATIONS, all);
  varlo::Dictionary dictionary;
  // One pronunciation per word, the first found. at() throws when the lookup has no entry for a
  // word.
  for (const std::string& w : all) dictionary[w] = found.at(w).front();
  d.recognizer->AddDictionary(dictionary);
  d.ps = ownDecoder(o);
  logmath_t* lmath = ps_get_logmath(d.ps);
  cmd_ln_t* config = ps_get_config(d.ps);
  const double lw = cmd_ln_float32_r(config, "-lw");
  // Converted in the same steps as the scores: log units times the language weight, cut to an
  // integer, then shifted by 10 bits. With a penalty of 0.5 and a weight of 1 that is -6931, then
  // -7 score units, or -0.717 nats against the exact -0.693; the unrounded value would not match
  // what the search added.
  d.wip = static_cast<int32>(logmath_log(lmath, cmd_ln_float32_r(config, "-wip")) * lw) >> 10;
  d.pip = static_cast<int32>(logmath_log(lmath, cmd_ln_float32_r(config, "-pip")) * lw) >> 10;
}

// Counts the blank-separated phones of the word's pronunciation. The result is cached, 0 for an
// unknown word included, since decode asks for it at every segment.
int phoneCount(Decoder& d, const std::string& word) {
  auto found = d.phones.find(word);
  if (found != d.phones.end()) return found->second;
  int n = 0;
  if (char* phones = ps_lookup_word(d.ps, word.c_str())) {
    std::istringstream in(phones);
    for (std::string p; in >> p;) ++n;
    ckd_free(phones);
  }
  return d.phones[word] = n;
}

// Decodes the samples with the named search and takes its best path apart. The cepstral mean is
// carried over from the utterance before, so a caller that compares grammars has to set it first.
Path decode(Decoder& d, const std::string& search, const std::vector<short>& samples) {
  ps_set_search(d.ps, search.c_str());
  // Starts the front end's noise tracking and the frame numbers afresh, so that an earlier
  // decoding of the same sound has no influence through them.
  ps_start_stream(d.ps);
  ps_start_utt(d.ps);
  // Feeds 50 ms at a time, the last piece shorter. The final 0 says that a piece is not the whole
  // utterance, so the running mean is used instead of one taken over the complete sound.
  for (size_t i = 0; i < samples.size(); i += 800)
    ps_process_raw(d.ps, samples.data() + i, std::min<size_t>(800, samples.size() - i), 0, 0);
  ps_end_utt(d.ps);
  Path p;
  int32 score = 0;
  if (!ps_get_hyp(d.ps, &score)) return p;
  p.found = true;
  p.total = score * nats;
  // ps_seg_next frees the iterator when it reaches the end; leaving this loop early would need
  // ps_seg_free.
  for (ps_seg_t* seg = ps_seg_iter(d.ps); seg; seg = ps_seg_next(seg)) {
    const std::string word = ps_seg_word(seg);
    int32 ascr = 0, lscr = 0, lback = 0, sf = 0, ef = 0;
    ps_seg_prob(seg, &ascr, &lscr, &lback);
    ps_seg_frames(seg, &sf, &ef);
    // "(NULL)" is a null arc's segment. It has no phones and earns no bonus, but its arc score
    // still counts.
    const int n = word == "(NULL)" ? 0 : phoneCount(d, word);
    // The search adds the bonus into the acoustic score, so it is worked out again here and taken
    // off below. A word of three phones gets wip + 3 * pip, in score units.
    const double bonus = n ? (d.wip + d.pip * n) * nats : 0;
    p.arcs += lscr * nats;
    p.bonus += bonus;
    p.acoustic += ascr * nats - bonus;
    // Both end frames belong to the segment: 10 to 14 are 5 frames. garbageFrames takes whatever
    // isGarbageArc accepts, fillerFrames below just garbageWord.
    if (n && isGarbageArc(word)) p.garbageFrames += ef - sf + 1;
    if (varlo::cutAtParenthesis(word) == varlo::garbageWord) p.fillerFrames += ef - sf + 1;
    if (n) p.frames += ef - sf + 1;
    p.phones += n;
    p.wordCount += n > 0;
    if (orvex::isSpokenWord(word)) p.words += (p.words.empty() ? "" : " ") + orvex::readableWord(word);
    if (n) {
      char text[32];
      std::snprintf(text, sizeof text, ":%d:%.0f ", ef - sf + 1, ascr * nats - bonus);
      p.segments += word + text;
    }
  }
  return p;
}

struct Result {
  // An index into the set of utterances; path is indexed by Search.
  size_t utterance;
  Path path[searches];
};

// Every utterance of one voice and room, on one decoder.
std::vector<Result> runGroup(const Options& o, const std::vector<Utterance>& set, const std::vector<size_t>& group) {
  // The group must not be empty. Its utterances share part and shape, because main groups by both,
  // so the first one speaks for the rest.
  const Utterance& first = set[group.front()];
  const GrammarShape& shape = grammarShapes()[first.shape];
  Decoder d;
  openDecoder(d, o, shape, first.part);
  // names[s][g] is the decoder's name for grammar g of the shape in form s, for example "words-1".
  std::vector<std::string> names[searches];
  varlo::GrammarOptions options;
  options.sensitivity = o.sensitivity;
  logmath_t* lmath = ps_get_logmath(d.ps);
  for (size_t g = 0; g < shape.of(first.part).size(); ++g) {
    varlo::Grammar grammar;
    grammar.end = shape.of(first.part)[g].end;
    for (const Arc& a : shape.of(first.part)[g].arcs) {
      varlo::Transition t;
      t.word = a.word;
      t.from = a.from;
      t.to = a.to;
      grammar.transitions.push_back(t);
    }
    const int32_t id = d.recognizer->AddGrammar(grammar, options);
    fsg_model_t* whole = varlo::RecognizerTestAccess::fsg(*d.impl, id);
    // Needed before the searches are set below, which look the grammar's words up in the decoder's
    // dictionary.
    copyWords(whole, varlo::RecognizerTestAccess::decoder(*d.impl)->ps, d.ps);
    for (Search s : {Whole, WordsOnly, GarbageOnly}) {
      const std::string name = std::string(searchName[s]) + "-" + std::to_string(g);
      fsg_model_t* part = partOf(whole, s, lmath);
      if (ps_set_fsg(d.ps, name.c_str(), part) < 0) throw std::runtime_error("the decoder refused " + name);
      // Drops this function's reference; the decoder's search holds its own.
      fsg_model_free(part);
      names[s].push_back(name);
    }
  }
  // Taken before anything is decoded, so this is the mean a fresh decoder starts with.
  const Mean initial = meanOf(d.ps);
  if (!o.cold)
    for (size_t i : group)
      if (set[i].inGrammar) {
        // Warm-up: the result is thrown away and what stays is the mean, moved by this voice and
        // room. The first in-grammar utterance serves, and it is decoded again in its turn below.
        decode(d, names[Whole][set[i].grammar], readRaw(set[i].sound));
        break;
      }
  std::vector<Result> results;
  for (size_t i : group) {
    const std::vector<short> samples = readRaw(set[i].sound);
    // When cold, each utterance starts from the fresh mean; when warm, from where the whole
    // grammar left it after the utterance before.
    const Mean before = o.cold ? initial : meanOf(d.ps);
    Result r{i, {}};
    // The whole grammar last, so that the mean moves on as the engine's does.
    for (Search s : {WordsOnly, GarbageOnly, Whole}) {
      // The decoding just done has moved the mean. Without this, the three grammars would score
      // different features and their totals could not be compared.
      setMean(d.ps, before);
      r.path[s] = decode(d, names[s][set[i].grammar], samples);
    }
    results.push_back(r);
  }
  return results;
}

struct Sums {
  int n = 0;
  double total = 0, acoustic = 0, arcs = 0, bonus = 0;
  // Adds a minus b, part by part, so a positive figure means that a scored higher.
  void add(const Path& a, const Path& b) {
    ++n;
    total += a.total - b.total;
    acoustic += a.acoustic - b.acoustic;
    arcs += a.arcs - b.arcs;
    bonus += a.bonus - b.bonus;
  }
  void print(const char* what) const {
    // Without entries there is no mean, and the divisions below would be by zero.
    if (!n) return;
    std::printf("  %-60s %4d: total %+8.1f = acoustic %+8.1f, arcs %+8.1f, bonus %+8.1f\n", what, n, total / n,
                acoustic / n, arcs / n, bonus / n);
  }
};

void printPath(const char* name, const Path& p) {
  if (!p.found) {
    std::printf("    %-8s (no final state)\n", name);
    return;
  }
  std::printf("    %-8s %8.1f = ac %8.1f arcs %7.1f bonus %7.1f | garbage %3d/%3d frames | %s| %s\n", name, p.total,
              p.acoustic, p.arcs, p.bonus, p.garbageFrames, p.frames, p.words.c_str(), p.segments.c_str());
}

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    // Silences the decoder library's log, which would otherwise run through the report.
    err_set_logfp(nullptr);
    std::vector<Utterance> set = buildSet(o.parts, o.shapes, o.perCondition);
    makeSounds(set, o.audio, o.threads);
    std::map<std::tuple<int, int, std::string>, std::vector<size_t>> groups;
    // One job per part, shape and group, so an utterance meets the same decoder state however many
    // threads there are.
    for (size_t i = 0; i < set.size(); ++i) groups[{set[i].part, set[i].shape, set[i].group}].push_back(i);
    std::vector<std::vector<size_t>> jobs;
    for (const auto& g : groups) jobs.push_back(g.second);
    std::vector<Result> results;
    std::mutex mutex;
    std::atomic<size_t> next{0};
    std::vector<std::string> failures;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t)
      threads.emplace_back([&] {
        // The atomic increment hands a job to exactly one thread, and a thread ends when the
        // numbers run past the last job. runGroup works without the lock, which is held just for
        // adding results.
        for (size_t j; (j = next++) < jobs.size();) {
          try {
            std::vector<Result> r = runGroup(o, set, jobs[j]);
            std::lock_guard<std::mutex> lock(mutex);
            results.insert(results.end(), r.begin(), r.end());
          } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex);
            // An exception that left a thread's function would end the program, so its text is
            // kept and main throws the first one after the join.
            failures.push_back(e.what());
          }
        }
      });
    for (std::thread& t : threads) t.join();
    if (!failures.empty()) throw std::runtime_error(failures.front());
    // Threads finish in varying order; sorting by index brings back the order of the set, so
    // reports from two runs can be compared line by line.
    std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.utterance < b.utterance; });

    const std::vector<GrammarShape>& shapes = grammarShapes();
    if (!o.details.empty()) {
      FILE* out = std::fopen(o.details.c_str(), "w");
      if (!out) throw std::runtime_error("cannot write " + o.details);
      for (const Result& r : results) {
        const Utterance& u = set[r.utterance];
        for (Search x : {Whole, WordsOnly, GarbageOnly}) {
          const Path& p = r.path[x];
          // Tab-separated without a heading: 17 columns, three lines per utterance in the order
          // whole, words, garbage.
          std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%d\t%d\t%d\t%d\t%d\t%s\n",
                       shapes[u.shape].name.c_str(), u.inGrammar ? "in" : "out", u.group.c_str(), u.text.c_str(),
                       searchName[x], p.words.c_str(), p.found, p.total, p.acoustic, p.arcs, p.bonus, p.frames,
                       p.garbageFrames, p.fillerFrames, p.phones, p.wordCount, p.segments.c_str());
        }
      }
      std::fclose(out);
    }
    for (size_t s = 0; s < shapes.size(); ++s) {
      if (!o.shapes.count(shapes[s].name)) continue;
      Sums oogTaken, oogRejected, inMissed, inExact;
      // searchErrors counts paths, so one utterance can add two. A sub-grammar must be ahead by
      // more than 5 nats: against a whole path of -900, -890 counts and -897 does not.
      int oog = 0, rejected = 0, in = 0, exact = 0, searchErrors = 0, noFinal = 0, garbageLost = 0;
      int missedWordsRight = 0;
      std::printf("\n== %s, sensitivity %d, %s ==\n", shapes[s].name.c_str(), o.sensitivity, o.cold ? "cold" : "warm");
      for (const Result& r : results) {
        const Utterance& u = set[r.utterance];
        if (u.shape != static_cast<int>(s)) continue;
        const Path& whole = r.path[Whole];
        const std::vector<std::string> said = words(lower(u.text)), got = words(whole.words);
        // A sub-grammar's path is one of the whole grammar's (scored with the same models).
        for (Search x : {WordsOnly, GarbageOnly})
          if (r.path[x].found && (!whole.found || r.path[x].total > whole.total + 5)) ++searchErrors;
        if (!whole.found) ++noFinal;
        bool wrong;
        if (u.inGrammar) {
          ++in;
          // In the grammar, the words must match exactly, word for word and in order.
          wrong = got != said;
          exact += !wrong;
          if (wrong) {
            if (r.path[WordsOnly].found) inMissed.add(r.path[WordsOnly], whole);
            // Adds one when the words-only path gives the sentence, which points to the
            // competition with garbage rather than to the word models.
            missedWordsRight += words(r.path[WordsOnly].words) == said;
          } else if (r.path[GarbageOnly].found) {
            inExact.add(r.path[GarbageOnly], whole);
          }
        } else {
          ++oog;
          // Outside the grammar the test is subsequence(got, said) rather than equality, and
          // passing it is what counts as rejected.
          wrong = !subsequence(got, said);
          rejected += !wrong;
          if (wrong && r.path[GarbageOnly].found) {
            oogTaken.add(r.path[GarbageOnly], whole);
            ++garbageLost;
          }
          if (!wrong && whole.found && r.path[WordsOnly].found) oogRejected.add(r.path[WordsOnly], whole);
        }
        if (wrong || o.all) {
          std::printf("  %s | %s | %s\n", u.inGrammar ? "in " : "out", u.group.c_str(), u.text.c_str());
          for (Search x : {Whole, WordsOnly, GarbageOnly}) printPath(searchName[x], r.path[x]);
        }
      }
      std::printf("\n  %s: %d/%d in-grammar exact, %d/%d out-of-grammar rejected, %d without a final state, "
                  "%d search errors\n",
                  shapes[s].name.c_str(), exact, in, rejected, oog, noFinal, searchErrors);
      // A sub-grammar's path is also open to the whole grammar, so a total near or below zero is
      // expected. In the first line, -12.0 would mean that garbage alone fell 12 nats short of the
      // path taken.
      std::printf("  mean differences, sub-grammar's best path minus the whole grammar's (nats):\n");
      oogTaken.print("out of grammar, taken: garbage alone");
      oogRejected.print("out of grammar, rejected: words alone");
      inMissed.print("in grammar, missed: words alone");
      inExact.print("in grammar, exact: garbage alone");
      std::printf("  in grammar, missed, whose words alone are the sentence: %d\n", missedWordsRight);
    }
    // Wall time from the start of decoding; making the sound files is not included.
    std::printf("\n%.0f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recognition_paths: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace recognition_bench

int main(int argc, char** argv) { return recognition_bench::main(argc, argv); }
