// The plug-in folder's acoustic model as the model tool writes it from
// Debian's: the same layout, a garbage phone merged from speech phones' Gaussians,
// a sentence-start phone that is silence made worse, transition matrices that
// charge the decoder's phone bonus back; and the decoder takes it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "recognizer/model_check.h"
#include "recognizer_fixture.h"
#include "sphinx_model.h"

namespace recognizer_test {
namespace {

using namespace model_tool;

const std::string debian = VARLO_DEBIAN_MODEL "/en-us";
const std::string ours = pluginRoot() + "/resources/am/tovk2.cd_semi_8000";

std::string text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ModelDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    definition = new ModelDefinition(readModelDefinition(ours + "/mdef"));
    weights = new MixtureWeights(readMixtureWeights(ours + "/sendump"));
  }
  static void TearDownTestSuite() {
    delete definition;
    delete weights;
  }
  static ModelDefinition* definition;
  static MixtureWeights* weights;
};
ModelDefinition* ModelDataTest::definition;
MixtureWeights* ModelDataTest::weights;

TEST_F(ModelDataTest, LayoutIsDebiansModels) {
  EXPECT_EQ(text(debian + "/mdef"), text(ours + "/mdef"));
  // Debian's feature parameters, the initial cepstral mean one of 13 values of its own.
  auto withoutMean = [](const std::string& params, std::string* mean) {
    std::istringstream lines(params);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, 9, "-cmninit ") == 0)
        *mean = line.substr(9);
      else
        kept += line + "\n";
    return kept;
  };
  std::string theirMean, ourMean;
  EXPECT_EQ(withoutMean(text(debian + "/feat.params"), &theirMean), withoutMean(text(ours + "/feat.params"), &ourMean));
  EXPECT_EQ(12, std::count(ourMean.begin(), ourMean.end(), ',')) << ourMean;
  EXPECT_NE(theirMean, ourMean);
  const MixtureWeights theirs = readMixtureWeights(debian + "/sendump");
  EXPECT_EQ(theirs.header, weights->header);
  EXPECT_EQ(theirs.streams, weights->streams);
  EXPECT_EQ(theirs.densities, weights->densities);
  EXPECT_EQ(theirs.senones, weights->senones);
  for (const char* file : {"means", "variances"}) {
    const Codebooks a = readCodebooks(debian + "/" + file), b = readCodebooks(ours + "/" + file);
    EXPECT_EQ(a.codebooks, b.codebooks) << file;
    EXPECT_EQ(a.streams, b.streams) << file;
    EXPECT_EQ(a.densities, b.densities) << file;
    EXPECT_EQ(a.lengths, b.lengths) << file;
    EXPECT_EQ(a.values.size(), b.values.size()) << file;
  }
  const TransitionMatrices a = readTransitionMatrices(debian + "/transition_matrices"),
                           b = readTransitionMatrices(ours + "/transition_matrices");
  EXPECT_EQ(a.matrices, b.matrices);
  EXPECT_EQ(a.rows, b.rows);
  std::string reason;
  EXPECT_TRUE(varlo::modelFilesWhole(ours, reason)) << reason;
}

TEST_F(ModelDataTest, NoiseDictionaryPutsTheFillersOnModelPhones) {
  std::istringstream lines(text(ours + "/noisedict"));
  std::map<std::string, std::string> fillers;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string word, phone, phones;
    fields >> word;
    while (fields >> phone) {
      EXPECT_GE(definition->phone(phone), 0) << phone;
      phones += (phones.empty() ? "" : " ") + phone;
    }
    fillers[word] = phones;
  }
  // The garbage word is two garbage phones: it cannot take less than six frames.
  EXPECT_EQ("+SPN+ +SPN+", fillers["CIFILLER-C"]);
  EXPECT_EQ("+NSN+", fillers["<s>"]);
  EXPECT_EQ("SIL", fillers["<sil>"]);
}

TEST_F(ModelDataTest, GarbagePhoneMergesTheSpeechPhonesGaussiansEachWeighingTheSame) {
  const int32_t garbage = definition->phone("+SPN+"), states = definition->emittingStates;
  const Codebooks means = readCodebooks(ours + "/means"), variances = readCodebooks(ours + "/variances");
  const Codebooks debianMeans = readCodebooks(debian + "/means");
  for (int32_t f = 0; f < means.streams; ++f) {
    // A merged Gaussian's mean is a weighted mean of speech Gaussians' means:
    // inside their range in every dimension. Its variance is positive.
    const size_t length = static_cast<size_t>(means.lengths[f]);
    std::vector<float> low(length, HUGE_VALF), high(length, -HUGE_VALF);
    for (size_t p = 0; p < definition->phones.size(); ++p) {
      const std::string& name = definition->phones[p];
      if (name == "SIL" || name[0] == '+') continue;
      for (int32_t g = 0; g < means.densities; ++g)
        for (size_t e = 0; e < length; ++e) {
          const float m = debianMeans.values[debianMeans.offset(static_cast<int32_t>(p), f, g) + e];
          low[e] = std::min(low[e], m);
          high[e] = std::max(high[e], m);
        }
    }
    std::set<std::vector<float>> distinct;
    for (int32_t k = 0; k < means.densities; ++k) {
      const float* m = &means.values[means.offset(garbage, f, k)];
      const float* v = &variances.values[variances.offset(garbage, f, k)];
      for (size_t e = 0; e < length; ++e) {
        EXPECT_TRUE(low[e] <= m[e] && m[e] <= high[e]) << "stream " << f << " Gaussian " << k << " dimension " << e;
        EXPECT_GT(v[e], 0.0f);
      }
      distinct.insert(std::vector<float>(m, m + length));
    }
    EXPECT_GT(distinct.size(), static_cast<size_t>(means.densities) / 2) << "stream " << f;
  }
  // Every Gaussian of every state weighs the same in a stream, 13 nats a frame over the streams.
  double nats = 0;
  for (int32_t f = 0; f < weights->streams; ++f) {
    const int first = weights->at(f, 0, garbage * states);
    for (int32_t j = 0; j < states; ++j)
      for (int32_t g = 0; g < weights->densities; ++g)
        ASSERT_EQ(first, weights->at(f, g, garbage * states + j)) << "stream " << f << " state " << j;
    nats -= std::log(byteWeight(static_cast<uint8_t>(first)));
  }
  EXPECT_NEAR(13.0, nats, weights->streams * weightStep);
}

