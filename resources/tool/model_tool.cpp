// varlo_model_tool: writes the plug-in folder's acoustic model from Debian's.
//
//   varlo_model_tool FROM TO NOISEDICT [options]
//
// What it changes:
// - the garbage phone (+SPN+ by default) becomes a model of any speech: its
//   codebook holds Gaussians merged by their moments from every speech
//   phone's, each phone weighted by the frames the trainer counted in it (the
//   counts of Debian's transition matrices), and every one of them weighs the
//   same fixed amount in each state, so the garbage scores a frame as the
//   best of its Gaussians less that amount;
// - every state of the garbage phone leaves at the decoder's floor of 1e-4:
//   a garbage hop is dear, so it seldom takes a grammar word's place, while
//   a long one costs no more than a short one;
// - the phone of the sentence-start word (+NSN+ by default) is silence
//   (Debian's SIL) made a fixed amount worse in every frame, so that it
//   never wins a frame from silence or speech;
// - the decoder's fixed phone bonus (-pip 3.0 at -lw 10.0 gives every phone
//   entered ln(3) * 10 nats) is charged back in the speech phones'
//   transition matrices, mostly on the last state's exit (as far as the
//   floor allows), so that a word of many phones is not favoured over a
//   garbage hop for its length, while the first states keep the durations
//   they were trained with;
// - the initial cepstral mean of feat.params is the mean of a broad set of
//   speech (measured with bench/recognition's cepstral_mean), nearer what a
//   new decoder hears than Debian's training mean.
// The noise dictionary beside it makes the garbage word two garbage phones.
// The model definition and the other feature parameters are copied.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sphinx_model.h"

namespace {

using namespace model_tool;

struct Options {
  std::string from, to, noisedict;
  std::string garbagePhone = "+SPN+", neverPhone = "+NSN+";
  double pip = 3.0, lw = 10.0;
  std::vector<double> share{0, 0.15, 1};             // of the charge, per state
  std::vector<std::string> uncharged{"SIL", "+NSN+"};  // the silences keep the bonus
  double silencePenalty = 9;                         // nats a frame
  std::vector<double> silenceVariance{1};            // the never phone's variances are SIL's times this (per stream)
  double neverCharge = -1;                           // nats charged on the never phone; < 0: as --uncharged says
  // Nats charged on the garbage phone (< 0: the bonus), shared evenly over its states
  // (empty: as the others). 30 is more than the decoder's floor lets a phone pay (about
  // 22): every garbage state leaves at the floor, so a hop costs as much as it can and a
  // long one no more than a short one.
  double garbageCharge = 30;
  std::vector<double> garbageShare{1, 1, 1};
  bool merge = true;
  double garbageWeight = 13;  // every garbage Gaussian weighs this many nats a frame (all streams); < 0: pooled
  // The mean cepstrum of a broad set of speech as the decoder's front end
  // gives it (bench/recognition's cepstral_mean over the measurement's
  // development voices and rooms saying other text): where a new decoder's
  // live mean starts. Empty: Debian's.
  std::string cmninit = "56.22,-0.31,-1.08,14.66,-7.64,-0.36,-4.66,-12.55,-2.95,-4.78,4.60,-1.59,-0.47";
  bool garbage = true, never = true, charge = true;
};

const char* const usage =
    "Usage: varlo_model_tool FROM TO NOISEDICT [options]\n"
    "  FROM        Debian's acoustic model folder (mdef, means, variances, sendump,\n"
    "              transition_matrices, feat.params)\n"
    "  TO          the folder to write the plug-in's model into\n"
    "  NOISEDICT   the filler dictionary copied beside it\n"
    "  --garbage-phone P   the phone made a model of any speech (default +SPN+)\n"
    "  --never-phone P     the sentence-start word's phone (default +NSN+)\n"
    "  --pip X --lw Y      the decoder's phone insertion bonus and language weight\n"
    "                      whose product of logs is charged back (default 3.0, 10.0)\n"
    "  --charge-share A,B,C  the charge's share on each state's forward transition\n"
    "                      (default 0,0.15,1: the last state's exit, then the second's)\n"
    "  --uncharged P,...   phones whose matrices keep the bonus (default SIL,+NSN+)\n"
    "  --silence-penalty X the never phone is silence X nats a frame worse (default\n"
    "                      9); below 0 it matches nothing (the lowest weights)\n"
    "  --silence-variance F,... the never phone's variances are silence's times F, in\n"
    "                      each stream or per stream (default 1)\n"
    "  --never-charge X    nats of the bonus charged back on the never phone (default\n"
    "                      none, as it is uncharged)\n"
    "  --garbage-charge X  nats charged back on the garbage phone (default 30: every\n"
    "                      state's forward transition at the floor; below 0 the bonus)\n"
    "  --garbage-share A,B,C  the garbage phone's own share of its charge per state\n"
    "                      (default 1,1,1; empty: as --charge-share)\n"
    "  --merge, --copy     the garbage's Gaussians merged from every speech phone's\n"
    "                      (moment-matched; the default), or the heaviest copied\n"
    "  --cmninit V         the initial cepstral mean (13 values, default the mean of\n"
    "                      a broad set of speech; empty: Debian's)\n"
    "  --garbage-weight X  every garbage Gaussian weighs the same, X nats a frame over\n"
    "                      the streams: the garbage is the best of its Gaussians less X\n"
    "                      (default 13; below 0: the speech phones' pooled weights)\n"
    "  --keep-garbage, --keep-never, --keep-transitions\n"
    "                      leave that part as Debian's model has it\n";

bool isSpeechPhone(const std::string& name) { return name != "SIL" && !(name.size() > 1 && name.front() == '+'); }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error(path + ": cannot be written");
}

