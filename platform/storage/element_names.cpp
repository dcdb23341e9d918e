/*
 * Checks element names and folds them to the case-blind keys that siblings are found and ordered
 * by. CheckElementName vets and copies a caller's string, CheckElementNameKey also folds the copy,
 * and NameKey folds without any check. Folding maps one unit to one unit, so a key is as long as
 * its name, which matters because NameKeyLess compares lengths first.
 */
#include "storage/element_names.h"

#include "storage/format_constants.h"
#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace {

// Blocks of the BMP where lower and upper case letters alternate (upper even, lower odd).
bool InAlternatingBlock(char16_t c) {
  // The ranges skip U+0130 and U+0131: clearing the low bit would merge those two.
  return (c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177) ||
         (c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x04FF) ||
         (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF);
}

// Blocks where the upper case letter is odd and its lower case partner follows it.
bool InOddUpperBlock(char16_t c) {
  return (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E) || (c >= 0x04C1 && c <= 0x04CE);
}

}  // namespace

char16_t FoldForOrder(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  // U+00F7 is the division sign; subtracting 0x20 would turn it into the multiplication sign
  // U+00D7.
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return static_cast<char16_t>(c - 0x20);
  if (c == 0x00FF) return 0x0178;
  if (InAlternatingBlock(c)) return static_cast<char16_t>(c & ~1u);
  // An even unit is the lower case one here: U+013A becomes U+0139.
  if (InOddUpperBlock(c)) return (c & 1u) ? c : static_cast<char16_t>(c - 1);
  if (c == 0x017F) return u'S';
  // Greek: final sigma (U+03C2) keeps its own value.
  if (c >= 0x03B1 && c <= 0x03CB && c != 0x03C2) return static_cast<char16_t>(c - 0x20);
  if (c == 0x03AC) return 0x0386;
  if (c >= 0x03AD && c <= 0x03AF) return static_cast<char16_t>(c - 0x25);
  if (c == 0x03CC) return 0x038C;
  if (c == 0x03CD || c == 0x03CE) return static_cast<char16_t>(c - 0x3F);
  // Cyrillic.
  if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
  // Full-width Latin.
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

namespace {
void FoldIntoKey(std::u16string& name) {
  for (char16_t& c : name) c = FoldForOrder(c);
}
}  // namespace

std::u16string NameKey(std::u16string_view name) {
  std::u16string key(name);
  FoldIntoKey(key);
  return key;
}

HRESULT CheckElementName(const WCHAR* name, std::u16string* out) {
  if (name == nullptr) return STG_E_INVALIDPOINTER;
  size_t length = 0;
  while (name[length] != 0) {
    WCHAR c = name[length];
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
    // A name of 31 units passes; the 32nd unit ends the scan, so an overlong string is not read
    // further.
    if (++length > format::kMaxNameChars) return STG_E_INVALIDNAME;
  }
  if (length == 0) return STG_E_INVALIDNAME;
  // out is written only once the whole name has passed.
  out->assign(name, length);
  return S_OK;
}

HRESULT CheckElementNameKey(const WCHAR* name, std::u16string* key) {
  const HRESULT hr = CheckElementName(name, key);
  if (SUCCEEDED(hr)) FoldIntoKey(*key);
  return hr;
}

}  // namespace vn::storage
