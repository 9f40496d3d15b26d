/*
 * Converts between ANSI and wide text through the Win32 code-page calls, with an empty string as
 * the answer to a failed conversion. Passing -1 as the length converts the terminator too, and the
 * returned string is built up to it.
 */
#include "ansi_text.h"

#include <vector>

#include "win32/windows.h"

std::wstring ansiToWide(const std::string& text) {
  const std::string terminated(text.c_str());
  // No code page makes more wide characters than bytes: length + 1 always has room.
  std::vector<wchar_t> buffer(terminated.size() + 1);
  if (MultiByteToWideChar(CP_ACP, 0, terminated.c_str(), -1, buffer.data(), static_cast<int>(buffer.size())) == 0)
    return std::wstring();
  return std::wstring(buffer.data());
}

std::string pathToAnsi(const std::wstring& path) {
  if (path.empty()) return std::string();
  // Without a buffer the call only measures, terminator included.
  const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size == 0) return std::string();
  std::vector<char> buffer(size);
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, buffer.data(), size, nullptr, nullptr);
  return std::string(buffer.data());
}
