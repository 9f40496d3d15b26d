// Text conversion between the code pages of the emulated Windows and wide
// text, through iconv. The ANSI code page is 1252 unless the setting
// VARLO_ANSI_CODEPAGE or a test chooses another.
#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/emulation.h"
#include "win32/windows.h"

namespace {

std::string iconvName(UINT codePage) {
  if (codePage == CP_UTF8) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

bool knownCodePage(UINT codePage) {
  iconv_t cd = iconv_open("WCHAR_T", iconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Read once: other threads may convert while a test changes the
// environment.
UINT settingCodePage() {
  static const UINT codePage = [] {
    const char* value = std::getenv("VARLO_ANSI_CODEPAGE");
    if (value == nullptr || *value == '\0') return UINT(1252);
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    if (*end != '\0' || n == 0 || n > 65535 || !knownCodePage(static_cast<UINT>(n))) return UINT(1252);
    return static_cast<UINT>(n);
  }();
  return codePage;
}

std::atomic<UINT> chosenCodePage{0};

// CP_ACP and the code pages iconv knows; 0 for any other.
UINT resolve(UINT codePage) {
  if (codePage == CP_ACP) return GetACP();
  return knownCodePage(codePage) ? codePage : 0;
}

// Byte values that code page 1252 leaves undefined; Windows maps them to
// the control characters of the same number and back.
bool cp1252Hole(unsigned char c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; stops at a sequence it cannot convert (or
  // one cut off at the end) with *in pointing at it. False there.
  bool run(const char** in, size_t* inLeft, std::string& out) {
    char buffer[4096];
    while (*inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t r = iconv(m_cd, const_cast<char**>(in), inLeft, &outPtr, &outLeft);
      out.append(buffer, outPtr);
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t m_cd;
};

void appendWide(std::string& out, wchar_t c) { out.append(reinterpret_cast<const char*>(&c), sizeof c); }

}  // namespace

void win32::setAnsiCodePage(UINT codePage) { chosenCodePage = codePage; }

UINT GetACP() {
  const UINT chosen = chosenCodePage.load();
  return chosen != 0 ? chosen : settingCodePage();
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength) {
  if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
      (wide == nullptr && wideLength != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const UINT page = resolve(codePage);
  if (page == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1: the text and its terminator.
  size_t inLeft = multiByteLength == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
  const char* in = multiByte;
  Converter converter("WCHAR_T", iconvName(page).c_str());
  if (!converter.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  while (!converter.run(&in, &inLeft, out)) {
    const unsigned char c = static_cast<unsigned char>(*in);
    if (page == 1252 && cp1252Hole(c)) {
      appendWide(out, static_cast<wchar_t>(c));
    } else if (flags & MB_ERR_INVALID_CHARS) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    } else {
      appendWide(out, 0xFFFD);
    }
    ++in;
    --inLeft;
  }
  const size_t count = out.size() / sizeof(wchar_t);
  if (count > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (wideLength == 0) return static_cast<int>(count);
  if (count > static_cast<size_t>(wideLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(wide, out.data(), out.size());
  return static_cast<int>(count);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (wide == nullptr || wideLength == 0 || wideLength < -1 || multiByteLength < 0 ||
      (multiByte == nullptr && multiByteLength != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const UINT page = resolve(codePage);
  // UTF-8 has no default character.
  if (page == 0 || (page == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t units = wideLength == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideLength);
  size_t inLeft = units * sizeof(WCHAR);
  const char* in = reinterpret_cast<const char*>(wide);
  Converter converter(iconvName(page).c_str(), "WCHAR_T");
  if (!converter.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  std::string out;
  while (!converter.run(&in, &inLeft, out)) {
    wchar_t c = 0;
    if (inLeft >= sizeof(WCHAR)) std::memcpy(&c, in, sizeof c);
    if (page == 1252 && c >= 0 && c < 0x100 && cp1252Hole(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<char>(c));
    } else if (page == CP_UTF8) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(defaultChar ? defaultChar[0] : '?');
      if (usedDefaultChar) *usedDefaultChar = TRUE;
    }
    const size_t skip = inLeft < sizeof(WCHAR) ? inLeft : sizeof(WCHAR);
    in += skip;
    inLeft -= skip;
  }
  if (out.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (multiByteLength == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(multiByteLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(multiByte, out.data(), out.size());
  return static_cast<int>(out.size());
}
