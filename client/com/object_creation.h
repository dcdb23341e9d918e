// The object-creation service of the server object and its check-in dialog host, as the
// tests script them (vnclient::sim::ScriptNewObject, ScriptCheckinDialog...), with a record
// of what they were told.
#pragma once

#include <vector>

#include "platform/ole.h"
#include "vnclient/object_creation.h"

namespace vnclient::com {

// A new service; null when a test planned the service to fail.
IObjectCreationService* NewObjectCreationService();
// The scripted answer of an item's creation check, which records the values it was given.
LONG CreationCheckAnswer(const std::vector<long>& values);

}  // namespace vnclient::com
