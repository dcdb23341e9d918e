/*
 * Folds and compares UTF-16 text one unit at a time through UpcaseUnit, so folding keeps the
 * length and EqualsIgnoreCase can reject texts of unequal length at once.
 */
#include "win32/kernel/case_fold.h"

#include "platform/win32/kernel/text.h"

namespace vnp {

WCHAR UpcaseUnit(WCHAR unit) { return ::towupper(unit); }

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