TEST_F(ModelDataTest, SentenceStartPhoneIsSilenceMadeWorse) {
  const int32_t start = definition->phone("+NSN+"), sil = definition->phone("SIL"), states = definition->emittingStates;
  // Its Gaussians are silence's.
  for (const char* file : {"means", "variances"}) {
    const Codebooks c = readCodebooks(ours + "/" + file);
    for (int32_t f = 0; f < c.streams; ++f)
      EXPECT_TRUE(std::equal(&c.values[c.offset(sil, f, 0)], &c.values[c.offset(sil, f, 0)] + c.lengths[f] * c.densities,
                             &c.values[c.offset(start, f, 0)]))
          << file << " stream " << f;
  }
  // Each weight is silence's lowered by the same steps (or the lowest there is), in every frame the same loss.
  int steps = -1;
  for (int32_t f = 0; f < weights->streams; ++f)
    for (int32_t j = 0; j < states; ++j)
      for (int32_t g = 0; g < weights->densities; ++g) {
        const int ours = weights->at(f, g, start * states + j), silence = weights->at(f, g, sil * states + j);
        if (ours == 255) {
          EXPECT_GE(silence + std::max(steps, 1), 255);
          continue;
        }
        if (steps < 0) steps = ours - silence;
        ASSERT_EQ(steps, ours - silence) << "stream " << f << " state " << j << " Gaussian " << g;
      }
  EXPECT_GT(steps, 0);
  // Debian's speech senones keep their weights.
  const MixtureWeights theirs = readMixtureWeights(debian + "/sendump");
  const int32_t aa = definition->phone("AA");
  for (int32_t s = aa * states; s < weights->senones; s += 97)
    for (int32_t g = 0; g < weights->densities; ++g) ASSERT_EQ(theirs.at(0, g, s), weights->at(0, g, s));
}

TEST_F(ModelDataTest, TransitionMatricesChargeTheDecodersPhoneBonus) {
  const TransitionMatrices counts = readTransitionMatrices(debian + "/transition_matrices"),
                           t = readTransitionMatrices(ours + "/transition_matrices");
  const double bonus = std::log(3.0) * 10.0;  // -pip 3.0 at -lw 10.0, per phone entered
  const int32_t garbage = definition->phone("+SPN+"), sil = definition->phone("SIL"), start = definition->phone("+NSN+");
  auto forward = [](const TransitionMatrices& m, int32_t i, int32_t r) {
    return m.at(i, r, r + 1) / (m.at(i, r, r) + m.at(i, r, r + 1));
  };
  for (int32_t m = 0; m < t.matrices; ++m) {
    for (int32_t r = 0; r < t.rows; ++r) {
      double sum = 0;
      for (int32_t c = 0; c < t.columns; ++c) {
        sum += t.at(m, r, c);
        if (c != r && c != r + 1) {
          EXPECT_EQ(0.0f, t.at(m, r, c));
        }
      }
      EXPECT_NEAR(1.0, sum, 1e-5);
      EXPECT_GE(t.at(m, r, r + 1), 1e-4f);  // the decoder's floor
    }
    // The silences keep the bonus: Debian's silence durations, normalised.
    if (m == sil || m == start) {
      for (int32_t r = 0; r < t.rows; ++r) EXPECT_NEAR(forward(counts, sil, r), t.at(m, r, r + 1), 1e-6) << m;
      continue;
    }
    // The garbage pays the most the floor allows in every state: a hop is dear, its length free.
    if (m == garbage) {
      for (int32_t r = 0; r < t.rows; ++r) EXPECT_NEAR(1e-4, t.at(m, r, r + 1), 1e-7) << "state " << r;
      continue;
    }
    // The first state keeps its durations; the others pay the bonus back, the last
    // state's exit down to the floor at most.
    EXPECT_NEAR(forward(counts, m, 0), t.at(m, 0, 1), 1e-6) << "matrix " << m;
    double charge = 0;
    for (int32_t r = 1; r < t.rows; ++r) {
      const double b = forward(counts, m, r), b2 = t.at(m, r, r + 1);
      EXPECT_LT(b2, b) << "matrix " << m << " state " << r;
      // The forward transition's cost less the self-loop's gain over the state's frames.
      charge += std::log(b / b2) - (1 / b - 1) * std::log((1 - b2) / (1 - b));
    }
    EXPECT_LT(charge, bonus + 0.05) << "matrix " << m;
    EXPECT_GT(charge, bonus / 2) << "matrix " << m;
  }
}

TEST_F(ModelDataTest, DecoderTakesTheModel) {
  quietDecoder();
  boost::shared_ptr<RecognizerImpl> recognizer = initializedRecognizer();
  ASSERT_TRUE(recognizer);
  EXPECT_EQ(static_cast<int32_t>(Initialized), RecognizerTestAccess::state(*recognizer));
}

}  // namespace
}  // namespace recognizer_test
