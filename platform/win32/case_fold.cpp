#include "win32/case_fold.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace vnp {
namespace {

// A UTF-8 C locale gives towupper_l the Unicode simple upper-case mapping; without one
// only ASCII letters fold, which still keeps every comparison consistent.
locale_t UnicodeLocale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

WCHAR UpcaseUnit(WCHAR unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<WCHAR>(unit - (u'a' - u'A')) : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;  // surrogates fold as themselves, as on Windows
  locale_t locale = UnicodeLocale();
  if (locale == static_cast<locale_t>(0)) return unit;
  wint_t upper = towupper_l(static_cast<wint_t>(unit), locale);
  return upper <= 0xFFFF ? static_cast<WCHAR>(upper) : unit;
}

std::u16string FoldCase(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& unit : folded) unit = UpcaseUnit(unit);
  return folded;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
  }
  return true;
}

}  // namespace vnp
