// kernel32's module look-up and the version check against the emulated Windows version.
#include <atomic>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "win32/emulation.h"
#include "win32/windows.h"

// Completes the handle's type so that one object of it can exist below.
struct HINSTANCE__ {
  int unused;
};

namespace {
// Only the address counts: GetModuleHandleA hands it out and GetProcAddress compares with it.
HINSTANCE__ kernel32Module{0};

// Guards the four numbers as one, so a check never mixes parts of two settings.
std::mutex versionMutex;
struct Version {
  DWORD major = 6;
  DWORD minor = 1;
  WORD servicePackMajor = 0;
  WORD servicePackMinor = 0;
};
Version version;

// Consulted at look-up only: a pointer fetched earlier keeps working after its switch goes off.
std::atomic<bool> exportConditionMask{true};
std::atomic<bool> exportVerifyVersion{true};

// Each type bit owns three bits of the condition mask, at the bit's position.
int typeSlot(DWORD typeBit) {
  // Counts the shifts that bring the bit down to 1: 0x20 gives slot 5, whose condition lies at
  // bits 15 to 17. The bound of 8 ends the loop for 0, which never becomes 1.
  int slot = 0;
  while (slot < 8 && (typeBit >> slot) != 1) ++slot;
  return slot;
}

BYTE conditionOf(DWORDLONG mask, DWORD typeBit) { return static_cast<BYTE>((mask >> (typeSlot(typeBit) * 3)) & 7); }

bool holds(BYTE condition, int comparison) {
  switch (condition) {
    case VER_EQUAL: return comparison == 0;
    case VER_GREATER: return comparison > 0;
    case VER_GREATER_EQUAL: return comparison >= 0;
    case VER_LESS: return comparison < 0;
    case VER_LESS_EQUAL: return comparison <= 0;
    // Also reached by 0, the value of a type for which no condition was set.
    default: return false;
  }
}

int compare(DWORD have, DWORD want) { return have < want ? -1 : (have > want ? 1 : 0); }

ULONGLONG verSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
  for (DWORD bit = 1; bit <= VER_SERVICEPACKMAJOR; bit <<= 1) {
    if (!(typeMask & bit)) continue;
    const int shift = typeSlot(bit) * 3;
    // The old condition is cleared first. Merely adding VER_GREATER (2) to VER_EQUAL (1) would
    // read as 3, which is VER_GREATER_EQUAL.
    mask = (mask & ~(ULONGLONG(7) << shift)) | (ULONGLONG(condition & 7) << shift);
  }
  return mask;
}

BOOL verifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask, DWORDLONG conditionMask) {
  if (info == nullptr || typeMask == 0 || conditionMask == 0) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  // Works on a copy, so the lock is not held while comparing.
  Version have;
  {
    std::lock_guard<std::mutex> lock(versionMutex);
    have = version;
  }
  // Major, minor and service-pack numbers compare as one hierarchy, under the
  // condition of the first of them that is tested, as Windows does.
  const DWORD hierarchy[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};
  const DWORD haveParts[] = {have.major, have.minor, have.servicePackMajor, have.servicePackMinor};
  const DWORD wantParts[] = {info->dwMajorVersion, info->dwMinorVersion, info->wServicePackMajor,
                             info->wServicePackMinor};
  int comparison = 0;
  BYTE condition = 0;
  // The first part that differs decides. Emulated 6.1 against a wanted 6.0 with service pack 1:
  // major ties, minor gives 1, and the service pack can no longer change it, so VER_GREATER_EQUAL
  // holds.
  for (int i = 0; i < 4; ++i) {
    if (!(typeMask & hierarchy[i])) continue;
    if (condition == 0) condition = conditionOf(conditionMask, hierarchy[i]);
    if (comparison == 0) comparison = compare(haveParts[i], wantParts[i]);
  }
  // With no part of the hierarchy tested, the condition stays 0 and the build and platform checks
  // alone decide.
  bool ok = condition == 0 || holds(condition, comparison);
  // Build and platform stand outside the hierarchy, each under its own condition. Their values are
  // fixed and do not follow setWindowsVersion.
  if (typeMask & VER_BUILDNUMBER) ok = ok && holds(conditionOf(conditionMask, VER_BUILDNUMBER), compare(7601, info->dwBuildNumber));
  if (typeMask & VER_PLATFORMID) ok = ok && holds(conditionOf(conditionMask, VER_PLATFORMID), compare(2, info->dwPlatformId));
  if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}
}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName != nullptr && strcasecmp(moduleName, "kernel32.dll") == 0) return &kernel32Module;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module == &kernel32Module && procName != nullptr) {
    // Export names match by exact case, unlike the module name. A function switched off falls
    // through to the same error as an unknown name.
    if (std::strcmp(procName, "VerSetConditionMask") == 0 && exportConditionMask)
      return reinterpret_cast<FARPROC>(&verSetConditionMask);
    if (std::strcmp(procName, "VerifyVersionInfoA") == 0 && exportVerifyVersion)
      return reinterpret_cast<FARPROC>(&verifyVersionInfoA);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace win32 {

void setWindowsVersion(DWORD major, DWORD minor, WORD servicePackMajor, WORD servicePackMinor) {
  std::lock_guard<std::mutex> lock(versionMutex);
  version = Version{major, minor, servicePackMajor, servicePackMinor};
}

// Must stay in step with the defaults of Version, so that a reset restores the starting state.
void resetWindowsVersion() { setWindowsVersion(6, 1); }

void setVersionFunctionsExported(bool verSetConditionMaskFound, bool verifyVersionInfoFound) {
  exportConditionMask = verSetConditionMaskFound;
  exportVerifyVersion = verifyVersionInfoFound;
}

}  // namespace win32
