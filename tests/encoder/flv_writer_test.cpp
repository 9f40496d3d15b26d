/*
 * Checks the bytes that FlvWriter lays out: the head, each tag's sizes and timestamp, and the
 * metadata kept up to date as tags are added. Tags are filled, handed to the writer, written to a
 * buffer of GetSize bytes and read back with parseFlv or compared with emptyStream. Most cases
 * call Clear before adding tags, which starts the filesize count from 0.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "encoder/encoder_support.h"
#include "flv-writer/flv_writer.h"

using namespace varlo;
using testsupport::emptyStream;
using testsupport::parseFlv;

namespace {

// Sizes the buffer from GetSize, so a size that disagrees with Write shows up as a wrong tail or a
// failed parse.
std::vector<unsigned char> written(const FlvWriter& writer) {
  std::vector<unsigned char> bytes(writer.GetSize());
  writer.Write(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// The writer takes ownership of the returned tag. An empty payload may pass a null pointer, and
// Fill must accept it.
std::unique_ptr<FlvTag> tag(const std::vector<unsigned char>& payload, uint32_t timestampMs) {
  std::unique_ptr<FlvTag> t(new FlvTag());
  EXPECT_TRUE(t->Fill(static_cast<int32_t>(payload.size()), timestampMs, payload.data()));
  return t;
}

}  // namespace

// Updating a new writer sets filesize to the whole 196 bytes, whereas Clear sets it to 0, as the
// next test shows.
TEST(FlvWriter, NewWriterCarriesFilesizeOfEmptyStream) {
  FlvWriter writer;
  writer.UpdateMetadata(0.0);
  EXPECT_EQ(writer.GetSize(), 196);
  EXPECT_EQ(written(writer), emptyStream(0.0, 196.0));
}

TEST(FlvWriter, ClearedWriterIsTheEmptyStreamOfTheLayout) {
  FlvWriter writer;
  writer.UpdateMetadata(0.0);
  writer.AddTag(tag({1, 2, 3}, 0));
  writer.Clear();
  EXPECT_EQ(writer.GetSize(), 196);
  EXPECT_EQ(written(writer), emptyStream(0.0, 0.0));
}

// A tag adds 16 bytes to its payload, so the stream is 196 + 16 + n. With n = 320 that is 532
// bytes, a dataSize of 321, and 332 for both previousTagSize and filesize.
TEST(FlvWriter, OneTagOfNBytes) {
  for (int n : {0, 1, 32, 320}) {
    SCOPED_TRACE(n);
    FlvWriter writer;
    writer.UpdateMetadata(0.0);
    writer.Clear();
    std::vector<unsigned char> payload(n);
    std::iota(payload.begin(), payload.end(), 7);
    writer.AddTag(tag(payload, 0));
    ASSERT_EQ(writer.GetSize(), 212 + n);
    const auto bytes = written(writer);
    const auto flv = parseFlv(bytes);
    ASSERT_TRUE(flv.ok);
    EXPECT_EQ(flv.duration, 0.0);
    EXPECT_EQ(flv.filesize, n + 12.0);
    ASSERT_EQ(flv.tags.size(), 1u);
    EXPECT_EQ(flv.tags[0].dataSize, n + 1u);
    EXPECT_EQ(flv.tags[0].previousTagSize, n + 12u);
    EXPECT_EQ(flv.tags[0].soundHeader, 0xB2);
    EXPECT_EQ(flv.tags[0].streamId, 0u);
    EXPECT_EQ(flv.tags[0].payload, payload);
  }
}

TEST(FlvWriter, TagsKeepTheirOrderTimestampsAndMetadata) {
  FlvWriter writer;
  writer.UpdateMetadata(0.0);
  writer.Clear();
  int expectedSize = 196;
  double expectedFilesize = 0;
  for (int k = 0; k < 50; ++k) {
    // Lengths vary from 30 to 36 and each payload is filled with its own index, so swapped tags or
    // wrong offsets would show.
    std::vector<unsigned char> payload(k % 7 + 30, static_cast<unsigned char>(k));
    writer.AddTag(tag(payload, 20 * k));
    expectedSize += static_cast<int>(payload.size()) + 16;
    expectedFilesize += payload.size() + 12;
  }
  EXPECT_EQ(writer.GetSize(), expectedSize);
  const auto flv = parseFlv(written(writer));
  ASSERT_TRUE(flv.ok);
  ASSERT_EQ(flv.tags.size(), 50u);
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(flv.tags[k].timestamp, 20u * k);
    EXPECT_EQ(flv.tags[k].payload[0], k);
  }
  // The last tag starts at 49 x 20 = 980 ms, and the metadata gives that start in seconds.
  EXPECT_DOUBLE_EQ(flv.duration, 0.98);
  EXPECT_EQ(flv.filesize, expectedFilesize);
}

// 16777215 is the largest 24-bit value and is kept; 16777216 wraps to 0 and 16777236 to 20. The
// extension byte stays 0, so the lost high bits appear nowhere.
TEST(FlvTag, TimestampKeepsItsLow24BitsAndNoExtension) {
  const std::vector<unsigned char> payload{9};
  for (uint32_t ms : {16777215u, 16777216u, 16777236u}) {
    SCOPED_TRACE(ms);
    FlvWriter writer;
    writer.Clear();
    writer.AddTag(tag(payload, ms));
    const auto flv = parseFlv(written(writer));
    ASSERT_TRUE(flv.ok);
    EXPECT_EQ(flv.tags[0].timestamp, ms & 0xFFFFFF);
    EXPECT_EQ(flv.tags[0].extension, 0);
  }
}

TEST(FlvTag, NewTagIsZeroWithSpeexSoundHeader) {
  FlvTag t;
  for (unsigned char b : t.header) EXPECT_EQ(b, 0);
  EXPECT_EQ(t.soundHeader, 0xB2);
  EXPECT_EQ(t.payloadLength, 0);
}

TEST(FlvWriter, ShortBufferGetsOnlyThePrefix) {
  FlvWriter writer;
  writer.Clear();
  writer.AddTag(tag({1, 2, 3, 4}, 0));
  const auto whole = written(writer);
  // The whole stream is 196 + 16 + 4 = 216 bytes. The sizes stop before the first byte, inside the
  // file header, right after the head, inside the tag header and one byte short of the end.
  for (int size : {0, 5, 196, 200, 215}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> out(whole.size() + 8, 0xEE);
    writer.Write(out.data(), size);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + size, out.begin()));
    // The buffer is 8 bytes longer than the stream and filled with 0xEE, so a write past size is
    // seen.
    EXPECT_TRUE(std::all_of(out.begin() + size, out.end(), [](unsigned char b) { return b == 0xEE; }));
  }
}

// Release differs from Clear: the head goes too, so the size is 0 rather than 196 and Write leaves
// the buffer as it was.
TEST(FlvWriter, ReleasedWriterWritesNothing) {
  FlvWriter writer;
  writer.AddTag(tag({1}, 0));
  writer.Release();
  EXPECT_EQ(writer.GetSize(), 0);
  unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  writer.Write(out, sizeof out);
  EXPECT_EQ(out[0], 0xEE);
}
