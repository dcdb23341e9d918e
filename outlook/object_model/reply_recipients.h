// A reply's recipients as Outlook prefills them: the entries of the original's
// PR_REPLY_RECIPIENT_ENTRIES, named by PR_REPLY_RECIPIENT_NAMES in the same order.
#pragma once

#include "object_model/host_core.h"

namespace vnoutlook {

// Adds the original's reply recipients to the reply as TO recipients: S_OK when there are
// none; MAPI_E_CORRUPT_DATA when the entry list does not hold together.
HRESULT AddReplyRecipients(IMessage* original, IMessage* reply);

}  // namespace vnoutlook