// Frames the trainer counted in each state of a phone: the row's self-loop
// and forward counts. Debian's matrices hold those counts, not probabilities;
// a normalised matrix gives every state one unit.
std::vector<double> stateFrames(const TransitionMatrices& t, int32_t matrix) {
  std::vector<double> frames;
  for (int32_t r = 0; r < t.rows; ++r) {
    double row = 0;
    for (int32_t c = 0; c < t.columns; ++c) row += t.at(matrix, r, c);
    frames.push_back(row);
  }
  const double all = std::accumulate(frames.begin(), frames.end(), 0.0);
  if (all <= t.rows * 1.5)
    for (double& f : frames) f = 1;
  return frames;
}

// The forward probability b' < b of a row whose forward probability is b
// that costs `charge` nats more per visit of the state: ln(b / b') less what
// the renormalised self-loop gives back over the state's expected 1 / b frames.
double chargedForward(double b, double charge) {
  if (b <= 0 || b >= 1 || charge <= 0) return b;
  auto cost = [b](double c) { return std::log(b / c) - (1 / b - 1) * std::log((1 - c) / (1 - b)); };
  double low = std::log(1e-12), high = std::log(b);
  for (int i = 0; i < 100; ++i) {
    const double mid = (low + high) / 2;
    (cost(std::exp(mid)) > charge ? low : high) = mid;
  }
  return std::exp(high);
}

// Every matrix normalised, each forward transition charged its share of its phone's charge (nats).
void normaliseAndCharge(TransitionMatrices& t, const std::vector<double>& phoneCharge,
                        const std::vector<std::vector<double>>& shares) {
  for (int32_t m = 0; m < t.matrices; ++m) {
    const std::vector<double>& share = shares[static_cast<size_t>(m)];
    if (static_cast<int32_t>(share.size()) != t.rows) throw std::runtime_error("give the charge's share of every state");
    const double total = std::accumulate(share.begin(), share.end(), 0.0);
    for (int32_t r = 0; r < t.rows; ++r) {
      double sum = 0;
      for (int32_t c = 0; c < t.columns; ++c) sum += t.at(m, r, c);
      if (sum <= 0) throw std::runtime_error("transition matrix " + std::to_string(m) + " has an empty row");
      for (int32_t c = 0; c < t.columns; ++c) t.at(m, r, c) = static_cast<float>(t.at(m, r, c) / sum);
      // Left to right without skips: the self-loop and the one forward transition.
      const double self = t.at(m, r, r), forward = t.at(m, r, r + 1);
      if (self + forward < 0.999) throw std::runtime_error("transition matrix " + std::to_string(m) + " has skips");
      // The decoder floors transitions at 1e-4.
      const double charge = m < static_cast<int32_t>(phoneCharge.size()) ? phoneCharge[m] * share[r] / total : 0;
      const double b = std::max(1e-4, chargedForward(forward, charge));
      t.at(m, r, r + 1) = static_cast<float>(b);
      t.at(m, r, r) = static_cast<float>(1 - b);
    }
  }
}

struct Pooled {
  int32_t phone, density;
  double weight;
};

