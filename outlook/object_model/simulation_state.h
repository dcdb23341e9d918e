// What the object model reads of the simulation (include/vnoutlook/simulation.h).
#pragma once

#include <string>

#include "platform/win32/kernel/errors.h"
#include "vnoutlook/simulation.h"

namespace vnoutlook {

// What an object that Display records shows.
enum class ShownKind { kFolder, kItem };

}  // namespace vnoutlook

namespace vnoutlook::sim_state {

// The failure planned for the member now (used up by this call); S_OK when none.
HRESULT TakeMemberFailure(const char16_t* object, const char16_t* member);
// The folder the user picks; false when the user cancels.
bool PickedFolder(std::u16string* entryIdHex, std::u16string* storeIdHex);
void RecordDisplay(ShownKind kind, const std::u16string& entryIdHex, const std::u16string& storeIdHex);
void RecordItemDisplay(sim::DisplayedItem shown);

}  // namespace vnoutlook::sim_state
