// Character folding tables for MAPI's string comparisons.
#include "mapi/base/text_fold.h"

namespace vnp::mapi {
namespace {

// Code page 1252 bytes 0x80-0x9F; the five undefined bytes map to the C1 controls.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Base letters of U+00C0-U+00FF and U+0100-U+017F; '.' keeps the character.
constexpr char kLatin1Base[] = "AAAAAA.CEEEEIIII.NOOOOO.OUUUUY..aaaaaa.ceeeeiiii.nooooo.ouuuuy.y";
constexpr char kLatinExtendedABase[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKkkLlLlLlLlLlNnNnNnn..OoOoOo..RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUu"
    "WwYyYZzZzZzs";
static_assert(sizeof(kLatin1Base) == 64 + 1 && sizeof(kLatinExtendedABase) == 128 + 1);

}  // namespace

char16_t StripDiacritic(char16_t ch) {
  char base = '.';
  if (ch >= 0xC0 && ch <= 0xFF) base = kLatin1Base[ch - 0xC0];
  else if (ch >= 0x100 && ch <= 0x17F) base = kLatinExtendedABase[ch - 0x100];
  return base == '.' ? ch : static_cast<char16_t>(base);
}

bool IsNonSpacingMark(char16_t ch) {
  return (ch >= 0x0300 && ch <= 0x036F) || (ch >= 0x1AB0 && ch <= 0x1AFF) || (ch >= 0x1DC0 && ch <= 0x1DFF) ||
         (ch >= 0x20D0 && ch <= 0x20FF) || (ch >= 0xFE20 && ch <= 0xFE2F);
}

char16_t WideFromCp1252(BYTE byte) {
  return (byte >= 0x80 && byte <= 0x9F) ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

}  // namespace vnp::mapi
