#pragma once
// Narrow text of the system's ANSI code page and wide text.
#include <string>

// The text up to its first null character, read in the ANSI code page.
std::wstring ansiToWide(const std::string& text);
// A path as the file-system library narrows it on Windows: through the
// ANSI code page, with "?" for characters the code page lacks.
std::string pathToAnsi(const std::wstring& path);
