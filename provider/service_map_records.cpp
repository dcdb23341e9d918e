/*
 * Keeps a service's records as text items inside a server's profile entry. The operations share
 * one path: a profile key names the entry, the entry is opened and prepared, the item is found or
 * added, its fields are set, and Commit ends the change. RecordStoreKey fills the path field of
 * the same item whose label, value and flags WriteConfigResult sets, and ReadConfigResult reads
 * that path back. The functions that return void give up quietly, so callers cannot tell whether
 * anything was written.
 */
#include "provider/service_map_records.h"

#include <cstdio>

#include "platform/win32/kernel/printf.h"
#include "state/profile_key.h"
#include "store/service_config.h"
#include "server/store_descriptor.h"
#include "server/store_key.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "support/system_strings.h"
#include "vnclient/server.h"

namespace {

// Room for the longest text written here: a 32-bit number takes at most ten decimal digits
// (4294967295) or eight hexadecimal ones, plus the terminator.
constexpr size_t kNumberTextChars = 16;

// The setter is a member pointer, so one helper serves label, value and path alike. If the string
// cannot be made, the item is left untouched.
HRESULT SetItemText(IServerProfileItem* item, HRESULT (STDMETHODCALLTYPE IServerProfileItem::*setter)(BSTR),
                    const WCHAR* text) {
  BString value;
  if (!value.Assign(text)) return E_OUTOFMEMORY;
  return (item->*setter)(value.GetBstr());
}

// Numbers are kept as unsigned decimal text, so a failure code such as 0x80004005 is stored as
// "2147500037", not as a negative number.
HRESULT SetItemNumber(IServerProfileItem* item, HRESULT (STDMETHODCALLTYPE IServerProfileItem::*setter)(BSTR),
                      ULONG number) {
  WCHAR text[kNumberTextChars];
  swprintf(text, kNumberTextChars, u"%u", number);
  return SetItemText(item, setter, text);
}

// The named item in the configured server's profile entry, prepared for change; false when
// the server entry, the profile key, the profile entry or the item cannot be had.
bool OpenConfiguredItem(ServiceConfig* config, IProviderAdmin* providerAdmin, const WCHAR* name,
                        HeldRef<IServerProfileEntry>& entry, HeldRef<IServerProfileItem>& item) {
  char profileKey[kProfileKeyChars];
  HeldRef<IServerObject> server;
  // The server reference is local and ends with this function; only the entry and the item pass to
  // the caller.
  if (FAILED(MakeProfileKeyFromProviderAdmin(providerAdmin, profileKey)) || FAILED(config->OpenServerObject(server.out())))
    return false;
  if (FAILED(OpenPreparedProfileEntry(server.get(), profileKey, entry.out()))) return false;
  return SUCCEEDED(FindOrAddProfileItem(entry.get(), name, item.out()));
}

}  // namespace

HRESULT OpenPreparedProfileEntry(IServerObject* server, const char* profileKey, IServerProfileEntry** entry) {
  *entry = nullptr;
  if (!server) return E_POINTER;
  BString key;
  if (!key.AssignAnsi(profileKey)) return E_OUTOFMEMORY;
  HRESULT hr = server->OpenProfileEntry(key.GetBstr(), entry);
  // A success code without an entry becomes E_FAIL, so callers may test FAILED alone and then use
  // the pointer.
  if (FAILED(hr) || !*entry) return FAILED(hr) ? hr : E_FAIL;
  // Items are changed only in a prepared entry. When preparing fails, the reference is given back
  // and the pointer cleared, so no caller receives an unprepared entry.
  hr = (*entry)->Prepare();
  if (FAILED(hr)) {
    (*entry)->Release();
    *entry = nullptr;
  }
  return hr;
}

HRESULT FindOrAddProfileItem(IServerProfileEntry* entry, const WCHAR* name, IServerProfileItem** item) {
  *item = nullptr;
  BString itemName;
  if (!itemName.Assign(name)) return E_OUTOFMEMORY;
  HRESULT hr = entry->FindItem(itemName.GetBstr(), item);
  // Only S_OK together with an item counts as found. Another success code, such as S_FALSE, leads
  // on to adding the item.
  if (hr == S_OK && *item) return S_OK;
  // An item delivered with some other code is released first, because AddItem overwrites the
  // pointer and the reference would be lost.
  if (*item) (*item)->Release();
  *item = nullptr;
  hr = entry->AddItem(itemName.GetBstr(), item);
  if (SUCCEEDED(hr) && !*item) hr = E_FAIL;
  return hr;
}

// The registry value is written first and needs only the server and its record key, so it stays
// recorded even when the profile part below cannot be completed.
void RecordStoreKey(ServiceConfig* config, IProviderAdmin* providerAdmin, VNObjectDescriptorMsgStore& store) {
  HeldRef<IServerObject> server;
  if (FAILED(config->OpenServerObject(server.out()))) return;
  ULONG recordKey = 0;
  if (FAILED(server->GetRecordKey(&recordKey))) return;
  WCHAR storeKey[kStoreKeyChars];
  store.FormatStoreKey(storeKey);
  WCHAR valueName[kNumberTextChars];
  // The value name has a fixed width: record key 0x1A2B gives "00001A2B".
  swprintf(valueName, kNumberTextChars, u"%08X", recordKey);
  VNClientRegistryKey records(kStoreRecordKeysSection);
  records.WriteString(valueName, storeKey);

  char profileKey[kProfileKeyChars];
  if (FAILED(MakeProfileKeyFromProviderAdmin(providerAdmin, profileKey))) return;
  HeldRef<IServerProfileEntry> entry;
  if (FAILED(OpenPreparedProfileEntry(server.get(), profileKey, entry.out()))) return;
  HeldRef<IServerProfileItem> item;
  if (FAILED(FindOrAddProfileItem(entry.get(), kConfigResultItem, item.out()))) return;
  // The entry is committed only if the path was accepted.
  if (SUCCEEDED(SetItemText(item.get(), &IServerProfileItem::SetPath, storeKey))) entry->Commit();
}