void makeGarbage(const ModelDefinition& d, const TransitionMatrices& counts, Codebooks& means, Codebooks& variances,
                 MixtureWeights& weights, TransitionMatrices& t, int32_t garbage, bool merge) {
  const int32_t states = d.emittingStates;
  // Frames of each state of each speech phone, as a share of all.
  std::vector<std::vector<double>> share(d.phones.size());
  double all = 0;
  for (size_t p = 0; p < d.phones.size(); ++p) {
    if (!isSpeechPhone(d.phones[p])) continue;
    share[p] = stateFrames(counts, static_cast<int32_t>(p));
    all += std::accumulate(share[p].begin(), share[p].end(), 0.0);
  }
  for (auto& s : share)
    for (double& x : s) x /= all;

  for (int32_t f = 0; f < weights.streams; ++f) {
    // Every speech phone's Gaussians with their pooled weight over its states.
    std::vector<Pooled> pool;
    for (size_t p = 0; p < d.phones.size(); ++p) {
      if (share[p].empty()) continue;
      for (int32_t g = 0; g < weights.densities; ++g) {
        double w = 0;
        for (int32_t j = 0; j < states; ++j)
          w += share[p][j] * byteWeight(weights.at(f, g, static_cast<int32_t>(p) * states + j));
        pool.push_back({static_cast<int32_t>(p), g, w});
      }
    }
    std::stable_sort(pool.begin(), pool.end(), [](const Pooled& a, const Pooled& b) { return a.weight > b.weight; });
    const size_t n = static_cast<size_t>(weights.densities), length = static_cast<size_t>(means.lengths[f]);
    auto mean = [&](const Pooled& x) { return &means.values[means.offset(x.phone, f, x.density)]; };
    auto variance = [&](const Pooled& x) { return &variances.values[variances.offset(x.phone, f, x.density)]; };
    // Which garbage Gaussian each speech Gaussian goes into: the n heaviest alone, or
    // every one into the nearest of n merged ones.
    std::vector<size_t> into(pool.size());
    std::vector<std::vector<double>> mu(n), var(n);
    for (size_t k = 0; k < n; ++k) {
      mu[k].assign(mean(pool[k]), mean(pool[k]) + length);
      var[k].assign(variance(pool[k]), variance(pool[k]) + length);
      into[k] = k;
    }
    if (!merge) {
      pool.resize(n);
    } else {
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < pool.size(); ++i) {
          double best = HUGE_VAL;
          for (size_t k = 0; k < n; ++k) {
            double dist = 0;
            for (size_t e = 0; e < length; ++e) {
              const double x = mean(pool[i])[e] - mu[k][e];
              dist += (x * x + variance(pool[i])[e]) / var[k][e] + std::log(var[k][e]);
            }
            if (dist < best) best = dist, into[i] = k;
          }
        }
        // Each merged Gaussian takes the weighted moments of those that go into it.
        std::vector<double> total(n, 0.0);
        std::vector<std::vector<double>> first(n, std::vector<double>(length, 0.0)), second = first;
        for (size_t i = 0; i < pool.size(); ++i) {
          const double w = pool[i].weight;
          total[into[i]] += w;
          for (size_t e = 0; e < length; ++e) {
            first[into[i]][e] += w * mean(pool[i])[e];
            second[into[i]][e] += w * (variance(pool[i])[e] + mean(pool[i])[e] * mean(pool[i])[e]);
          }
        }
        for (size_t k = 0; k < n; ++k) {
          if (total[k] <= 0) continue;
          for (size_t e = 0; e < length; ++e) {
            mu[k][e] = first[k][e] / total[k];
            var[k][e] = std::max(1e-4, second[k][e] / total[k] - mu[k][e] * mu[k][e]);
          }
        }
      }
    }
    for (size_t k = 0; k < n; ++k)
      for (size_t e = 0; e < length; ++e) {
        means.values[means.offset(garbage, f, static_cast<int32_t>(k)) + e] = static_cast<float>(mu[k][e]);
        variances.values[variances.offset(garbage, f, static_cast<int32_t>(k)) + e] = static_cast<float>(var[k][e]);
      }
    // State j of the garbage mixes state j of every phone, in proportion to its frames.
    for (int32_t j = 0; j < states; ++j) {
      std::vector<double> w(n, 0.0);
      for (size_t i = 0; i < pool.size(); ++i)
        w[into[i]] += share[pool[i].phone][j] * byteWeight(weights.at(f, pool[i].density, pool[i].phone * states + j));
      const double sum = std::accumulate(w.begin(), w.end(), 0.0);
      for (size_t k = 0; k < n; ++k) weights.at(f, static_cast<int32_t>(k), garbage * states + j) = weightByte(w[k] / sum);
    }
  }
  // The pooled durations of the speech phones' states.
  for (int32_t r = 0; r < t.rows; ++r) {
    for (int32_t c = 0; c < t.columns; ++c) {
      double sum = 0;
      for (size_t p = 0; p < d.phones.size(); ++p)
        if (!share[p].empty()) sum += counts.at(static_cast<int32_t>(p), r, c);
      t.at(garbage, r, c) = static_cast<float>(sum);
    }
  }
}

