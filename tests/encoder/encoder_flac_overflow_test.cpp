// A FLAC copy larger than the encoder's buffer stays a clean prefix.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoder/encoder_impl.h"
#include "encoder/encoder_support.h"

using namespace varlo;
using namespace testsupport;

TEST(EncoderFlacCopy, OnceAWriteIsDroppedTheRestOfTheRunIsToo) {
  // 75 s of loud noise (large FLAC frames) fill the buffer; 10 s of silence
  // after it give small frames that would still fit behind the dropped one.
  std::vector<short> recorded(85 * 16000, 0);
  // A fixed seed makes the noise the same on each run. The state wraps at 32 bits, and its upper
  // half modulo 40001, less 20000, stays within -20000 to 20000.
  uint32_t state = 12345;
  for (size_t i = 0; i < 75 * 16000; ++i) {
    state = state * 1664525u + 1013904223u;
    recorded[i] = static_cast<short>(static_cast<int>(state >> 16) % 40001 - 20000);
  }
  // The encoder's copy holds the normalised samples, so the reference is made from those. Keeping
  // each write apart shows where the copy may be cut.
  const auto expected = normalised(recorded);
  std::vector<std::vector<unsigned char>> writes;
  flacEncode(expected, [&writes](const unsigned char* bytes, size_t count) { writes.emplace_back(bytes, bytes + count); });

  std::vector<unsigned char> prefix;
  size_t firstDropped = writes.size();
  for (size_t w = 0; w < writes.size(); ++w) {
    // A write that does not fit is left out whole, so the prefix ends at a write boundary and can
    // still be decoded.
    if (prefix.size() + writes[w].size() > static_cast<size_t>(EncoderImpl::kFlacBufferSize)) {
      firstDropped = w;
      break;
    }
    prefix.insert(prefix.end(), writes[w].begin(), writes[w].end());
  }
  ASSERT_LT(firstDropped, writes.size()) << "the copy must outgrow the buffer";
  bool laterOneFits = false;
  for (size_t w = firstDropped + 1; w < writes.size(); ++w)
    laterOneFits |= prefix.size() + writes[w].size() <= static_cast<size_t>(EncoderImpl::kFlacBufferSize);
  // Without a later write that fits, an encoder that resumed after the gap would pass unnoticed.
  ASSERT_TRUE(laterOneFits) << "a later, smaller write must fit behind the dropped one";

  auto encoder = createEncoder(320);
  encoder->Start();
  for (size_t i = 0; i < recorded.size(); i += 800) encoder->Push(&recorded[i]);
  encoder->WaitEmpty();
  encoder->Stop();
  int duration = 0;
  encoder->GetResult(&duration);
  // The dropped FLAC data takes nothing from the Speex recording: all 85 s count.
  EXPECT_EQ(duration, 85000);

  int count = 0;
  const unsigned char* data = encoder->GetFlacData(&count);
  ASSERT_EQ(static_cast<size_t>(count), prefix.size());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), data));

  std::vector<short> decoded;
  ASSERT_TRUE(decodeFlac(data, count, &decoded));
  ASSERT_LT(decoded.size(), expected.size());
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), expected.begin()));
}