void WriteConfigResult(IProviderAdmin* providerAdmin, ServiceConfig* config, ULONG context, HRESULT result) {
  if (!config) return;
  HeldRef<IServerProfileEntry> entry;
  HeldRef<IServerProfileItem> item;
  if (!OpenConfiguredItem(config, providerAdmin, kConfigResultItem, entry, item)) return;
  SetItemNumber(item.get(), &IServerProfileItem::SetLabel, context);
  SetItemNumber(item.get(), &IServerProfileItem::SetValue, static_cast<ULONG>(result));
  // Flags change only on exactly S_OK; after any other result the item keeps the flags it had. A
  // successful deletion writes 0, in place of the 1 or 16 of an earlier creation or configuration.
  if (result == S_OK) {
    if (context == MSG_SERVICE_CREATE) item->SetFlags(kConfigResultCreated);
    if (context == MSG_SERVICE_CONFIGURE) item->SetFlags(kConfigResultConfigured);
    if (context == MSG_SERVICE_DELETE) item->SetFlags(kConfigResultDeleted);
  }
  entry->Commit();
}

// The buffer is emptied first, so a failure leaves an empty string. Success can leave it empty
// too, when the item has no path text, so callers must check the text as well as the result.
HRESULT ReadConfigResult(IServerObject* server, IProviderAdmin* providerAdmin, WCHAR* storeKey) {
  storeKey[0] = 0;
  if (!server) return E_POINTER;
  char profileKey[kProfileKeyChars];
  if (FAILED(MakeProfileKeyFromProviderAdmin(providerAdmin, profileKey))) return E_UNEXPECTED;
  HeldRef<IServerProfileEntry> entry;
  if (FAILED(OpenPreparedProfileEntry(server, profileKey, entry.out()))) return E_INVALIDARG;
  BString name;
  if (!name.Assign(kConfigResultItem)) return E_OUTOFMEMORY;
  HeldRef<IServerProfileItem> item;
  // FindItem is used rather than FindOrAddProfileItem, so that reading never creates the item.
  if (entry->FindItem(name.GetBstr(), item.out()) != S_OK || !item) return E_FAIL;
  BString path;
  const HRESULT hr = item->GetPath(path.Receive());
  if (SUCCEEDED(hr) && path.GetText()) {
    // wcsncpy writes no terminator when the source fills the count, hence the explicit one: at
    // most 127 characters are kept and index 127 holds the zero.
    wcsncpy(storeKey, path.GetText(), kStoreKeyTextChars - 1);
    storeKey[kStoreKeyTextChars - 1] = 0;
  }
  return hr;
}

// The caller supplies key and server directly, so no configuration is needed. A null service text
// leaves the stored value as it is.
HRESULT EnsureServerInboxEntry(const char* profileKey, IServerObject* server, const WCHAR* serviceText, DWORD mode) {
  HeldRef<IServerProfileEntry> entry;
  HRESULT hr = OpenPreparedProfileEntry(server, profileKey, entry.out());
  if (FAILED(hr)) return hr;
  HeldRef<IServerProfileItem> item;
  hr = FindOrAddProfileItem(entry.get(), kInboxItem, item.out());
  if (FAILED(hr)) return hr;
  SetItemText(item.get(), &IServerProfileItem::SetLabel, kInboxItem);
  if (serviceText) SetItemText(item.get(), &IServerProfileItem::SetValue, serviceText);
  // The flags are read before they are written so that the bits beside kInboxRedirected survive. A
  // mode other than clear or set skips both writes.
  ULONG flags = 0;
  item->GetFlags(&flags);
  if (mode == kInboxModeClear) item->SetFlags(flags & ~kInboxRedirected);
  if (mode == kInboxModeSet) item->SetFlags(flags | kInboxRedirected);
  entry->Commit();
  return S_OK;
}

void UpdateAddressBookQuery(ServiceConfig* config, IProviderAdmin* providerAdmin, bool set) {
  HeldRef<IServerProfileEntry> entry;
  HeldRef<IServerProfileItem> item;
  if (!OpenConfiguredItem(config, providerAdmin, kAddressBookQueryItem, entry, item)) return;
  BString value;
  item->GetValue(value.Receive());
  // The value is another program's text: only its leading decimal digits count.
  ULONG bits = 0;
  for (const WCHAR* c = value.GetText(); c && *c >= u'0' && *c <= u'9'; ++c) bits = bits * 10 + (*c - u'0');
  // Only one bit changes: a stored "6" becomes "7" when set, and "7" becomes "6" when cleared.
  // Missing or non-numeric text counts as 0.
  bits = set ? bits | kAddressBookQueryOn : bits & ~kAddressBookQueryOn;
  SetItemNumber(item.get(), &IServerProfileItem::SetValue, bits);
  entry->Commit();
}
