#include "recognizer/model_check.h"

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "recognizer/decoder_grammar_set.h"

namespace varlo {

namespace {

uint32_t swap(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

// Reads the file's 32-bit numbers in the byte order it was written in.
class BinaryFile {
 public:
  explicit BinaryFile(const boost::filesystem::path& file) : in(file.string(), std::ios::binary) {
    boost::system::error_code error;
    size = static_cast<int64_t>(boost::filesystem::file_size(file, error));
    if (error) size = -1;
  }
  bool number(int64_t& out) {
    uint32_t v = 0;
    if (!in.read(reinterpret_cast<char*>(&v), 4)) return false;
    out = static_cast<int32_t>(swapped ? swap(v) : v);
    return true;
  }
  std::ifstream in;
  int64_t size;
  bool swapped = false;
};

// The layout the file describes in its own header text: magic "BMDF",
// version, the length and text of that description, ten counts, the CI
// phone names (each ended by a zero byte, padded to 4 bytes), then
// cd_tree[n_cd_tree] of 8 bytes, phones[n_phone] of 12 bytes,
// sseq[n_sseq * n_emit_state] of 2 bytes, and sseq_len[n_sseq] of 1 byte
// when n_emit_state is 0. True when the file is whole or no binary one.
bool definitionWhole(const boost::filesystem::path& file) {
  BinaryFile f(file);
  char head[4] = {0};
  if (f.size < 0 || !f.in.read(head, 4)) return true;
  f.swapped = std::memcmp(head, "FDMB", 4) == 0;
  if (!f.swapped && std::memcmp(head, "BMDF", 4) != 0) return true;  // the text format
  int64_t version = 0, descriptionLength = 0;
  if (!f.number(version) || !f.number(descriptionLength) || descriptionLength < 0 ||
      descriptionLength > f.size || !f.in.seekg(descriptionLength, std::ios::cur))
    return false;
  int64_t counts[10];
  for (int64_t& c : counts) {
    if (!f.number(c) || c < 0) return false;
  }
  const int64_t ciPhones = counts[0], phones = counts[1], emitStates = counts[2], senoneSequences = counts[6],
                treeNodes = counts[8];
  for (int64_t i = 0; i < ciPhones; ++i) {
    char c = 1;
    while (c != 0) {
      if (!f.in.get(c)) return false;
    }
  }
  const int64_t names = static_cast<int64_t>(f.in.tellg());
  const int64_t needed = (names + 3) / 4 * 4 + treeNodes * 8 + phones * 12 + senoneSequences * emitStates * 2 +
                         (emitStates == 0 ? senoneSequences : 0);
  return needed <= f.size;
}

// Length-prefixed header strings (the description, then "name value"
// pairs such as "feature_count 3") up to one of length 0, then the number
// of codewords and of densities. Without clusters ("cluster_count 0") one
// byte follows per codeword, density and feature.
bool mixtureWeightsWhole(const boost::filesystem::path& file) {
  BinaryFile f(file);
  int64_t length = 0;
  if (f.size <= 0 || !f.number(length)) return true;  // empty: the decoder refuses it
  if (length < 0 || length > f.size) {
    f.swapped = true;
    length = static_cast<int32_t>(swap(static_cast<uint32_t>(length)));
    if (length < 0 || length > f.size) return false;
  }
  int64_t features = 1, clusters = -1;
  while (length != 0) {
    if (length < 0 || length > f.size) return false;
    std::string text(static_cast<size_t>(length), '\0');
    if (!f.in.read(&text[0], length)) return false;
    if (text.compare(0, 14, "feature_count ") == 0) features = std::atoll(text.c_str() + 14);
    if (text.compare(0, 14, "cluster_count ") == 0) clusters = std::atoll(text.c_str() + 14);
    if (!f.number(length)) return false;
  }
  int64_t codewords = 0, densities = 0;
  if (!f.number(codewords) || !f.number(densities) || codewords < 0 || densities < 0 || features < 0) return false;
  if (clusters != 0) return true;  // clustered weights: a layout this look leaves to the decoder
  return static_cast<int64_t>(f.in.tellg()) + codewords * densities * features <= f.size;
}

}  // namespace

bool modelFilesWhole(const boost::filesystem::path& acousticModel, std::string& reason) {
  for (const char* name : {"mdef", "sendump"}) {
    const boost::filesystem::path file = acousticModel / name;
    const bool whole = std::strcmp(name, "mdef") == 0 ? definitionWhole(file) : mixtureWeightsWhole(file);
    if (!whole) {
      reason = "model file " + file.string() + " is cut short";
      return false;
    }
  }
  return true;
}

bool dictionariesHold(sphinx::Decoder* decoder, std::initializer_list<const char*> words, std::string& reason) {
  for (const char* word : words) {
    if (!sphinx::ps_has_word(decoder, word)) {
      reason = std::string("the decoder's dictionaries lack the word ") + word;
      return false;
    }
  }
  return true;
}

}  // namespace varlo
