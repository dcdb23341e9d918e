// LoadStringW over the RT_STRING blocks modules carry: block n / 16 + 1 holds strings
// n & ~15 to n | 15, each a length unit followed by that many UTF-16 units.
#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/resources.h"
#include "win32/kernel/module_resources.h"

namespace {

constexpr WORD kStringType = 6;  // RT_STRING
constexpr UINT kStringsPerBlock = 16;

}  // namespace

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (buffer == nullptr || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HMODULE module = instance != nullptr ? instance : vnp::ProgramModule();
  vnp::ResourceBytes block;
  if (id > 0xFFFF || !vnp::FindModuleResource(module, kStringType, static_cast<WORD>(id / kStringsPerBlock + 1), &block)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const auto* units = static_cast<const WCHAR*>(block.data);
  size_t count = block.size / sizeof(WCHAR);
  size_t at = 0;
  for (UINT skip = id % kStringsPerBlock; skip > 0 && at < count; --skip) at += 1 + units[at];
  if (at >= count || units[at] == 0 || at + 1 + units[at] > count) {  // absent, or a block cut short
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  int length = units[at];
  const WCHAR* text = units + at + 1;
  if (size == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text;  // read-only, not terminated
    return length;
  }
  int copied = length < size - 1 ? length : size - 1;
  for (int i = 0; i < copied; ++i) buffer[i] = text[i];
  buffer[copied] = 0;
  return copied;
}
