// The new-version dialog of an existing document, answering as the tests script it
// (vnclient::sim::ScriptVersionCheckin), with a record of what each run was told.
#pragma once

#include "platform/ole.h"

namespace vnclient::com {

// A new dialog; null when a test planned its creation to fail.
IUnknown* NewVersionCheckinDialog();

}  // namespace vnclient::com
