#pragma once
// The Windows calls the system uses, declared here and implemented for Linux
// with Windows semantics (return values, sizes, last-error codes).
#include <cstdint>

typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int BOOL;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint64_t DWORDLONG;
typedef unsigned int UINT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef void* HANDLE;
typedef char CHAR;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint64_t ULONGLONG;
typedef void* LPVOID;
typedef const WCHAR* LPCWSTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t UINT_PTR;
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;
typedef void (*FARPROC)();  // cast to the function's own type before calling

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_ARGUMENTS = 160;
constexpr DWORD ERROR_OLD_WIN_VERSION = 1150;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
typedef MEMORYSTATUSEX* LPMEMORYSTATUSEX;

DWORD GetLastError();
void SetLastError(DWORD code);

// Code pages: CP_ACP is the emulated ANSI code page (GetACP: 1252 unless
// the setting VARLO_ANSI_CODEPAGE chooses another, e.g. 936); CP_UTF8 and
// the numbered code pages of iconv work too. A length of -1 takes the text
// up to and with its terminator; an output size of 0 asks for the size
// needed. Bytes that do not convert become U+FFFD (MB_ERR_INVALID_CHARS:
// the call fails); characters the code page lacks become the default
// character, "?" unless given.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_COMPOSITE = 0x2;
constexpr DWORD MB_USEGLYPHCHARS = 0x4;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
UINT GetACP();
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar);

// 0 when the variable is unset or empty; the size needed (terminator
// included) when the buffer is too small; else the length copied.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// On success *size is the length without terminator; too small: FALSE,
// ERROR_BUFFER_OVERFLOW and *size the size needed.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
// On success *size counts the terminator; too small: FALSE,
// ERROR_INSUFFICIENT_BUFFER and *size the size needed.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
// dwLength must be sizeof(MEMORYSTATUSEX).
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);
void Sleep(DWORD milliseconds);

// Modules: only "kernel32.dll" is known; it exports VerSetConditionMask and
// VerifyVersionInfoA (see win32/emulation.h for the emulated version).
HMODULE GetModuleHandleA(LPCSTR moduleName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
typedef OSVERSIONINFOEXA* LPOSVERSIONINFOEXA;

constexpr DWORD VER_MINORVERSION = 0x0000001;
constexpr DWORD VER_MAJORVERSION = 0x0000002;
constexpr DWORD VER_BUILDNUMBER = 0x0000004;
constexpr DWORD VER_PLATFORMID = 0x0000008;
constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;

typedef ULONGLONG (*VerSetConditionMaskFunction)(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
typedef BOOL (*VerifyVersionInfoAFunction)(LPOSVERSIONINFOEXA info, DWORD typeMask, DWORDLONG conditionMask);
