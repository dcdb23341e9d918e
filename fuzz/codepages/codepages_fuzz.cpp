// Outside bytes through the byte decoders (UTF-8, UTF-7, Windows-1252, a double-byte page
// through iconv), then back: sizes asked first must match what is written, and nothing is
// written past the buffers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const UINT pages[] = {CP_UTF8, CP_UTF7, CP_ACP, 932};
  const UINT page = pages[data[0] % 4];
  const DWORD flags = (data[0] & 0x10) && page != CP_UTF7 ? MB_ERR_INVALID_CHARS : 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const int count = static_cast<int>(size - 1);
  if (count == 0) return 0;
  int needed = MultiByteToWideChar(page, flags, bytes, count, nullptr, 0);
  if (needed <= 0) return 0;
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  if (MultiByteToWideChar(page, flags, bytes, count, wide.data(), needed) != needed) __builtin_trap();
  if (needed > 1 && MultiByteToWideChar(page, flags, bytes, count, wide.data(), needed - 1) != 0) __builtin_trap();
  int back = WideCharToMultiByte(page == 932 ? CP_UTF8 : page, 0, wide.data(), needed, nullptr, 0, nullptr, nullptr);
  if (back <= 0) __builtin_trap();
  std::string narrow(static_cast<size_t>(back), '\0');
  if (WideCharToMultiByte(page == 932 ? CP_UTF8 : page, 0, wide.data(), needed, narrow.data(), back, nullptr,
                          nullptr) != back) {
    __builtin_trap();
  }
  return 0;
}
