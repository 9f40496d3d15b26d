/*
 * Checks both conversions between code-page bytes and wide text, and the choice of the ANSI code
 * page that CP_ACP stands for. The helpers widen and narrow call each conversion twice, first for
 * the size and then for the text, so the two answers are also tested against each other. The
 * chosen ANSI code page outlives a test, so the fixture puts it back afterwards. The last test
 * stands outside the fixture and compares the code page in force with the one the environment
 * announces.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "win32/emulation.h"
#include "win32/windows.h"

namespace {

// The whole text through MultiByteToWideChar, asking for the size first.
std::wstring widen(UINT codePage, const std::string& text, DWORD flags = 0) {
  // The length is passed explicitly, so embedded nulls are converted and no terminator is counted:
  // "a\0b" with length 3 gives 3.
  const int size = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Empty text ends here too, because a length of 0 is refused just like a real failure.
  if (size == 0) return L"(failed)";
  std::vector<wchar_t> buffer(size);
  EXPECT_EQ(MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), buffer.data(), size),
            size);
  return std::wstring(buffer.data(), size);
}

std::string narrow(UINT codePage, const std::wstring& text, BOOL* usedDefault = nullptr,
                   const char* defaultChar = nullptr) {
  // For CP_UTF8 both defaultChar and usedDefault must stay null, as the default arguments leave
  // them, or the call is refused.
  const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       defaultChar, usedDefault);
  if (size == 0) return "(failed)";
  std::string buffer(size, '\0');
  EXPECT_EQ(WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &buffer[0], size,
                                defaultChar, usedDefault),
            size);
  return buffer;
}

class CodePage : public ::testing::Test {
 protected:
  // Without this, a test that chose 936 would change what CP_ACP means in the next one.
  void TearDown() override { win32::setAnsiCodePage(0); }
};

TEST_F(CodePage, TheAnsiCodePageIs1252UnlessChosen) {
  EXPECT_EQ(GetACP(), 1252u);
  win32::setAnsiCodePage(936);
  EXPECT_EQ(GetACP(), 936u);
  win32::setAnsiCodePage(0);
  EXPECT_EQ(GetACP(), 1252u);
}

TEST_F(CodePage, TextOfEachCodePage) {
  struct Case {
    UINT ansi;
    UINT codePage;
    std::string text;
    std::wstring wide;
  };
  // Each row is converted in both directions, so only text that survives the round trip exactly
  // belongs here. The rows whose codePage is a number differ from their ANSI page on purpose: they
  // show that the ANSI choice matters only for CP_ACP.
  const Case cases[] = {
      {1252, CP_ACP, "plain", L"plain"},
      {1252, CP_ACP, "caf\xE9 \x80 \x9F", L"caf\u00E9 \u20AC \u0178"},
      // The five bytes 1252 leaves undefined give the control characters of their number.
      {1252, CP_ACP, "\x81\x8D\x8F\x90\x9D", L"\u0081\u008D\u008F\u0090\u009D"},
      {936, CP_ACP, "\xC4\xE3\xBA\xC3 ok", L"\u4F60\u597D ok"},
      {936, 1252, "\xE9", L"\u00E9"},
      {1252, 936, "\xC4\xE3", L"\u4F60"},
      {1252, CP_UTF8, "\xC3\xA9\xE5\xAE\xB6", L"\u00E9\u5BB6"},
      {1252, CP_ACP, std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    win32::setAnsiCodePage(c.ansi);
    EXPECT_EQ(widen(c.codePage, c.text), c.wide) << c.ansi << "/" << c.codePage << ": " << c.text;
    EXPECT_EQ(narrow(c.codePage, c.wide), c.text) << c.ansi << "/" << c.codePage << ": " << c.text;
  }
}

TEST_F(CodePage, BytesThatDoNotConvert) {
  // A lead byte without its trail, a UTF-8 sequence cut off.
  EXPECT_EQ(widen(936, "a\xC4"), L"a\uFFFD");
  // E5 opens a three-byte sequence of which two bytes are present, and each of those gives its own
  // U+FFFD instead of one for the whole sequence.
  EXPECT_EQ(widen(CP_UTF8, "\xE5\xAE"), L"\uFFFD\uFFFD");
  EXPECT_EQ(widen(CP_UTF8, "x\xFFy"), L"x\uFFFDy");
  SetLastError(ERROR_SUCCESS);
  // The text that was repaired above is now refused as a whole, even though this call only asks
  // for the size.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "x\xFFy", 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(CodePage, CharactersTheCodePageLacksBecomeTheDefaultCharacter) {
  BOOL used = FALSE;
  // 1252 has U+00E9 as the byte E9 but lacks U+5BB6, so one missing character is enough to set the
  // flag.
  EXPECT_EQ(narrow(1252, L"\u00E9\u5BB6!", &used), "\xE9?!");
  EXPECT_TRUE(used);
  // The flag is still TRUE from the call above, so this shows that a conversion without losses
  // writes FALSE instead of leaving it alone.
  EXPECT_EQ(narrow(1252, L"plain", &used), "plain");
  EXPECT_FALSE(used);
  EXPECT_EQ(narrow(1252, L"\u5BB6", nullptr, "#"), "#");
  // UTF-8 takes neither a default character nor its report.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 0, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CodePage, TerminatedInputAndBufferSizes) {
  wchar_t buffer[8];
  // -1: the terminator is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buffer, 8), 4);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  // A terminated empty string is valid input because its terminator counts as 1, unlike an
  // explicit length of 0.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", -1, buffer, 8), 1);
  EXPECT_EQ(buffer[0], L'\0');
  SetLastError(ERROR_SUCCESS);
  // "abc" needs 4 places with its terminator, so room for 3 gives 0 and not a shortened count.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buffer, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  char bytes[8];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abc", -1, bytes, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(bytes, "abc");
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abc", -1, bytes, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(CodePage, BadParameters) {
  wchar_t buffer[4];
  struct Case {
    const char* what;
    // Stored rather than run while the table is built, so that each call happens in the loop,
    // right after the last error is cleared.
    std::function<int()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"no input", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, -1, buffer, 4); }, ERROR_INVALID_PARAMETER},
      {"empty input", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 0, buffer, 4); }, ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", -2, buffer, 4); },
       ERROR_INVALID_PARAMETER},
      {"no output with a size", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(4242, 0, "a", 1, buffer, 4); }, ERROR_INVALID_PARAMETER},
      {"unknown flag", [&] { return MultiByteToWideChar(CP_ACP, 0x100, "a", 1, buffer, 4); }, ERROR_INVALID_FLAGS},
      {"wide: no input", [&] { return WideCharToMultiByte(CP_ACP, 0, nullptr, -1, nullptr, 0, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"wide: unknown code page", [&] { return WideCharToMultiByte(4242, 0, L"a", 1, nullptr, 0, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"wide: a flag", [&] { return WideCharToMultiByte(CP_ACP, 0x400, L"a", 1, nullptr, 0, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

// Run by ctest also with the setting at 936 and at a value that names no
// code page (which leaves 1252).
TEST(AnsiCodePageSetting, ChoosesTheCodePage) {
  const char* setting = std::getenv("VARLO_ANSI_CODEPAGE");
  const char* expected = std::getenv("EXPECTED_ANSI_CODEPAGE");
  // The setting appears only in the failure message. A run whose setting chooses a page other than
  // 1252 must therefore also give EXPECTED_ANSI_CODEPAGE, as a number, since std::stoul throws on
  // other text.
  EXPECT_EQ(GetACP(), expected ? std::stoul(expected) : 1252u) << (setting ? setting : "(no setting)");
  if (GetACP() == 936) {
    EXPECT_EQ(widen(CP_ACP, "\xC4\xE3"), L"\u4F60");
  }
}

}  // namespace
