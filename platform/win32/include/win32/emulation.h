#pragma once
// Settings of the emulated Windows that tests may change. They are
// process-wide; a test that changes one puts it back when it ends.
#include "win32/windows.h"

namespace win32 {

// The version VerifyVersionInfoA compares against: 6.1 unless a test chooses another.
void setWindowsVersion(DWORD major, DWORD minor, WORD servicePackMajor = 0, WORD servicePackMinor = 0);
void resetWindowsVersion();

// Whether GetProcAddress finds the two version functions in "kernel32.dll"
// (both do unless a test hides them).
void setVersionFunctionsExported(bool verSetConditionMask, bool verifyVersionInfo);

// The ANSI code page (CP_ACP, GetACP): the setting VARLO_ANSI_CODEPAGE's,
// else 1252, unless a test chooses another; 0 gives the default back.
void setAnsiCodePage(UINT codePage);

}  // namespace win32
