#pragma once
// The files of a PocketSphinx acoustic model that the model tool reads and
// writes: the Gaussian codebooks (means, variances), the transition
// matrices, the mixture weights (sendump) and what it needs of the model
// definition (mdef). Little-endian files, as Debian's model has them.
#include <cstdint>
#include <string>
#include <vector>

namespace model_tool {

// means or variances: per codebook, per feature stream, per density, a vector.
struct Codebooks {
  int32_t codebooks = 0, streams = 0, densities = 0;
  std::vector<int32_t> lengths;  // vector length of each stream
  std::vector<float> values;
  size_t offset(int32_t codebook, int32_t stream, int32_t density) const;
};

// Transition matrices: per matrix, rows (emitting states) of states + 1 columns.
struct TransitionMatrices {
  int32_t matrices = 0, rows = 0, columns = 0;
  std::vector<float> values;
  float& at(int32_t matrix, int32_t row, int32_t column) {
    return values[(static_cast<size_t>(matrix) * rows + row) * columns + column];
  }
  float at(int32_t matrix, int32_t row, int32_t column) const {
    return values[(static_cast<size_t>(matrix) * rows + row) * columns + column];
  }
};

// Mixture weights without clusters: per stream, per density, per senone one
// byte, the weight's negative logarithm in steps of weightStep nats.
struct MixtureWeights {
  std::vector<std::string> header;  // the length-prefixed header strings, as read
  int32_t streams = 0, densities = 0, senones = 0;
  std::vector<uint8_t> values;
  uint8_t& at(int32_t stream, int32_t density, int32_t senone) {
    return values[(static_cast<size_t>(stream) * densities + density) * senones + senone];
  }
  uint8_t at(int32_t stream, int32_t density, int32_t senone) const {
    return values[(static_cast<size_t>(stream) * densities + density) * senones + senone];
  }
};
// 1024 steps of the decoder's log base 1.0001.
extern const double weightStep;
uint8_t weightByte(double weight);
double byteWeight(uint8_t value);

// The context-independent phones of a binary model definition.
struct ModelDefinition {
  std::vector<std::string> phones;  // in id order
  int32_t emittingStates = 0, ciSenones = 0, senones = 0, matrices = 0, silence = -1;
  int32_t phone(const std::string& name) const;  // its id, -1 when absent
};

// Each throws std::runtime_error naming the file and what is wrong with it.
Codebooks readCodebooks(const std::string& path);
TransitionMatrices readTransitionMatrices(const std::string& path);
MixtureWeights readMixtureWeights(const std::string& path);
ModelDefinition readModelDefinition(const std::string& path);

void writeCodebooks(const std::string& path, const Codebooks& c);
void writeTransitionMatrices(const std::string& path, const TransitionMatrices& t);
void writeMixtureWeights(const std::string& path, const MixtureWeights& w);

}  // namespace model_tool
