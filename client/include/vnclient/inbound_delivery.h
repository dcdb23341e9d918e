// The desktop client's mail component as it delivers what the server posts to its user.
// A mail program's profile entry in the server map says where inbound mail of the server
// goes: its "Inbox" item, flag bit 0 set, names a message service "VNCMS_<server id in hex>".
// The component then delivers into the receive folder of that service's store through MAPI,
// as a transport's delivery does: a message that carries the posted item's server handle.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnclient::sim {

// The server item of `handle` (a document, a post, an event...) posted to the user of the
// profile whose key is `profileKey` ("MAPIProfile_..."), over `session` on that profile.
// When the server's profile entry redirects inbound mail, a message is made in the receive
// folder ("IPM.Note") of the store whose folders show that server: the item's title as
// subject, its handle as the provider's server handle property (0x6612001E), the delivery
// time now, unread. S_OK delivered; S_FALSE inbound mail not redirected (it stays with the user's
// own mailbox, which this client does not simulate); MAPI_E_NOT_FOUND no such item, or no
// store of the session shows the server; else the failing MAPI call's result.
HRESULT DeliverPostedItem(IMAPISession* session, unsigned long serverId, const std::string& profileKey,
                          const std::string& handle);

}  // namespace vnclient::sim
