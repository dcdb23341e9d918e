// The folder web view value's bytes (see folder_home_page_value.h). Nothing here reaches
// beyond the bytes it is given: the fuzz target builds this file alone.
#include "folders/folder_home_page_value.h"

namespace {

// Stores the low byte first whatever the host's byte order. The caller must leave four bytes from
// the offset on, as nothing is checked here.
void PutDword(std::vector<BYTE>& bytes, size_t offset, ULONG value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

ULONG GetDword(const BYTE* bytes, size_t offset) {
  ULONG value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return value;
}

}  // namespace

std::vector<BYTE> EncodeWebViewInfo(bool shown, std::u16string_view url) {
  // For "ab" this is (2 + 1) * 2 = 6 bytes, so the value has 54; the zero-filled vector already
  // supplies the URL's terminator and the last dword.
  const size_t urlBytes = (url.size() + 1) * sizeof(char16_t);
  std::vector<BYTE> bytes(urlBytes + kWebViewFixedBytes, 0);
  PutDword(bytes, 0, kWebViewVersion);
  PutDword(bytes, 4, kWebViewType);
  PutDword(bytes, kWebViewFlagsOffset, shown ? kWebViewFlagShown : 0);
  PutDword(bytes, kWebViewUrlSizeOffset, static_cast<ULONG>(urlBytes));
  for (size_t i = 0; i < url.size(); ++i) {
    bytes[kWebViewUrlOffset + 2 * i] = static_cast<BYTE>(url[i]);
    bytes[kWebViewUrlOffset + 2 * i + 1] = static_cast<BYTE>(url[i] >> 8);
  }
  return bytes;
}

bool DecodeWebViewInfo(const BYTE* data, size_t size, bool* shown, std::u16string* url) {
  *shown = false;
  // Both outputs are reset first, so every false return leaves "not shown" and an empty URL.
  url->clear();
  if (!data || size < kWebViewFixedBytes) return false;
  const size_t urlBytes = GetDword(data, kWebViewUrlSizeOffset);
  // The size is at least 48 here, so the subtraction cannot wrap.
  if (urlBytes > size - kWebViewUrlOffset) return false;
  std::u16string text;
  bool terminated = false;
  // An odd last byte is never read, and a URL size of 0 or 1 skips the loop and fails as
  // unterminated.
  for (size_t at = 0; at + 1 < urlBytes; at += 2) {
    const char16_t c = static_cast<char16_t>(data[kWebViewUrlOffset + at] | (data[kWebViewUrlOffset + at + 1] << 8));
    if (c == 0) {
      terminated = true;
      break;
    }
    text += c;
  }
  if (!terminated) return false;
  *shown = (GetDword(data, kWebViewFlagsOffset) & kWebViewFlagShown) != 0;
  *url = std::move(text);
  return true;
}
