/*
 * Checks base64Encode with known text pairs, hand-picked bytes and the output of a cleared
 * FlvWriter. Longer results go back through the test support's decoder, so the comparison is on
 * bytes, not only on text length.
 */
#include <gtest/gtest.h>

#include <string>

#include "encoder/base64.h"
#include "encoder/encoder_support.h"
#include "flv-writer/flv_writer.h"

using varlo::base64Encode;

namespace {
std::string encode(const std::string& text) {
  return base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
}  // namespace

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) EXPECT_EQ(encode(v.first), v.second) << v.first;
}

TEST(Base64, LastTwoCharactersOfTheStandardAlphabet) {
  // In groups of six bits these bytes are 62, 63, 62, 63, the values written as + and /.
  const unsigned char bytes[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64Encode(bytes, 3), "+/+/");
}

TEST(Base64, EveryByteValueRoundTripsWithoutLineBreaks) {
  std::vector<unsigned char> bytes(1000);
  // 7 is odd, so 256 consecutive indexes give every byte value once. The 1000 bytes make 334
  // groups of three, the last one padded: 334 * 4 = 1336.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  const std::string text = base64Encode(bytes.data(), bytes.size());
  EXPECT_EQ(text.size(), 1336u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(testsupport::base64Decode(text), bytes);
}

TEST(Base64, EmptyFlvStreamIs264Characters) {
  varlo::FlvWriter writer;
  writer.Clear();
  std::vector<unsigned char> bytes(writer.GetSize());
  writer.Write(bytes.data(), static_cast<int>(bytes.size()));
  const std::string text = base64Encode(bytes.data(), bytes.size());
  EXPECT_EQ(text.size(), 264u);
  EXPECT_EQ(text.substr(0, 16), "RkxWAQQAAAAJAAAA");
  EXPECT_EQ(testsupport::base64Decode(text), testsupport::emptyStream(0.0, 0.0));
}
