// The initial cepstral mean of the plug-in's model (feat.params' -cmninit):
// the mean cepstrum that the decoder's front end computes over a broad set
// of speech, every development voice and room of the measurement saying
// lines of an everyday English text that none of the measurement's
// sentences comes from. Frames the decoder's live mean skips (a negative
// c0) are skipped here too. Prints the value as feat.params takes it.
//
//   <build>/bench/recognition/cepstral_mean [--text FILE] [--lines N]
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio.h"
#include "corpus.h"
#include "utterances.h"

namespace recognition_bench {
namespace {

// The raw string is closed and reopened around the macros, which must be string literals for the
// compiler to join the pieces.
const char* const usage = R"(Usage: cepstral_mean [options]

Prints the mean cepstrum (13 values, feat.params' -cmninit) of every
development voice and room of the measurement saying lines of a text.

  --text FILE    the text (default /usr/share/common-licenses/GPL-3)
  --lines N      how many of its lines of 40 to 120 characters (default 12)
  --model DIR    the acoustic model whose front end is used
                 (default Debian's, )" VARLO_DEBIAN_MODEL R"(/en-us)
  --audio DIR    where the sound files are made and kept
                 (default )" RECOGNITION_BENCH_AUDIO R"()
)";

// Returns up to most speakable lines in the file's order. Characters other than letters and spaces
// are dropped before the length is tested, so "don't" becomes "dont" and a line of digits and
// punctuation falls away.
std::vector<std::string> lines(const std::string& path, size_t most) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> out;
  for (std::string line; out.size() < most && std::getline(in, line);) {
    std::string text;
    for (char c : line)
      if (std::isalpha(static_cast<unsigned char>(c)) || c == ' ') text += c;
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    if (text.size() >= 40 && text.size() <= 120) out.push_back(text);
  }
  return out;
}

int main(int argc, char** argv) {
  std::string text = "/usr/share/common-licenses/GPL-3", model = VARLO_DEBIAN_MODEL "/en-us",
              audio = RECOGNITION_BENCH_AUDIO;
  size_t count = 12;
  for (Arguments args(argc, argv); args.next();) {
    const std::string a = args.name();
    auto value = [&] { return args.value(); };
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (a == "--text") {
      text = value();
    } else if (a == "--lines") {
      // At least one line, whatever number is given.
      count = static_cast<size_t>(std::max(1, std::stoi(value())));
    } else if (a == "--model") {
      model = value();
    } else if (a == "--audio") {
      audio = value();
    } else {
      throw std::runtime_error("unknown option " + a + " (--help lists them)");
    }
  }
  const std::vector<std::string> said = lines(text, count);
  if (said.empty()) throw std::runtime_error(text + " has no line to say");
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.c_str(), nullptr);
  if (!config) throw std::runtime_error("the decoder options do not parse");
  // Adds the model's own front end settings to the config, so it must come before fe_init_auto_r,
  // which reads them from there. Parsing is not strict here, so an option unknown to ps_args does
  // not stop it.
  cmd_ln_parse_file_r(config, ps_args(), (model + "/feat.params").c_str(), FALSE);
  fe_t* fe = fe_init_auto_r(config);
  if (!fe) throw std::runtime_error("no front end for " + model);
  const int size = fe_get_output_size(fe);
  std::vector<double> sum(static_cast<size_t>(size), 0.0);
  long frames = 0, files = 0;
  // makeSound writes into this folder but does not create it.
  std::system(("mkdir -p '" + audio + "'").c_str());
  // The sums run over frames rather than files, so longer utterances weigh more in the mean. With
  // the 14 development conditions and the default 12 lines this is at most 168 files.
  for (const Condition& c : conditions(Development)) {
    for (const std::string& line : said) {
      const std::vector<short> samples = readRaw(makeSound(audio, c, line));
      // Room for one frame per 160 samples, with four to spare for rounding and the frame that
      // fe_end_utt may add: 32000 samples give 204 rows.
      const int32 nframes = static_cast<int32>(samples.size() / 160 + 4);
      mfcc_t** cep = static_cast<mfcc_t**>(ckd_calloc_2d(static_cast<size_t>(nframes), static_cast<size_t>(size),
                                                         sizeof(mfcc_t)));
      fe_start_utt(fe);
      const int16* in = samples.data();
      size_t left = samples.size();
      int32 made = nframes, total = 0;
      // made goes in as the number of rows available and comes out as the number filled.
      fe_process_frames(fe, &in, &left, cep, &made, nullptr);
      total += made;
      int32 last = 0;
      // The samples left over at the end may give one more frame. It is written after the filled
      // rows, and last says whether there was one.
      fe_end_utt(fe, cep[total], &last);
      total += last;
      for (int32 f = 0; f < total; ++f) {
        // Skipped before both the sum and the count, so the divisor below matches what was added.
        if (MFCC2FLOAT(cep[f][0]) < 0) continue;
        for (int k = 0; k < size; ++k) sum[static_cast<size_t>(k)] += MFCC2FLOAT(cep[f][k]);
        ++frames;
      }
      ckd_free_2d(cep);
      ++files;
    }
  }
  fe_free(fe);
  cmd_ln_free_r(config);
  std::printf("%ld files, %ld frames\n-cmninit ", files, frames);
  for (int k = 0; k < size; ++k) std::printf("%s%.2f", k ? "," : "", sum[static_cast<size_t>(k)] / frames);
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace recognition_bench

int main(int argc, char** argv) {
  try {
    return recognition_bench::main(argc, argv);
  } catch (const std::exception& e) {
    // Errors go to stderr, which keeps stdout for the value itself.
    std::fprintf(stderr, "cepstral_mean: %s\n", e.what());
    return 1;
  }
}
