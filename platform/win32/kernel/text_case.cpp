// Character classes and the simple per-character case mapping.
#include <algorithm>

#include "platform/win32/kernel/text.h"
#include "win32/kernel/text_case_table.h"

namespace {

// Below this, case is worked out by arithmetic and the tables are not consulted.
constexpr WCHAR kFirstNonAscii = 0x80;

// A binary search, so the table must stay sorted by its from field. A character without an entry
// is returned unchanged.
WCHAR MapCase(WCHAR c, const vnp::CaseMapping* table, size_t count) {
  const vnp::CaseMapping* end = table + count;
  const vnp::CaseMapping* found =
      std::lower_bound(table, end, c, [](const vnp::CaseMapping& m, WCHAR value) { return m.from < value; });
  // lower_bound gives the first entry not below c, which may be a later character or the end, so
  // the match is confirmed here.
  return found != end && found->from == c ? found->to : c;
}

bool HasMapping(WCHAR c, const vnp::CaseMapping* table, size_t count) { return MapCase(c, table, count) != c; }

}  // namespace

WCHAR towupper(WCHAR c) {
  if (c < kFirstNonAscii) return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c;
  return MapCase(c, vnp::kUpperCaseMappings, vnp::kUpperCaseMappingCount);
}

WCHAR towlower(WCHAR c) {
  if (c < kFirstNonAscii) return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c;
  return MapCase(c, vnp::kLowerCaseMappings, vnp::kLowerCaseMappingCount);
}

// Beyond ASCII a character is upper case when it has a different lower case, so the answer follows
// from the mapping table.
int iswupper(WCHAR c) {
  if (c < kFirstNonAscii) return c >= u'A' && c <= u'Z';
  return HasMapping(c, vnp::kLowerCaseMappings, vnp::kLowerCaseMappingCount);
}

int iswlower(WCHAR c) {
  if (c < kFirstNonAscii) return c >= u'a' && c <= u'z';
  // ß (0xDF) and ÿ (0xFF) count as lower case whether or not the table maps them.
  return HasMapping(c, vnp::kUpperCaseMappings, vnp::kUpperCaseMappingCount) || c == 0x00DF || c == 0x00FF;
}

// Within Latin-1 the signs × (0xD7) and ÷ (0xF7) sit among the letters and are left out.
int iswalpha(WCHAR c) {
  if (c < kFirstNonAscii) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  // Latin-1 letters (ß and ÿ have no single-unit upper case but are letters all the same),
  // then every cased character.
  if (c >= 0xC0 && c <= 0xFF) return c != 0xD7 && c != 0xF7;
  return iswupper(c) || iswlower(c);
}

int iswdigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

int iswxdigit(WCHAR c) { return iswdigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

int iswalnum(WCHAR c) { return iswalpha(c) || iswdigit(c); }

int iswspace(WCHAR c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return 1;
    default:
      // The spaces of various widths; the zero-width space 0x200B, next after them, is not
      // included.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// These Windows versions share the classes above and reduce any non-zero answer to TRUE.
BOOL IsCharAlphaW(WCHAR c) { return iswalpha(c) ? TRUE : FALSE; }
BOOL IsCharAlphaNumericW(WCHAR c) { return iswalnum(c) ? TRUE : FALSE; }
BOOL IsCharUpperW(WCHAR c) { return iswupper(c) ? TRUE : FALSE; }
BOOL IsCharLowerW(WCHAR c) { return iswlower(c) ? TRUE : FALSE; }
