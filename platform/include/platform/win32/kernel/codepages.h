// Code pages: MultiByteToWideChar, WideCharToMultiByte and the code-page constants.
//
// CP_ACP and CP_THREAD_ACP are Windows-1252 (its five undefined bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D map to the C1 controls of the same value, as Windows maps them); CP_OEMCP
// is 437; CP_UTF8 and CP_UTF7 (65000) are built in; every other code page goes through
// iconv. Counting follows Windows: sizes in characters (wide) or bytes (narrow), -1 for
// zero-terminated input (the terminator is converted and counted), an output size of 0
// asks for the needed size, and a buffer that is too small fails with
// ERROR_INSUFFICIENT_BUFFER.
#pragma once

#include "platform/win32/kernel/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_MACCP = 2;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_SYMBOL = 42;
constexpr UINT CP_UTF7 = 65000;
constexpr UINT CP_UTF8 = 65001;

constexpr UINT WINDOWS_1252 = 1252;
constexpr UINT OEM_US = 437;

// MultiByteToWideChar flags.
constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_COMPOSITE = 0x00000002;
constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// WideCharToMultiByte flags.
constexpr DWORD WC_DISCARDNS = 0x00000010;
constexpr DWORD WC_SEPCHARS = 0x00000020;
constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// Invalid UTF-8 becomes U+FFFD (one per maximal ill-formed subsequence) unless
// MB_ERR_INVALID_CHARS asks for ERROR_NO_UNICODE_TRANSLATION. For CP_UTF8 and CP_UTF7
// the default-character arguments must be null.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);

UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);
