// The COMAddIn object Outlook hands each add-in at connection: ProgId, Description, Guid,
// Connect (false disconnects the add-in, as the user closing it) and Object (what the add-in
// offers other programs).
#pragma once

#include <functional>
#include <string>

#include "platform/ole.h"

namespace vnoutlook {

class ComAddInObject;

// disconnect runs when Connect is set to false; Detach cuts it when the host goes.
ComAddInObject* NewComAddIn(const std::u16string& progId, const std::u16string& description, REFCLSID clsid,
                            std::function<HRESULT()> disconnect);
IDispatch* ComAddInDispatch(ComAddInObject* object);
void SetComAddInConnected(ComAddInObject* object, bool connected);
void DetachComAddIn(ComAddInObject* object);

}  // namespace vnoutlook
