// The objects Office hands a ribbon's callbacks: IRibbonControl (Id; Context and Tag
// empty) and IRibbonUI (Invalidate, InvalidateControl), each also late-bound by name.
#pragma once

#include <functional>
#include <string>

#include "vnoutlook/office_interfaces.h"

namespace vnoutlook {

IRibbonControl* NewRibbonControl(const std::u16string& id);

// invalidate(empty) for Invalidate, invalidate(id) for InvalidateControl; cut by Detach
// when the ribbon goes while the add-in still holds the object.
class RibbonUiObject;
RibbonUiObject* NewRibbonUi(std::function<void(const std::u16string&)> invalidate);
IRibbonUI* RibbonUiInterface(RibbonUiObject* object);
void DetachRibbonUi(RibbonUiObject* object);

}  // namespace vnoutlook
