// The last-error record of a provider object.
#include "mapi/last_error.h"

#include <cstdlib>
#include <cstring>

#include "support/core_link.h"
#include "support/wide_strings.h"

namespace {

// Null counts as empty text.
size_t TextLength(const WCHAR* text) {
  size_t length = 0;
  while (text && text[length]) ++length;
  return length;
}

}  // namespace

MAPILastError::~MAPILastError() { std::free(text_); }

void MAPILastError::SetText(HRESULT result, const WCHAR* text) {
  if (result_ != S_OK) return;
  result_ = result;
  lowLevelError_ = 0;
  const size_t length = TextLength(text);
  text_ = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
  // Without memory for the text the failure code stays recorded, and GetMAPIError then hands out
  // an empty string.
  if (!text_) return;
  if (length) std::memcpy(text_, text, length * sizeof(WCHAR));
  text_[length] = 0;
}

void MAPILastError::SetFromResource(HRESULT result, UINT id) {
  // SetText makes the same test; making it here as well avoids loading a string that would be
  // dropped.
  if (result_ != S_OK) return;
  WString text;
  text.LoadString(VnsupGetResourceModule(), id);
  SetText(result, text.GetTextOrEmpty());
}

HRESULT MAPILastError::GetMAPIError(HRESULT result, ULONG flags, ALLOCATEBUFFER* allocate,
                                    ALLOCATEMORE* allocateMore, LPMAPIERROR* error) const {
  if (!error) return E_POINTER;
  *error = nullptr;
  if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
  if (result != result_ || result_ == S_OK) return S_OK;
  void* block = nullptr;
  if (FAILED(allocate(sizeof(MAPIERROR), &block))) return E_OUTOFMEMORY;
  auto* made = static_cast<MAPIERROR*>(block);
  // Clearing the record leaves the component text null and the context 0, since only the version,
  // low-level error and text are filled in.
  std::memset(made, 0, sizeof(MAPIERROR));
  made->ulVersion = MAPI_ERROR_VERSION;
  made->ulLowLevelError = lowLevelError_;
  const size_t length = TextLength(text_);
  void* text = nullptr;
  // The text is chained to the record's block, so the caller frees both with one MAPIFreeBuffer on
  // the returned error.
  if (FAILED(allocateMore(static_cast<ULONG>((length + 1) * sizeof(WCHAR)), block, &text))) {
    MAPIFreeBuffer(block);
    return E_OUTOFMEMORY;
  }
  // The length test also covers a null text_, which must not reach memcpy.
  if (length) std::memcpy(text, text_, length * sizeof(WCHAR));
  static_cast<WCHAR*>(text)[length] = 0;
  made->lpszError = static_cast<LPWSTR>(text);
  *error = made;
  return S_OK;
}
