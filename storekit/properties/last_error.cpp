// The last-error record of a provider object.
#include "storekit/properties/last_error.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel/codepages.h"
#include "support/core_link.h"
#include "support/string_formatting.h"
#include "support/wide_strings.h"

namespace {

// Null counts as empty text.
size_t TextLength(const WCHAR* text) {
  size_t length = 0;
  while (text && text[length]) ++length;
  return length;
}

constexpr UINT IDS_ITEM_ERROR = 1055;
constexpr UINT IDS_ERROR_CODE = 1112;

}  // namespace

MAPILastError::~MAPILastError() { std::free(text_); }

void MAPILastError::SetText(HRESULT result, const WCHAR* text) {
  // A recorded failure blocks later ones, so a general error raised further up cannot replace the
  // first cause.
  if (result_ != S_OK) return;
  result_ = result;
  // Cleared for each new record; SetFromItemError therefore stores its code after calling SetText.
  lowLevelError_ = 0;
  const size_t length = TextLength(text);
  // A text given with S_OK leaves the record open for the first real error.
  std::free(text_);
  text_ = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
  // The result stays recorded without a text, which GetMAPIError reports as an empty string.
  if (!text_) return;
  if (length) std::memcpy(text_, text, length * sizeof(WCHAR));
  text_[length] = 0;
}

void MAPILastError::SetFromResource(HRESULT result, UINT id) {
  // SetText repeats this test; testing here saves loading a string that would be dropped.
  if (result_ != S_OK) return;
  WString text;
  text.LoadString(VnsupGetResourceModule(), id);
  SetText(result, text.GetTextOrEmpty());
}

void MAPILastError::SetFromResourceWithArg(HRESULT result, UINT id, const WCHAR* argument) {
  if (result_ != S_OK) return;
  if (!argument) {
    SetFromResource(result, id);
    return;
  }
  WString text;
  text.FormatResource(id, argument);
  SetText(result, text.GetTextOrEmpty());
}

void MAPILastError::SetFromItemError(HRESULT result, ULONG code, const WCHAR* description, const WCHAR* secondText) {
  WString shown;
  if (description && *description) {
    shown.Assign(description);
  } else {
    shown.FormatResource(IDS_ERROR_CODE, static_cast<int>(code));
  }
  WString text;
  text.FormatResource(IDS_ITEM_ERROR, shown.GetTextOrEmpty(), secondText ? secondText : u"");
  // Resetting the result to S_OK reopens the record, since SetText would otherwise keep the
  // earlier failure.
  std::free(text_);
  text_ = nullptr;
  result_ = S_OK;
  SetText(result, text.GetTextOrEmpty());
  lowLevelError_ = code;
}

HRESULT MAPILastError::GetMAPIError(HRESULT result, ULONG flags, ALLOCATEBUFFER* allocate,
                                    ALLOCATEMORE* allocateMore, LPMAPIERROR* error) const {
  if (!error) return E_POINTER;
  *error = nullptr;
  if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
  // A question about any failure but the recorded one succeeds with a null error.
  if (result != result_ || result_ == S_OK) return S_OK;
  void* block = nullptr;
  if (FAILED(allocate(sizeof(MAPIERROR), &block))) return S_OK;
  auto* made = static_cast<MAPIERROR*>(block);
  // Zeroing leaves the component name null and the context 0.
  std::memset(made, 0, sizeof(MAPIERROR));
  made->ulVersion = MAPI_ERROR_VERSION;
  made->ulLowLevelError = lowLevelError_;
  const size_t length = TextLength(text_);
  void* text = nullptr;
  if (flags & MAPI_UNICODE) {
    // The text is chained to the block, so the caller releases both with one MAPIFreeBuffer.
    if (FAILED(allocateMore(static_cast<ULONG>((length + 1) * sizeof(WCHAR)), block, &text))) {
      MAPIFreeBuffer(block);
      return S_OK;
    }
    if (length) std::memcpy(text, text_, length * sizeof(WCHAR));
    static_cast<WCHAR*>(text)[length] = 0;
  } else {
    // The first call only measures. Length -1 includes the terminator, so "abc" needs 4 bytes in a
    // single-byte code page; the second call fills exactly that many.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text_ ? text_ : u"", -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || FAILED(allocateMore(static_cast<ULONG>(bytes), block, &text))) {
      MAPIFreeBuffer(block);
      return S_OK;
    }
    WideCharToMultiByte(CP_ACP, 0, text_ ? text_ : u"", -1, static_cast<char*>(text), bytes, nullptr, nullptr);
  }
  // The structure's text field is as wide as the caller asked for.
  made->lpszError = static_cast<LPWSTR>(text);
  *error = made;
  return S_OK;
}
