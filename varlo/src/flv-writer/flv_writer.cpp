/*
 * Builds an FLV audio stream in memory and copies it out on request. The constructor lays out the
 * file header and a fixed 179-byte script tag, whose duration and filesize are later overwritten
 * in place. A frame is packed by FlvTag::Fill, then AddTag takes ownership and refreshes both
 * numbers from that tag. GetSize counts the bytes that Write emits, so the two have to change
 * together. Release nulls the header pointer, after which GetSize returns 0 and Write does
 * nothing.
 */
#include "flv-writer/flv_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace varlo {

namespace {

constexpr unsigned char kSpeexSoundHeader = 0xB2;  // Speex, 16-bit, mono
constexpr unsigned char kAudioTag = 8;
constexpr unsigned char kScriptTag = 18;
constexpr int kScriptDataSize = FlvWriter::kScriptTagSize - 11;
// Where the metadata numbers sit inside the script tag.
constexpr int kDurationOffset = 40;
// Both offsets follow from the constructor's field order: 11 tag header bytes, 13 for the name
// string, 5 for the array start and 11 for the duration key and type make 40. Adding, removing or
// renaming a field before filesize shifts 168, and kScriptTagSize with it.
constexpr int kFilesizeOffset = 168;

// Bits above the given byte count are dropped; 1000 in 3 bytes becomes 00 03 E8.
void putBigEndian(unsigned char* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    at[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

uint64_t doubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Appends AMF0 values to a fixed block.
class Appender {
 public:
  // Writes are not bounded here, so the block must be large enough for everything appended.
  explicit Appender(unsigned char* out) : out(out) {}
  void number(uint64_t value, int bytes) {
    putBigEndian(out + used, value, bytes);
    used += bytes;
  }
  void text(const char* s) {
    const size_t length = std::strlen(s);
    std::memcpy(out + used, s, length);
    used += static_cast<int>(length);
  }
  void name(const char* s) {
    number(std::strlen(s), 2);
    text(s);
  }
  void amfNumber(const char* key, double value) {
    name(key);
    number(0x00, 1);
    number(doubleBits(value), 8);
  }
  int size() const { return used; }

 private:
  unsigned char* out;
  int used = 0;
};

// Copies into a bounded buffer; what does not fit is cut off.
class BoundedSink {
 public:
  BoundedSink(unsigned char* out, int size) : out(out), room(std::max(size, 0)) {}
  void bytes(const unsigned char* data, int count) {
    // A cut leaves used equal to room, so later fields copy nothing and the output stays an exact
    // prefix. With size 10, the file header takes 9 bytes and the next field gets 1.
    const int n = std::min(count, room - used);
    if (n <= 0) return;
    std::memcpy(out + used, data, n);
    used += n;
  }
  void number(uint32_t value, int count) {
    unsigned char b[4];
    putBigEndian(b, value, count);
    bytes(b, count);
  }

 private:
  unsigned char* out;
  int room;
  int used = 0;
};

}  // namespace

// Fill does not write header bytes 8 to 10, the stream id; they are 0 because of this memset.
FlvTag::FlvTag() : soundHeader(kSpeexSoundHeader), payloadLength(0) { std::memset(header, 0, sizeof header); }

bool FlvTag::Fill(int32_t n, uint32_t timestampMs, const unsigned char* bytes) {
  if (n < 0) return false;
  payload.reset(new (std::nothrow) unsigned char[n > 0 ? n : 1]);
  if (!payload) return false;
  if (n > 0) std::memcpy(payload.get(), bytes, n);
  payloadLength = n;
  header[0] = kAudioTag;
  putBigEndian(header + 1, static_cast<uint32_t>(n) + 1, 3);
  putBigEndian(header + 4, timestampMs & 0xFFFFFF, 3);
  header[7] = 0;  // timestamp extension
  return true;
}

FlvWriter::FlvWriter()
    : header(new unsigned char[kHeaderSize]), scriptTag(new unsigned char[kScriptTagSize]) {
  Appender file(header.get());
  file.text("FLV");
  file.number(1, 1);     // version
  file.number(0x04, 1);  // audio, no video
  file.number(kHeaderSize, 4);

  std::memset(scriptTag.get(), 0, kScriptTagSize);
  WriteScriptTagHeader();
  Appender meta(scriptTag.get() + 11);
  meta.number(0x02, 1);  // AMF0 string
  meta.name("onMetaData");
  meta.number(0x08, 1);  // AMF0 ECMA array
  // The count covers the entries from duration to filesize and must follow any change to them.
  meta.number(7, 4);
  meta.amfNumber("duration", 0.0);
  meta.amfNumber("audiodatarate", 0.0);
  meta.amfNumber("audiosamplerate", 16000.0);
  meta.amfNumber("audiosamplesize", 16.0);
  meta.name("stereo");
  meta.number(0x01, 1);  // AMF0 boolean
  meta.number(0, 1);
  meta.amfNumber("audiocodecid", 11.0);
  meta.amfNumber("filesize", 0.0);
  meta.number(0x000009, 3);  // end of the array
}

void FlvWriter::WriteScriptTagHeader() {
  unsigned char* tag = scriptTag.get();
  tag[0] = kScriptTag;
  putBigEndian(tag + 1, kScriptDataSize, 3);
  putBigEndian(tag + 4, 0, 3);
  tag[7] = 0;
}

void FlvWriter::SetNumber(int offset, double value) {
  if (scriptTag) putBigEndian(scriptTag.get() + offset, doubleBits(value), 8);
}

// Takes the duration from the caller and recounts filesize from the stored tags, replacing the
// values AddTag keeps; a later AddTag overwrites the duration again.
void FlvWriter::UpdateMetadata(double durationSeconds) {
  if (!scriptTag) return;
  WriteScriptTagHeader();
  SetNumber(kDurationOffset, durationSeconds);
  filesize = GetSize();
  SetNumber(kFilesizeOffset, filesize);
}

void FlvWriter::Clear() {
  tags.clear();
  filesize = 0.0;
  SetNumber(kDurationOffset, 0.0);
  SetNumber(kFilesizeOffset, 0.0);
}

void FlvWriter::AddTag(std::unique_ptr<FlvTag> tag) {
  // Both values are read before the move leaves tag null. Header bytes 00 03 E8 give 1000 ms,
  // stored as a duration of 1.0.
  const uint32_t timestamp = (static_cast<uint32_t>(tag->header[4]) << 16) | (tag->header[5] << 8) | tag->header[6];
  const int32_t n = tag->payloadLength;
  // Appended first: a list that cannot grow leaves the metadata as it was.
  tags.push_back(std::move(tag));
  filesize += n + 12;
  SetNumber(kDurationOffset, timestamp / 1000.0);
  SetNumber(kFilesizeOffset, filesize);
}

int FlvWriter::GetSize() const {
  if (!header) return 0;
  int size = kEmptyStreamSize;
  // The 16 is 11 header bytes, 1 sound header byte and a 4-byte back-pointer; a single 70-byte
  // frame makes 196 + 86 = 282.
  for (const auto& tag : tags) size += tag->payloadLength + 16;
  return size;
}

void FlvWriter::Write(unsigned char* out, int size) const {
  if (!header) return;
  BoundedSink sink(out, size);
  sink.bytes(header.get(), kHeaderSize);
  sink.number(0, 4);
  sink.bytes(scriptTag.get(), kScriptTagSize);
  sink.number(kScriptTagSize, 4);
  for (const auto& tag : tags) {
    sink.bytes(tag->header, sizeof tag->header);
    sink.bytes(&tag->soundHeader, 1);
    sink.bytes(tag->payload.get(), tag->payloadLength);
    // The back-pointer leaves out its own 4 bytes, so a 70-byte frame gives 82.
    sink.number(tag->payloadLength + 12, 4);
  }
}

void FlvWriter::Release() {
  tags.clear();
  tags.shrink_to_fit();
  header.reset();
  scriptTag.reset();
}

}  // namespace varlo
