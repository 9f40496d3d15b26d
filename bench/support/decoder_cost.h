#pragma once
// What the benchmarks share: sounds made with espeak-ng, grammars of the
// model's own words, each measurement in a process of its own, and the cost
// of one decoder on one sound, timed the same way for the recognizer and
// for Debian's pocketsphinx_continuous: start-up (model, dictionary,
// grammar) apart, then the CPU from the decoder's first sample to its last
// result.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "varlo/dictionary.h"
#include "varlo/grammar.h"

namespace bench {

typedef std::map<std::string, double> Figures;

const int sampleRate = 16000;
const size_t blockSize = 800;  // the recorder's 50 ms blocks

// Runs the measurement in a child process (forked; call it before any thread
// exists), so that CPU time and resident memory are the measurement's own.
// The child's figures come back; "failed" is set when it threw or died.
Figures inChild(const std::function<void(Figures&)>& measure);
// The median of each figure over the runs; "failed" when any run failed.
Figures median(const std::vector<Figures>& runs);
// The measurement repeated in fresh processes; the medians.
Figures repeated(int times, const std::function<void(Figures&)>& measure);

// The process's resident memory now (MB), from /proc.
double residentMB();
// CPU seconds of the calling thread, and of the whole process.
double threadCpuSeconds();
double processCpuSeconds();

// Speech of the text (the rig's: espeak-ng and sox, the same samples every run).
std::vector<short> spoken(const std::string& text, const std::string& voice = "en-us");
// Quiet room noise: a microphone never gives digital silence.
std::vector<short> pause(double seconds);
// The sentences (text, voice) spoken one after the other, each after a
// 0.8 s pause and the last followed by one, padded to whole blocks; and
// where each sentence's following pause ends.
struct Spoken {
  std::vector<short> samples;
  std::vector<size_t> sentenceEnds;
};
Spoken spokenSentences(const std::vector<std::pair<std::string, std::string>>& sentences);
// The sound repeated to the length (in whole blocks): whole repetitions,
// then the sentences that still fit whole, then room noise, so that no
// decoder hears a sentence cut off.
std::vector<short> repeatedTo(const Spoken& cycle, double seconds);

// A grammar as the benchmarks run it: the page's grammar, its words with
// every pronunciation the model's dictionary has, and the same grammar and
// words as files for pocketsphinx_continuous (without any garbage arcs).
struct BenchGrammar {
  std::string name;
  varlo::Grammar grammar;
  varlo::Dictionary dictionary;
  std::vector<std::pair<std::string, std::string>> sentences;  // what is spoken to it (text, voice)
  std::string dictionaryFile, grammarFile;                     // for the command-line decoder
};
// "open|close the door|window", any number of times in one utterance,
// spoken in three voices.
BenchGrammar commandGrammar(const std::string& folder);
// Any sequence of n words of the model's dictionary (spread over it); a
// smaller loop's words are the first of a larger one's, and every loop of
// 50 words or more hears the same sound: three of those 50 at a time.
BenchGrammar wordLoop(size_t n, const std::string& folder);

// The plug-in folder's acoustic model (the folder the recognizer reads), and
// a short fingerprint of its files, so that a table says which model it measured.
std::string acousticModel(const std::string& pluginFolder);
std::string modelFingerprint(const std::string& modelFolder);

// The recognizer alone (in this process) on the samples, fed block by block
// as fast as it takes them, with the garbage model of the options. Figures:
// startup_s (CPU of Init, dictionary and grammar), rss_ready_mb (the
// process's resident memory then, the benchmark's sound included), cpu_per_s (CPU of the
// recognizer thread from its start to the segmentation result of its Stop,
// per second of sound), first_window_per_s and last_window_per_s (the same
// over the first and the last windowBlocks blocks), window_block_ratio (the
// median of each last-window block's time over the same first-window
// block's), block_mean_ms and
// block_worst_ms (per decoded block), rss_mb (resident memory afterwards),
// words (words recognised).
void recognizerCost(const std::string& pluginFolder, const BenchGrammar& grammar,
                    const varlo::GrammarOptions& options, const std::vector<short>& samples,
                    size_t windowBlocks, Figures& f);
// pocketsphinx_continuous on the same samples, read from a pipe: startup_s
// (its CPU until it first waits for a sample), rss_ready_mb (its resident
// memory then), cpu_per_s (its CPU from then until it has printed its result
// and ended, per second of sound), rss_mb (its peak resident memory), words
// (words recognised).
void peerCost(const std::string& pluginFolder, const BenchGrammar& grammar, const std::vector<short>& samples,
              Figures& f);

}  // namespace bench