std::vector<std::string> list(const std::string& text) {
  std::vector<std::string> items;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(',', at), text.size());
    items.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// A comma-separated list of numbers; an empty text is an empty list.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> values;
  if (!text.empty())
    for (const std::string& x : list(text)) values.push_back(std::stod(x));
  return values;
}

// The never phone as silence, `penalty` nats a frame worse: SIL's Gaussians,
// its weights each lowered by the penalty's share of every stream, its durations.
void makeWorseSilence(const ModelDefinition& d, const TransitionMatrices& counts, Codebooks& means,
                      Codebooks& variances, MixtureWeights& weights, TransitionMatrices& t, int32_t never,
                      double penalty, const std::vector<double>& varianceScale) {
  const int32_t sil = d.silence, states = d.emittingStates;
  for (Codebooks* c : {&means, &variances})
    for (int32_t f = 0; f < c->streams; ++f)
      std::copy_n(c->values.begin() + static_cast<std::ptrdiff_t>(c->offset(sil, f, 0)),
                  static_cast<size_t>(c->lengths[f]) * c->densities,
                  c->values.begin() + static_cast<std::ptrdiff_t>(c->offset(never, f, 0)));
  for (int32_t f = 0; f < variances.streams; ++f) {
    const double scale = varianceScale[std::min(static_cast<size_t>(f), varianceScale.size() - 1)];
    const size_t at = variances.offset(never, f, 0);
    for (size_t i = 0; i < static_cast<size_t>(variances.lengths[f]) * variances.densities; ++i)
      variances.values[at + i] = static_cast<float>(variances.values[at + i] * scale);
  }
  const int steps = static_cast<int>(std::lround(penalty / weights.streams / weightStep));
  for (int32_t f = 0; f < weights.streams; ++f)
    for (int32_t g = 0; g < weights.densities; ++g)
      for (int32_t j = 0; j < states; ++j)
        weights.at(f, g, never * states + j) =
            static_cast<uint8_t>(std::min(255, weights.at(f, g, sil * states + j) + steps));
  for (int32_t r = 0; r < t.rows; ++r)
    for (int32_t c = 0; c < t.columns; ++c) t.at(never, r, c) = counts.at(sil, r, c);
}

// Feature parameters with the initial cepstral mean replaced (or added).
std::string withInitialMean(const std::string& params, const std::string& mean) {
  if (mean.empty()) return params;
  if (std::count(mean.begin(), mean.end(), ',') != 12) throw std::runtime_error("--cmninit takes 13 values");
  std::string out;
  std::istringstream lines(params);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 9, "-cmninit ") != 0) out += line + "\n";
  return out + "-cmninit " + mean + "\n";
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " wants a value");
      return argv[++i];
    };
    if (a == "--garbage-phone")
      o.garbagePhone = value();
    else if (a == "--never-phone")
      o.neverPhone = value();
    else if (a == "--pip")
      o.pip = std::stod(value());
    else if (a == "--lw")
      o.lw = std::stod(value());
    else if (a == "--charge-share")
      o.share = numbers(value());
    else if (a == "--uncharged")
      o.uncharged = list(value());
    else if (a == "--cmninit")
      o.cmninit = value();
    else if (a == "--garbage-weight")
      o.garbageWeight = std::stod(value());
    else if (a == "--merge")
      o.merge = true;
    else if (a == "--copy")
      o.merge = false;
    else if (a == "--silence-variance") {
      o.silenceVariance = numbers(value());
      if (o.silenceVariance.empty()) throw std::runtime_error("--silence-variance wants a factor");
    } else if (a == "--never-charge")
      o.neverCharge = std::stod(value());
    else if (a == "--garbage-charge")
      o.garbageCharge = std::stod(value());
    else if (a == "--garbage-share")
      o.garbageShare = numbers(value());
    else if (a == "--silence-penalty")
      o.silencePenalty = std::stod(value());
    else if (a == "--keep-garbage")
      o.garbage = false;
    else if (a == "--keep-never")
      o.never = false;
    else if (a == "--keep-transitions")
      o.charge = false;
    else if (!a.empty() && a[0] == '-')
      throw std::runtime_error("unknown option " + a);
    else
      positional.push_back(a);
  }
  if (positional.size() != 3) throw std::runtime_error("give FROM, TO and NOISEDICT");
  o.from = positional[0];
  o.to = positional[1];
  o.noisedict = positional[2];
  return o;
}

