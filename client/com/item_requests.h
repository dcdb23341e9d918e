// The record of item requests and the failures aimed at one server object
// (vnclient/item_requests.h), as the item object feeds and consults them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/failure_plan.h"
#include "platform/win32.h"
#include "vnclient/item_requests.h"

namespace vnclient::com {

void RecordItemRequest(sim::ItemRequest request);
// The failure planned for the operation on that object (used up by this call), or none.
std::optional<model::Failure> TakeItemFailure(uint32_t objectId, model::Operation operation);
// The failure planned for a read of the object's named property (used up by this call);
// S_OK for none.
HRESULT TakePropertyReadFailure(uint32_t objectId, const std::string& name);
// Forgets the failures aimed at single objects and a handle answer (sim::ClearFailures).
void ClearItemFailures();
// The handle text a stored item answers in place of its own (used up by this call), or none.
std::optional<std::string> TakeStoredHandleAnswer();

}  // namespace vnclient::com
