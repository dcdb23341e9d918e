// Extended errors the runtime's objects hand out through GetLastError.
#include "mapi/runtime/runtime_internal.h"

#include <cstring>

namespace vn::mapirt {

// Builds a MAPIERROR in one allocation, the record first, then the error text and the component
// name with their terminators, so one MAPIFreeBuffer releases it all. MAPI_UNICODE in flags
// selects UTF-16 strings, otherwise they take one byte per unit. A failed allocation leaves *out
// null.
HRESULT MakeMapiError(HRESULT error, const WideString& text, ULONG flags, LPMAPIERROR* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  static const char16_t kComponent[] = u"MAPI";
  const bool unicode = (flags & MAPI_UNICODE) != 0;
  const size_t width = unicode ? sizeof(WCHAR) : 1;
  const size_t textBytes = (text.size() + 1) * width;
  // sizeof includes the terminator, so the name counts as 5 characters: 10 bytes as UTF-16, 5 as
  // narrow text.
  const size_t componentBytes = (sizeof kComponent / sizeof(WCHAR)) * width;
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(MAPIERROR) + textBytes + componentBytes), &block) != S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* record = static_cast<LPMAPIERROR>(block);
  BYTE* cursor = static_cast<BYTE*>(block) + sizeof(MAPIERROR);
  auto place = [&](const char16_t* source, size_t chars) {
    BYTE* start = cursor;
    // The count includes the terminator. In narrow text a unit from 0x100 up becomes '?', so the
    // length stays as computed above.
    for (size_t i = 0; i < chars; ++i) {
      if (unicode) {
        std::memcpy(cursor, &source[i], sizeof(WCHAR));
      } else {
        *cursor = static_cast<BYTE>(source[i] < 0x100 ? source[i] : '?');
      }
      cursor += width;
    }
    return reinterpret_cast<LPWSTR>(start);
  };
  record->ulVersion = MAPI_ERROR_VERSION;
  record->lpszError = place(text.c_str(), text.size() + 1);
  record->lpszComponent = place(kComponent, sizeof kComponent / sizeof(WCHAR));
  record->ulLowLevelError = static_cast<ULONG>(error);
  record->ulContext = 0;
  *out = record;
  return S_OK;
}

}  // namespace vn::mapirt
