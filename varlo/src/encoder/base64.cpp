/*
 * Turns bytes into padded base64 text, four characters for each group of up to three bytes.
 */
#include "encoder/base64.h"

namespace varlo {

std::string base64Encode(const unsigned char* bytes, std::size_t count) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= count because count - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= count; i += 3) {
    const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = count - i;
  if (rest > 0) {
    // Absent bytes count as zero bits: the single byte 0x4D gives the indexes 19 and 16, hence
    // "TQ==".
    const unsigned group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace varlo
