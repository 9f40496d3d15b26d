/*
 * Checks Win32 calls for environment variables, names, memory and sleeping, largely against what
 * POSIX functions report on the same machine. Several tests concern buffer sizes, where the calls
 * differ in whether the terminator is counted. Where an error code matters, the last error is
 * usually set to a different value first, so that the code read afterwards must come from the
 * call. The test variable and the injected failure would outlast their test, so each is undone by
 * the test that sets it.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/testing.h"
#include "win32/windows.h"

namespace {

const char* const variable = "VARLO_WIN32_TEST_VARIABLE";

std::string hostName() {
  // Zeroed, with the last byte held back below, so the name is terminated even if gethostname cuts
  // it short.
  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  return host;
}

std::string userName() {
  const passwd* entry = getpwuid(geteuid());
  // A user id without a password entry gives a null pointer, reported here as an empty name.
  return entry ? entry->pw_name : "";
}

TEST(GetEnvironmentVariableA, UnsetAndEmptyBothGiveZero) {
  unsetenv(variable);
  char buffer[16] = "untouched";
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetEnvironmentVariableA(variable, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  setenv(variable, "", 1);
  // A result of 0 cannot tell an empty variable from a missing one, so a wrong code is planted to
  // show that the call itself resets it to ERROR_SUCCESS.
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetEnvironmentVariableA(variable, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // set, only empty
  EXPECT_STREQ(buffer, "");
  unsetenv(variable);
}

TEST(GetEnvironmentVariableA, SizeCountsTheTerminator) {
  setenv(variable, "abcde", 1);
  struct Case {
    DWORD size;
    DWORD expected;
    const char* buffer;
  } cases[] = {
      {0, 6, "xxxxxxx"},  // too small: the size needed, terminator included; nothing written
      {5, 6, "xxxxxxx"},  // one short of the terminator
      {6, 5, "abcde"},    // fits: the length copied
      {7, 5, "abcde"},
  };
  for (const Case& c : cases) {
    // Filled anew for each row, so that a call that writes despite a size that is too small is
    // noticed.
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(GetEnvironmentVariableA(variable, buffer, c.size), c.expected) << "size " << c.size;
    EXPECT_STREQ(buffer, c.buffer) << "size " << c.size;
  }
  EXPECT_EQ(GetEnvironmentVariableA(variable, nullptr, 0), 6u);
  unsetenv(variable);
}

TEST(NameCalls, BufferTooSmallAndSizeOnSuccess) {
  // The two differ: the computer name's size on success leaves out the
  // terminator, the user name's counts it.
  struct Case {
    const char* call;
    BOOL (*get)(LPSTR, LPDWORD);
    std::string expected;
    DWORD tooSmallError;
    DWORD terminatorCounted;
  } cases[] = {
      {"GetComputerNameA", GetComputerNameA, hostName(), ERROR_BUFFER_OVERFLOW, 0},
      {"GetUserNameA", GetUserNameA, userName(), ERROR_INSUFFICIENT_BUFFER, 1},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.expected.empty()) << c.call;
    std::vector<char> buffer(c.expected.size() + 1, 'x');
    // For a name of 4 characters, size 4 fails and comes back as 5. The second call then passes 5
    // and gets back 4 for the computer name, 5 for the user name.
    DWORD size = static_cast<DWORD>(c.expected.size());  // no room for the terminator
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(c.get(buffer.data(), &size)) << c.call;
    EXPECT_EQ(GetLastError(), c.tooSmallError) << c.call;
    EXPECT_EQ(size, c.expected.size() + 1) << c.call;  // the size needed

    size = static_cast<DWORD>(buffer.size());
    EXPECT_TRUE(c.get(buffer.data(), &size)) << c.call;
    EXPECT_EQ(size, c.expected.size() + c.terminatorCounted) << c.call;
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.call;
  }
}

TEST(GlobalMemoryStatusEx, TotalPhysicalMemoryNeedsTheLength) {
  MEMORYSTATUSEX status = {};
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  status.dwLength = sizeof(status);
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  const DWORDLONG pages = static_cast<DWORDLONG>(sysconf(_SC_PHYS_PAGES));
  EXPECT_EQ(status.ullTotalPhys, pages * static_cast<DWORDLONG>(sysconf(_SC_PAGESIZE)));
  // Free memory changes from moment to moment, so only its bounds can be tested, not an exact
  // value.
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}

TEST(SystemCalls, InjectedFailuresReturnFalseWithTheCode) {
  using win32test::SystemCall;
  char buffer[512];
  DWORD size = sizeof(buffer);
  win32test::failSystemCall(SystemCall::GetUserNameA, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetUserNameA(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(GetComputerNameA(buffer, &size));  // the others still work
  win32test::restoreSystemCall(SystemCall::GetUserNameA);
  // The successful GetComputerNameA call has replaced size with the length of its name, which
  // could be too short for the user name.
  size = sizeof(buffer);
  EXPECT_EQ(GetUserNameA(buffer, &size), userName().empty() ? FALSE : TRUE);
}

TEST(Sleep, WaitsAtLeastTheTimeAndZeroYields) {
  // A steady clock is not moved by changes to the system time. Only the lower bound is tested, as
  // the scheduler may wake the thread late.
  const auto begin = std::chrono::steady_clock::now();
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
  Sleep(0);  // gives up the time slice and returns
}

}  // namespace
