/*
 * Turns base64 text back into bytes, splits an FLV stream into its tags, and converts between FLAC
 * and samples, so that tests can compare what they get with values computed apart. An FLV result
 * goes through base64Decode into parseFlv, which rebuilds the expected head with emptyStream and
 * then walks the tags; FLAC goes through decodeFlac and is compared with normalised. The functions
 * share no state between calls. Malformed FLV shows as ok == false, malformed FLAC as a false
 * result.
 */
#pragma once
// Readers for what the encoder produces: base64, FLV and FLAC, written from
// the formats rather than from the encoder's code.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Each character adds six bits, and a byte leaves as soon as eight are waiting. In "TWFu", T=19
// and W=22 make 1238 with 12 bits waiting; 1238 >> 4 is 77, the byte 'M', and 4 bits stay. Any
// character outside the alphabet ends the decoding, a line break included, and leftover bits short
// of a byte are dropped.
inline std::vector<unsigned char> base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<unsigned char> bytes;
  unsigned group = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;  // padding
    // Used bits fall off the top of the unsigned group; at most 12 are pending here, so none still
    // needed is lost.
    group = (group << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((group >> bits) & 0xFF));
    }
  }
  return bytes;
}

// The result holds at most 4 bytes, and the caller makes sure that n bytes exist. 00 00 A8 gives
// 168.
inline uint32_t bigEndian(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Shifts make the result independent of the host's byte order; memcpy then reinterprets the bits
// without breaking the aliasing rules.
inline double bigEndianDouble(const unsigned char* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The 196 bytes of a stream without audio tags, row by row from the layout.
inline std::vector<unsigned char> emptyStream(double duration, double filesize) {
  std::vector<unsigned char> s;
  // Appends the low n bytes of v, highest first: num(168, 3) appends 00 00 A8.
  auto num = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto str = [&](const char* t) { s.insert(s.end(), t, t + std::strlen(t)); };
  auto dbl = [&](double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    num(bits, 8);
  };
  str("FLV");
  num(1, 1);
  num(0x04, 1);
  num(9, 4);
  num(0, 4);
  num(18, 1);
  // Body length, from the 0x02 below through the end marker. Changing a key or value type also
  // changes the 179 at the end and the offsets in parseFlv.
  num(168, 3);
  num(0, 3);
  num(0, 1);
  num(0, 3);
  num(0x02, 1);
  num(10, 2);
  str("onMetaData");
  num(0x08, 1);
  num(7, 4);
  num(8, 2);
  str("duration");
  num(0, 1);
  dbl(duration);
  num(13, 2);
  str("audiodatarate");
  num(0, 1);
  dbl(0.0);
  num(15, 2);
  str("audiosamplerate");
  num(0, 1);
  num(0x40CF400000000000ull, 8);
  num(15, 2);
  str("audiosamplesize");
  num(0, 1);
  num(0x4030000000000000ull, 8);
  num(6, 2);
  str("stereo");
  num(0x01, 1);
  num(0, 1);
  num(12, 2);
  str("audiocodecid");
  num(0, 1);
  num(0x4026000000000000ull, 8);
  num(8, 2);
  str("filesize");
  num(0, 1);
  dbl(filesize);
  num(9, 3);
  // The tag's 11 header bytes plus its 168 body bytes.
  num(179, 4);
  return s;
}

// The fields as stored. dataSize counts the sound header byte, so it is payload.size() + 1;
// parseFlv does not check previousTagSize, so a test that cares must.
struct AudioTag {
  uint32_t dataSize;
  uint32_t timestamp;
  unsigned char extension;
  uint32_t streamId;
  unsigned char soundHeader;
  std::vector<unsigned char> payload;
  uint32_t previousTagSize;
};

// Check ok first: a stream that fails part way keeps the tags read so far, and one under 196 bytes
// keeps the -1 values.
struct ParsedFlv {
  bool ok = false;
  double duration = -1;
  double filesize = -1;
  std::vector<AudioTag> tags;
};

// Reads the metadata values and every audio tag; ok only when the bytes
// before the tags are those of the layout and every tag is whole.
inline ParsedFlv parseFlv(const std::vector<unsigned char>& s) {
  ParsedFlv flv;
  if (s.size() < 196) return flv;
  // 53 is 13 bytes of file header and first size, 11 of tag header, 13 for the name, 5 to open the
  // array and 11 for the key and type.
  flv.duration = bigEndianDouble(&s[53]);
  flv.filesize = bigEndianDouble(&s[181]);
  const std::vector<unsigned char> head(s.begin(), s.begin() + 196);
  // Both values come from s itself, so any duration and filesize pass but no other difference
  // does.
  if (head != emptyStream(flv.duration, flv.filesize)) return flv;
  size_t at = 196;
  while (at < s.size()) {
    // The smallest tag is 16 bytes: 11 of header, the sound header and the 4-byte size that
    // follows.
    if (s.size() - at < 16 || s[at] != 8) return flv;
    AudioTag tag;
    tag.dataSize = bigEndian(&s[at + 1], 3);
    tag.timestamp = bigEndian(&s[at + 4], 3);
    tag.extension = s[at + 7];
    tag.streamId = bigEndian(&s[at + 8], 3);
    tag.soundHeader = s[at + 11];
    const size_t n = tag.dataSize - 1;
    // A dataSize of 0 makes n wrap round, so it is tested before n is used.
    if (tag.dataSize == 0 || s.size() - at < n + 16) return flv;
    tag.payload.assign(s.begin() + at + 12, s.begin() + at + 12 + n);
    tag.previousTagSize = bigEndian(&s[at + 12 + n], 4);
    flv.tags.push_back(tag);
    at += n + 16;
  }
  flv.ok = true;
  return flv;
}

// The encoder's per-frame normalisation, from its rule: gain 32000 / peak
// (-32768 counting as 32768) in single precision, at most 2, truncated.
inline std::vector<short> normalised(const std::vector<short>& samples, size_t frame = 320) {
  std::vector<short> out;
  // Samples after the last whole frame are left out, as the tests expect of the encoder.
  for (size_t start = 0; start + frame <= samples.size(); start += frame) {
    int peak = 0;
    for (size_t i = start; i < start + frame; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    // Peaks up to 16000 get the full 2: 200 would give 160 and is capped. 32000 gives 1.
    const float gain = peak == 0 ? 2.0f : std::min(2.0f, 32000.0f / peak);
    for (size_t i = start; i < start + frame; ++i)
      out.push_back(static_cast<short>(std::trunc(gain * static_cast<float>(samples[i]))));
  }
  return out;
}

// Decodes a FLAC stream held in memory; false when the decoder reports an error.
inline bool decodeFlac(const unsigned char* data, size_t size, std::vector<short>* samples) {
  // C callbacks cannot capture, so the lambdas reach their state through the client pointer, which
  // is this struct.
  struct Source {
    const unsigned char* data;
    size_t size;
    size_t at;
    std::vector<short>* out;
    bool failed;
  } source{data, size, 0, samples, false};
  auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
    auto* src = static_cast<Source*>(client);
    const size_t n = std::min(*bytes, src->size - src->at);
    std::memcpy(buffer, src->data + src->at, n);
    src->at += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                  void* client) {
    auto* src = static_cast<Source*>(client);
    for (unsigned i = 0; i < frame->header.blocksize; ++i) src->out->push_back(static_cast<short>(buffer[0][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    static_cast<Source*>(client)->failed = true;
  };
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (!decoder) return false;
  samples->clear();
  bool ok = FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr,
                                             error, &source) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_decoder_process_until_end_of_stream(decoder);
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  // The library can resynchronise after an error and still reach the end, so its return value
  // alone would not reveal a damaged stream.
  return ok && !source.failed;
}

// A FLAC encoding with the encoder's settings (level 5, mono, 16 bits,
// 16000 Hz), fed 320 samples at a time; every write the library makes goes to onWrite.
inline void flacEncode(const std::vector<short>& samples,
                       const std::function<void(const unsigned char*, size_t)>& onWrite) {
  using OnWrite = std::function<void(const unsigned char*, size_t)>;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  FLAC__stream_encoder_set_channels(encoder, 1);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, 16000);
  auto write = [](const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t count, uint32_t, uint32_t,
                  void* client) {
    (*static_cast<const OnWrite*>(client))(bytes, count);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  // The client parameter is not const, hence the cast; the callback restores the const. Without a
  // seek callback the library cannot go back to rewrite the header, so the writes are one plain
  // sequence.
  FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, nullptr, const_cast<OnWrite*>(&onWrite));
  std::vector<FLAC__int32> frame(320);
  for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
    std::copy(samples.begin() + at, samples.begin() + at + 320, frame.begin());
    const FLAC__int32* channels[] = {frame.data()};
    FLAC__stream_encoder_process(encoder, channels, 320);
  }
  // Flushes the samples the library still holds, so onWrite is called from here too.
  FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
}

}  // namespace testsupport