void run(const Options& o) {
  const ModelDefinition d = readModelDefinition(o.from + "/mdef");
  Codebooks means = readCodebooks(o.from + "/means"), variances = readCodebooks(o.from + "/variances");
  MixtureWeights weights = readMixtureWeights(o.from + "/sendump");
  const TransitionMatrices counts = readTransitionMatrices(o.from + "/transition_matrices");
  TransitionMatrices t = counts;
  const int32_t phones = static_cast<int32_t>(d.phones.size());
  if (means.codebooks != phones || variances.codebooks != phones || means.densities != weights.densities ||
      means.streams != weights.streams || weights.senones != d.senones || t.matrices != d.matrices ||
      t.rows != d.emittingStates || means.lengths != variances.lengths || means.densities != variances.densities)
    throw std::runtime_error(o.from + ": not a phonetically tied model whose files agree (a codebook per phone)");
  const int32_t garbage = d.phone(o.garbagePhone), never = d.phone(o.neverPhone);
  if (garbage < 0 || never < 0 || isSpeechPhone(o.garbagePhone) || isSpeechPhone(o.neverPhone) || garbage == never)
    throw std::runtime_error("the garbage and never phones must be two filler phones of the model");

  if (o.garbage) makeGarbage(d, counts, means, variances, weights, t, garbage, o.merge);
  if (o.garbage && o.garbageWeight >= 0) {
    const int step = static_cast<int>(std::lround(o.garbageWeight / weights.streams / weightStep));
    for (int32_t f = 0; f < weights.streams; ++f)
      for (int32_t g = 0; g < weights.densities; ++g)
        for (int32_t j = 0; j < d.emittingStates; ++j)
          weights.at(f, g, garbage * d.emittingStates + j) = static_cast<uint8_t>(std::min(255, step));
  }
  if (o.never && o.silencePenalty >= 0) {
    if (d.silence < 0) throw std::runtime_error(o.from + ": the model has no silence phone");
    makeWorseSilence(d, counts, means, variances, weights, t, never, o.silencePenalty, o.silenceVariance);
  } else if (o.never) {
    for (int32_t f = 0; f < weights.streams; ++f)
      for (int32_t g = 0; g < weights.densities; ++g)
        for (int32_t j = 0; j < d.emittingStates; ++j) weights.at(f, g, never * d.emittingStates + j) = 255;
  }
  const double bonus = o.charge ? std::log(o.pip) * o.lw : 0.0;
  std::vector<double> charge;
  for (const std::string& p : d.phones)
    charge.push_back(std::find(o.uncharged.begin(), o.uncharged.end(), p) == o.uncharged.end() ? bonus : 0.0);
  if (o.charge) {
    if (o.neverCharge >= 0) charge[static_cast<size_t>(never)] = o.neverCharge;
    if (o.garbageCharge >= 0) charge[static_cast<size_t>(garbage)] = o.garbageCharge;
  }
  std::vector<std::vector<double>> shares(static_cast<size_t>(t.matrices), o.share);
  if (!o.garbageShare.empty()) shares[static_cast<size_t>(garbage)] = o.garbageShare;
  normaliseAndCharge(t, charge, shares);

  writeCodebooks(o.to + "/means", means);
  writeCodebooks(o.to + "/variances", variances);
  writeMixtureWeights(o.to + "/sendump", weights);
  writeTransitionMatrices(o.to + "/transition_matrices", t);
  writeText(o.to + "/mdef", readText(o.from + "/mdef"));
  writeText(o.to + "/feat.params", withInitialMean(readText(o.from + "/feat.params"), o.cmninit));
  writeText(o.to + "/noisedict", readText(o.noisedict));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
      std::fputs(usage, stdout);
      return 0;
    }
    run(parse(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varlo_model_tool: %s\n%s", e.what(), usage);
    return 1;
  }
}
