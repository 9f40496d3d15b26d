#pragma once
// Test control of the Windows layer: lets a test make a system call fail the
// way it can fail on Windows, so that the callers' failure paths can be run.
#include "win32/windows.h"

namespace win32test {

enum class SystemCall { GetComputerNameA, GetUserNameA, GlobalMemoryStatusEx };

// From now on the call returns FALSE and sets this last-error code.
void failSystemCall(SystemCall call, DWORD errorCode);
// The call works again.
void restoreSystemCall(SystemCall call);

}  // namespace win32test
