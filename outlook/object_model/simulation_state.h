// What the object model reads of the simulation (include/vnoutlook/simulation.h).
#pragma once

#include <string>

#include "platform/ole.h"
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

// The host's user-interface thread (0: no host runs); calls into the object model from
// another thread answer RPC_E_WRONG_THREAD.
void SetUiThread(DWORD threadId);
bool OnUiThread();
void RecordCall(const char16_t* object, const char16_t* member);
void RecordEvent(const char16_t* object, DISPID member);
void RecordMapiCall(const std::u16string& call);
// The typed interfaces an item of the message class answers (sim::TypedItem bits).
unsigned TypedItemInterfaces(const std::u16string& messageClass);

}  // namespace vnoutlook::sim_state
