/*
 * Answers a handful of Win32 system calls with POSIX and Linux ones: environment variables,
 * computer and user name, memory figures and sleeping. Failures travel the Windows way, as a
 * result of 0 or FALSE plus a last-error code. Three of the calls first consult a table of
 * injected failures, so a test can make them fail before they touch the caller's buffer or size.
 */
#include <pwd.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "win32/testing.h"
#include "win32/windows.h"

namespace {
// Per thread, so a failure on one thread cannot overwrite the code that another is about to read.
thread_local DWORD lastError = ERROR_SUCCESS;

// Last-error code of an injected failure per call; 0 while the call works.
std::atomic<DWORD> injectedFailure[3]{};

bool failsByTest(win32test::SystemCall call) {
  // Read once, so the code tested and the code reported agree even when a test changes the entry
  // meanwhile.
  const DWORD code = injectedFailure[static_cast<int>(call)].load();
  if (code == ERROR_SUCCESS) return false;
  SetLastError(code);
  return true;
}

// Copies text with its terminator when it fits.
bool copyOut(const std::string& text, LPSTR buffer, DWORD size) {
  // The terminator counts: "abc" needs a size of 4. With 3 nothing is copied, so the caller never
  // gets a cut text.
  if (buffer == nullptr || size < text.size() + 1) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}
}  // namespace

void win32test::failSystemCall(SystemCall call, DWORD errorCode) {
  injectedFailure[static_cast<int>(call)] = errorCode;
}

void win32test::restoreSystemCall(SystemCall call) { injectedFailure[static_cast<int>(call)] = ERROR_SUCCESS; }

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const std::string text(value);
  // Handled ahead of the copy, so a size query without a buffer also gets 0 here instead of 1.
  if (text.empty()) {
    if (buffer && size > 0) buffer[0] = '\0';
    SetLastError(ERROR_SUCCESS);  // set but empty: 0 without an error
    return 0;
  }
  // Too small a buffer returns the size needed with the terminator, success the length without it:
  // "abc" gives 4 for a size of 3, and 3 for a size of 4.
  if (!copyOut(text, buffer, size)) return static_cast<DWORD>(text.size() + 1);
  return static_cast<DWORD>(text.size());
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (failsByTest(win32test::SystemCall::GetComputerNameA)) return FALSE;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[256] = {0};
  // The last byte is held back and stays zero, so a name cut by gethostname still ends.
  if (gethostname(host, sizeof(host) - 1) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string text(host);
  // The size written back counts the terminator only on failure: for "host" 5 when it does not
  // fit, 4 when it does.
  if (!copyOut(text, buffer, *size)) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  *size = static_cast<DWORD>(text.size());
  return TRUE;
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (failsByTest(win32test::SystemCall::GetUserNameA)) return FALSE;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  char scratch[4096];
  // A user without an entry yields 0 and a null result, hence both tests. The name found lies in
  // scratch.
  if (getpwuid_r(geteuid(), &entry, scratch, sizeof(scratch), &found) != 0 || found == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string text(found->pw_name);
  // Unlike the computer name, the size counts the terminator in both outcomes: "root" gives 5
  // either way.
  if (!copyOut(text, buffer, *size)) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *size = static_cast<DWORD>(text.size() + 1);
  return TRUE;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (failsByTest(win32test::SystemCall::GlobalMemoryStatusEx)) return FALSE;
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo info;
  if (sysinfo(&info) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // sysinfo counts in blocks of mem_unit bytes. Widening before the multiplication keeps large
  // totals from overflowing where the counts are 32 bits wide.
  const DWORDLONG unit = info.mem_unit ? info.mem_unit : 1;
  status->ullTotalPhys = static_cast<DWORDLONG>(info.totalram) * unit;
  status->ullAvailPhys = static_cast<DWORDLONG>(info.freeram) * unit;
  status->ullTotalPageFile = status->ullTotalPhys + static_cast<DWORDLONG>(info.totalswap) * unit;
  status->ullAvailPageFile = status->ullAvailPhys + static_cast<DWORDLONG>(info.freeswap) * unit;
  status->ullTotalVirtual = status->ullTotalPageFile;
  status->ullAvailVirtual = status->ullAvailPageFile;
  status->ullAvailExtendedVirtual = 0;
  // The free share is rounded down, so the load rounds up: 3 of 8 GB free is 300 / 8 = 37, a load
  // of 63. A total of 0 would divide by zero.
  status->dwMemoryLoad =
      status->ullTotalPhys ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys) : 0;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();  // Sleep(0) gives up the rest of the time slice
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
