#pragma once
// An in-memory FLV stream (version 1) of Speex audio frames: the file header,
// one "onMetaData" script tag and one audio tag per frame.
#include <cstdint>
#include <memory>
#include <vector>

namespace varlo {

// One audio tag: its 11 header bytes as written, the sound header and a copy
// of the Speex frame.
struct FlvTag {
  FlvTag();
  // Copies n bytes and sets data size n + 1, the low 24 bits of the timestamp
  // and tag type 8. False when the payload cannot be allocated.
  bool Fill(int32_t n, uint32_t timestampMs, const unsigned char* bytes);

  unsigned char header[11];
  unsigned char soundHeader;
  std::unique_ptr<unsigned char[]> payload;
  int32_t payloadLength;
};

class FlvWriter {
 public:
  static constexpr int kHeaderSize = 9;
  static constexpr int kScriptTagSize = 179;
  // Header, back-pointer, script tag and its back-pointer.
  static constexpr int kEmptyStreamSize = kHeaderSize + 4 + kScriptTagSize + 4;

  FlvWriter();

  void UpdateMetadata(double durationSeconds);
  // Drops every audio tag; duration and filesize become 0.0.
  void Clear();
  // Takes the tag; throws std::bad_alloc, changing nothing, when the list cannot grow.
  void AddTag(std::unique_ptr<FlvTag> tag);
  int GetSize() const;
  // Writes the stream into out; never more than size bytes (a shorter buffer
  // gets the stream's first size bytes).
  void Write(unsigned char* out, int size) const;
  // Frees everything; afterwards the stream is empty and only deletion follows.
  void Release();

 private:
  void WriteScriptTagHeader();
  void SetNumber(int offset, double value);

  std::unique_ptr<unsigned char[]> header;
  std::unique_ptr<unsigned char[]> scriptTag;
  std::vector<std::unique_ptr<FlvTag>> tags;
  double filesize = 0.0;
};

}  // namespace varlo
