#include "recognizer/model_check.h"

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace varlo {

namespace {

// The binary layout as the file describes it in its own header text: magic
// "BMDF", version, the length and text of that description, ten counts,
// the CI phone names (each ended by a zero byte, padded to 4 bytes), then
// cd_tree[n_cd_tree] of 8 bytes, phones[n_phone] of 12 bytes,
// sseq[n_sseq * n_emit_state] of 2 bytes, and sseq_len[n_sseq] of 1 byte
// when n_emit_state is 0.
const char magic[] = "BMDF";
const char swappedMagic[] = "FDMB";

uint32_t swap(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

}  // namespace

bool modelDefinitionWhole(const boost::filesystem::path& acousticModel, std::string& reason) {
  const boost::filesystem::path file = acousticModel / "mdef";
  std::ifstream in(file.string(), std::ios::binary);
  char head[4] = {0};
  if (!in.read(head, 4)) return true;  // empty or unreadable: the decoder says so itself
  const bool swapped = std::memcmp(head, swappedMagic, 4) == 0;
  if (!swapped && std::memcmp(head, magic, 4) != 0) return true;  // the text format
  auto number = [&](int64_t& out) {
    uint32_t v = 0;
    if (!in.read(reinterpret_cast<char*>(&v), 4)) return false;
    out = static_cast<int32_t>(swapped ? swap(v) : v);
    return true;
  };
  boost::system::error_code error;
  const int64_t size = static_cast<int64_t>(boost::filesystem::file_size(file, error));
  if (error) return true;
  reason = "model definition " + file.string() + " is cut short";
  int64_t version = 0, descriptionLength = 0;
  if (!number(version) || !number(descriptionLength) || descriptionLength < 0 ||
      descriptionLength > size || !in.seekg(descriptionLength, std::ios::cur))
    return false;
  int64_t counts[10];
  for (int64_t& c : counts) {
    if (!number(c) || c < 0) return false;
  }
  const int64_t ciPhones = counts[0], phones = counts[1], emitStates = counts[2], senoneSequences = counts[6],
                treeNodes = counts[8];
  for (int64_t i = 0; i < ciPhones; ++i) {
    char c = 1;
    while (c != 0) {
      if (!in.get(c)) return false;
    }
  }
  const int64_t names = static_cast<int64_t>(in.tellg());
  const int64_t needed = (names + 3) / 4 * 4 + treeNodes * 8 + phones * 12 + senoneSequences * emitStates * 2 +
                         (emitStates == 0 ? senoneSequences : 0);
  if (needed > size) return false;
  reason.clear();
  return true;
}

}  // namespace varlo
