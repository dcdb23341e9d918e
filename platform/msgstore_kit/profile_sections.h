// A kit provider's profile sections: its own section (through the support object of a
// logon), the provider's section as a service entry finds it (through the provider table),
// the identity a configured store's section carries, and the status row of a logon.
#pragma once

#include <string>

#include "msgstore_kit/prop_answers.h"

namespace msgstorekit {

// A property of the provider's own section; the caller frees it with MAPIFreeBuffer.
HRESULT ReadOwnSection(LPMAPISUP support, ULONG tag, LPSPropValue* value);
// A text of the provider's own section ("" when absent).
std::u16string OwnSectionText(LPMAPISUP support, ULONG tag);

// The section of the service's (first) provider, for a service entry to write.
HRESULT OpenProviderSection(LPPROVIDERADMIN admin, IProfSect** section);

// What a store's section says of it: PR_ENTRYID (the store's own identifier, unwrapped),
// PR_RECORD_KEY (its UID) and PR_MDB_PROVIDER.
void AddStoreIdentity(PropList& props, const MAPIUID& uid, const MAPIUID& mdbProvider);

// The logon's row of the status table: the store's name, available, and the provider's name.
void ReportAvailable(LPMAPISUP support, const std::u16string& storeName, const char16_t* providerDisplay);

}  // namespace msgstorekit
