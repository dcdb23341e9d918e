// A named text a server item holds, as tests read back what a save left on it.
#pragma once

#include <string>

#include "support/ole_holders.h"
#include "vnclient/item.h"

namespace vntest {

// The item's text of the name; "<absent>" without one.
inline std::u16string ItemNamedText(IItemObj* item, const WCHAR* name) {
  OwnedBstr property(name);
  OwnedVariant value;
  if (item->GetProperty(property.Get(), vnclient::kKindString, value.Out()) != S_OK || V_VT(&value.Get()) != VT_BSTR)
    return u"<absent>";
  return CountedBstrText(V_BSTR(&value.Get()));
}

}  // namespace vntest
