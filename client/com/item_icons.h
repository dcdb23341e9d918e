// The pictures server containers show as in folder lists: one icon kind per built-in
// container class, two sizes of picture per kind, and a marked variant for folders that map
// a server object.
#pragma once

#include <cstdint>

#include "platform/ole.h"

namespace vnclient::com {

// The icon kind of a built-in class (custom classes are asked for by their base class);
// kIconNone for classes without an icon of their own.
LONG IconKindOfClass(uint16_t baseClass);

// A new picture object (IPictureDisp) of an icon kind: form 0 the large picture, form 1 the
// small one; variant kIconVariantMapped adds the mapped-object mark. E_INVALIDARG for a
// form or variant not listed, S_FALSE and no picture for kIconNone.
HRESULT NewIconPicture(LONG kind, LONG variant, LONG form, IUnknown** picture);

}  // namespace vnclient::com
