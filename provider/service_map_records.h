// What a "VNCMS" service records of itself in the desktop client's server map, in the
// server's entry under the profile's key: the result of the last service-entry call with
// the store key of its store ("ConfigResult"), the inbound-mail item ("Inbox") and the
// address-book flag ("AddressbookQuery"); and the store key under "VNCMS\StoreRecordKeys"
// of the client key, named by the server's record key.
#pragma once

#include "platform/mapi.h"

class ServiceConfig;
class VNObjectDescriptorMsgStore;
struct IServerObject;
struct IServerProfileEntry;
struct IServerProfileItem;

inline constexpr const WCHAR* kConfigResultItem = u"ConfigResult";
inline constexpr const WCHAR* kInboxItem = u"Inbox";
inline constexpr const WCHAR* kAddressBookQueryItem = u"AddressbookQuery";
inline constexpr const WCHAR* kStoreRecordKeysSection = u"VNCMS\\StoreRecordKeys";

// "ConfigResult" flags after a successful call, by context.
inline constexpr ULONG kConfigResultCreated = 1;
inline constexpr ULONG kConfigResultConfigured = 16;
inline constexpr ULONG kConfigResultDeleted = 0;
// "Inbox" flag: inbound mail is redirected to the service; "AddressbookQuery" bit: the
// service exists.
inline constexpr ULONG kInboxRedirected = 0x1;
inline constexpr ULONG kAddressBookQueryOn = 0x1;
// EnsureServerInboxEntry modes besides 0 (clear) and 1 (set): keep the flag.
inline constexpr DWORD kInboxModeClear = 0;
inline constexpr DWORD kInboxModeSet = 1;
// The store key text, in characters with the terminator.
inline constexpr size_t kStoreKeyTextChars = 128;

// The server entry's profile entry for the key, prepared for change.
HRESULT OpenPreparedProfileEntry(IServerObject* server, const char* profileKey, IServerProfileEntry** entry);
// The named item of a prepared profile entry, added when it has none.
HRESULT FindOrAddProfileItem(IServerProfileEntry* entry, const WCHAR* name, IServerProfileItem** item);

// Records the store's key under the server's record key and in "ConfigResult".
void RecordStoreKey(ServiceConfig* config, IProviderAdmin* providerAdmin, VNObjectDescriptorMsgStore& store);
// "ConfigResult" = context and result (and the flags of a successful call); nothing is
// written when the server entry, the profile entry or the item cannot be had.
void WriteConfigResult(IProviderAdmin* providerAdmin, ServiceConfig* config, ULONG context, HRESULT result);
// The store key recorded in "ConfigResult" into kStoreKeyTextChars characters: E_POINTER
// without a server entry, E_UNEXPECTED without a profile key, E_INVALIDARG without a
// profile entry, E_FAIL without the item.
HRESULT ReadConfigResult(IServerObject* server, IProviderAdmin* providerAdmin, WCHAR* storeKey);
// "Inbox": the service text as its value (when given) and its flag by mode.
HRESULT EnsureServerInboxEntry(const char* profileKey, IServerObject* server, const WCHAR* serviceText, DWORD mode);
// Sets or clears the "AddressbookQuery" bit.
void UpdateAddressBookQuery(ServiceConfig* config, IProviderAdmin* providerAdmin, bool set);
