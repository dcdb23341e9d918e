// Element names: the rules a name must follow and the order siblings are kept in (shorter
// names first, then the upper-cased UTF-16 units compared numerically).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace vn::storage {

// Upper-cases one UTF-16 unit with the simple case mapping of the letters the format's
// writers fold (Latin, Greek, Cyrillic, full-width Latin). Surrogates stay as they are.
char16_t FoldForOrder(char16_t unit);

// The case-folded key under which an element is found among its siblings.
std::u16string NameKey(std::u16string_view name);

// Orders keys the way the directory's sibling trees are ordered.
struct NameKeyLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

// Checks a caller's element name: STG_E_INVALIDPOINTER for null, STG_E_INVALIDNAME when
// it is empty, longer than 31 units or holds one of / \ : !
HRESULT CheckElementName(const WCHAR* name, std::u16string* out);
// Checks a caller's element name as CheckElementName does and gives its key: for a lookup
// that needs no more than the key.
HRESULT CheckElementNameKey(const WCHAR* name, std::u16string* key);

}  // namespace vn::storage
