// Release notices of messages opened on a store that lists messages once saved. The
// platform's message calls back with a number only, so each opened message gets a token that
// leads back to its store's contents (if they are still there) and its number.
#pragma once

#include <memory>

#include "msgstore_kit/store_contents.h"

namespace msgstorekit {

// A token for the message; its notice calls contents->MessageReleased(number).
ULONG NewReleaseToken(const std::weak_ptr<StoreContents>& contents, ULONG number);
// For a message that was not opened after all.
void DropReleaseToken(ULONG token);
// The callback of OpenIMsgOnIStg for messages opened with a token.
void STDAPICALLTYPE MessageReleased(ULONG token, LPMESSAGE);

}  // namespace msgstorekit
