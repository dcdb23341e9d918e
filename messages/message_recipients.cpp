// A message's recipients: the recipient directory (filled from the server item once: a mail's
// address lists, a document's owner), the numbering, creation and opening of recipient rows,
// ModifyRecipients, the recipient table and the copy of the rows into a foreign message.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "storekit/directories/directory_entry.h"
#include "storekit/directories/directory_stores.h"
#include "storekit/tables/message_item_tables.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/message_object.h"
#include "messages/message_recipients.h"
#include "messages/mapi_recipient.h"
#include "inbound/message_members_addresses.h"
#include "support/ole_holders.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "storekit/vncms_interfaces.h"
#include "server/entry_ids.h"
#include "server/object_handles.h"
#include "vnclient/item.h"

namespace {

// Rows read from a table at a time by the copy.
constexpr LONG kRecipientCopyBatchRows = 256;
// The Outlook from which the copy reads the rows in Unicode.
constexpr DWORD kUnicodeRowsOutlookMajor = 11;
// Stands in when a row has neither a display name nor an address. It is a narrow string, so
// CopyRecipientsTo has to tag it PR_DISPLAY_NAME_A even when the other columns were read in
// Unicode.
constexpr const char* kUnspecifiedName = "(Unspecified)";

// The wide and narrow sets hold the same properties in the same order and differ only in string
// type. Keep them in step: CopyRecipientsTo handles rows from either one by comparing property ids
// alone.
const SizedSPropTagArray(7, kWideRecipientColumns) = {
    7, {PR_ROWID, PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W, PR_ENTRYID, PR_SEARCH_KEY}};
const SizedSPropTagArray(7, kNarrowRecipientColumns) = {
    7, {PR_ROWID, PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_ADDRTYPE_A, PR_ENTRYID, PR_SEARCH_KEY}};

const SPropTagArray* RecipientTagsOf(const void* sized) { return reinterpret_cast<const SPropTagArray*>(sized); }

// Compares the whole tag, type included, so a property returned as PT_ERROR counts as absent. A
// null array gives nullptr, and a hit points into the caller's array, so it lives only as long as
// that array.
const SPropValue* FindValue(const SPropValue* values, ULONG count, ULONG tag) {
  for (ULONG i = 0; i < count && values; ++i)
    if (values[i].ulPropTag == tag) return &values[i];
  return nullptr;
}

}  // namespace

// ---- Owner rows -------------------------------------------------------------------------------

std::u16string OwnerSearchKeyText(const std::u16string& address) {
  const WCHAR* type = AddressTypeOf(address);
  // An address without a known type gives an empty key, which AddOwnerRecipient takes as a sign to
  // leave PR_SEARCH_KEY out.
  if (!type) return std::u16string();
  std::u16string key(type);
  key += u':';
  key += address;
  for (WCHAR& c : key)
    if (c < 0x80) c = static_cast<WCHAR>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Asks a fresh server item, first through its owner text and then through the owner address
// property. Failures are not reported separately: the result is simply empty, and
// OpenRecipientDirectory then answers STG_E_FILENOTFOUND.
std::u16string VNMAPIMessage::GetOwnerAddress() {
  IItemObj* item = nullptr;
  if (FAILED(NewServerItem(&item)) || !item) return std::u16string();
  OwnedBstr owner;
  std::u16string address;
  if (SUCCEEDED(item->GetOwner(owner.Out())) && !owner.Empty()) address = ParseAddressText(owner.Text()).address;
  // The owner text names the user ("Name (User-n)"); the address is the owner's own property.
  if (address.empty()) {
    OwnedBstr name(vnclient::kOwnerAddressProperty);
    OwnedVariant value;
    // The test is for S_OK exactly, so other success codes do not count as a value. The variant
    // type is checked before the union is read, and a null BSTR, which COM allows for an empty
    // string, is kept away from the parser.
    if (item->GetProperty(name.Get(), vnclient::kKindText, value.Out()) == S_OK && V_VT(&value.Get()) == VT_BSTR &&
        V_BSTR(&value.Get()))
      address = ParseAddressText(V_BSTR(&value.Get())).address;
  }
  item->Release();
  return address;
}

// ---- The directory ------------------------------------------------------------------------------

HRESULT VNMAPIMessage::OpenRecipientDirectory(ULONG, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  // Held until return, so the lookup, the filling from the server and the second lookup all run
  // under one hold of the lock.
  LibControlLock lock;
  HRESULT hr = OpenStoredChildDirectory(MAPI_MAILUSER, directory);
  // Only "not found" leads on to filling. A directory already stored is returned as it is, which
  // keeps server rows from being added a second time, and other errors go straight back to the
  // caller.
  if (hr != STG_E_FILENOTFOUND) return hr;
  // Without a server id there is no item to read recipients from, so the missing directory is the
  // final answer.
  if (!HasServerId()) return STG_E_FILENOTFOUND;
  const int type = descriptor_.GetTypeCode();
  if (GetFamily() == kFamilyNote || type == kTypeBulletin || type == kTypeEvent) {
    std::vector<std::unique_ptr<MAPIPropValues>> members;
    // A failed load and an empty member list end alike, with MAPI_E_NOT_FOUND and no directory.
    // Callers must therefore not take a failure here to mean more than "no rows".
    if (FAILED(LoadServerMembers(PR_MESSAGE_RECIPIENTS, &members)) || members.empty()) return MAPI_E_NOT_FOUND;
    for (const auto& member : members) {
      auto* recipient = new (std::nothrow) VNMAPIRecipient(this);
      if (!recipient) return E_OUTOFMEMORY;
      recipient->SetInMemory(IsInMemory());
      recipient->CreateFromRow(member->Values(), member->Count());
      recipient->Release();
    }
    // Creating the rows does not set the out parameter, which is still null here; the directory
    // they were stored in has to be looked up again.
    return OpenStoredChildDirectory(MAPI_MAILUSER, directory);
  }
  if (type == kTypeDocument && GetFamily() == kFamilyDocument) {
    const std::u16string address = GetOwnerAddress();
    if (address.empty()) return STG_E_FILENOTFOUND;
    hr = AddOwnerRecipient(address);
    if (FAILED(hr)) return MAPI_E_NOT_FOUND;
    return OpenStoredChildDirectory(MAPI_MAILUSER, directory);
  }
  return STG_E_FILENOTFOUND;
}

// Builds one MAPI_TO row with five fixed values, plus an entry id and a search key when they can
// be made, so count ends between 5 and 7. The row only borrows its strings and buffers: name,
// address, key and one-off id must all outlive CreateFromRow.
HRESULT VNMAPIMessage::AddOwnerRecipient(const std::u16string& address) {
  const std::u16string& name = descriptor_.GetDisplayName();
  SPropValue row[7] = {};
  ULONG count = 0;
  row[count].ulPropTag = PR_ROWID;
  row[count++].Value.l = 0;
  row[count].ulPropTag = PR_RECIPIENT_TYPE;
  row[count++].Value.l = MAPI_TO;
  row[count].ulPropTag = PR_DISPLAY_NAME_W;
  row[count++].Value.lpszW = const_cast<WCHAR*>(name.c_str());
  row[count].ulPropTag = PR_EMAIL_ADDRESS_W;
  row[count++].Value.lpszW = const_cast<WCHAR*>(address.c_str());
  row[count].ulPropTag = PR_ADDRTYPE_W;
  row[count++].Value.lpszW = const_cast<WCHAR*>(kOwnerAddressTypeW);
  ULONG oneOffSize = 0;
  LPENTRYID oneOff = nullptr;
  LPMAPISUP support = GetSupport();
  if (support && SUCCEEDED(support->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(name.c_str())),
                                                 reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(kOwnerAddressTypeW)),
                                                 reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(address.c_str())),
                                                 MAPI_UNICODE, &oneOffSize, &oneOff)) &&
      oneOff) {
    row[count].ulPropTag = PR_ENTRYID;
    row[count++].Value.bin = {oneOffSize, reinterpret_cast<BYTE*>(oneOff)};
  }
  // The search key is the bytes of the wide "TYPE:ADDRESS", without terminator.
  const std::u16string key = OwnerSearchKeyText(address);
  if (!key.empty()) {
    row[count].ulPropTag = PR_SEARCH_KEY;
    // The size is in bytes, not characters: a key of 3 characters gives 6 bytes.
    row[count++].Value.bin = {static_cast<ULONG>(key.size() * sizeof(WCHAR)),
                              reinterpret_cast<BYTE*>(const_cast<WCHAR*>(key.data()))};
  }
  auto* recipient = new (std::nothrow) VNMAPIRecipient(this);
  // Preset so that a failed allocation falls through to the shared cleanup below instead of
  // returning early and leaking the one-off id.
  HRESULT hr = E_OUTOFMEMORY;
  if (recipient) {
    recipient->SetInMemory(IsInMemory());
    hr = recipient->CreateFromRow(row, count);
    // Success alone is not enough: a recipient that did not reach the bound state is reported as
    // not found.
    if (SUCCEEDED(hr) && recipient->GetState() != kRecipientBound) hr = MAPI_E_NOT_FOUND;
    recipient->Release();
  }
  if (oneOff) MAPIFreeBuffer(oneOff);
  return hr;
}

// ---- Rows -----------------------------------------------------------------------------------

HRESULT VNMAPIMessage::CreateRecipient(VNMAPIRecipient** recipient) {
  if (!recipient) return E_POINTER;
  *recipient = nullptr;
  // A document held on the server takes its single recipient from its owner, so callers cannot add
  // rows to it.
  if (GetFamily() == kFamilyDocument && HasServerId()) return E_ACCESSDENIED;
  MAPIDirectory* directory = nullptr;
  // The result is not needed, since a missing directory reaches NextChildNumber as null. Opening
  // comes first because it may bring in the server's rows, and the new number has to be chosen
  // after them.
  OpenRecipientDirectory(kOpenOrCreate, &directory);
  const ULONG number = NextChildNumber(directory);
  if (directory) directory->Release();
  auto* made = new (std::nothrow) VNMAPIRecipient(this);
  if (!made) return E_OUTOFMEMORY;
  made->SetInMemory(IsInMemory());
  const HRESULT hr = made->CreateNew(static_cast<LONG>(number));
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *recipient = made;
  return S_OK;
}

HRESULT VNMAPIMessage::OpenRecipient(const BYTE* entryId, ULONG flags, VNMAPIRecipient** recipient) {
  if (!recipient) return E_POINTER;
  *recipient = nullptr;
  auto* opened = new (std::nothrow) VNMAPIRecipient(this);
  if (!opened) return E_OUTOFMEMORY;
  opened->SetInMemory(IsInMemory());
  // The second argument is true only when the caller left out MAPI_MODIFY and the message is
  // read-only. A writable message passes false with or without the flag.
  const HRESULT hr = opened->OpenFromEntry(entryId, (flags & MAPI_MODIFY) == 0 && (stateFlags_ & kMsgReadOnly));
  if (FAILED(hr)) {
    opened->Release();
    return hr;
  }
  *recipient = opened;
  return S_OK;
}

// Turns the entry's number into an entry id and opens the recipient through that. The entry is not
// released here and remains the caller's; on success the caller also owns the returned recipient.
HRESULT VNMAPIMessage::OpenRecipientForEntry(MAPIEntry* entry, ULONG flags, IMAPIProp** recipient) {
  if (!recipient) return E_POINTER;
  *recipient = nullptr;
  if (!entry) return E_INVALIDARG;
  BYTE entryId[kEntryIdBytes] = {};
  HRESULT hr = EntryIdOfChildEntry(MAPI_MAILUSER, entry->GetNumber(), entryId);
  if (FAILED(hr)) return hr;
  VNMAPIRecipient* opened = nullptr;
  hr = OpenRecipient(entryId, flags, &opened);
  if (SUCCEEDED(hr)) *recipient = opened;
  return hr;
}

void VNMAPIMessage::OnRecipientSaved(bool created) {
  stateFlags_ |= created ? kMsgRecipientAdded : kMsgRecipientChanged;
}

HRESULT VNMAPIMessage::RemoveRecipientRow(ULONG rowNumber) {
  const HRESULT hr = RemoveChildEntry(MAPI_MAILUSER, rowNumber);
  // Set only after a successful removal, so a failed one does not mark the recipients as changed.
  if (SUCCEEDED(hr)) stateFlags_ |= kMsgRecipientChanged;
  return hr;
}

// ---- IMessage -----------------------------------------------------------------------------------

HRESULT VNMAPIMessage::GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (!lppTable) return E_POINTER;
  *lppTable = nullptr;
  MessageLockScope lock(this);
  auto* table = new (std::nothrow) MAPITableRecipientTable(this, ulFlags);
  if (!table) return E_OUTOFMEMORY;
  const void* columns = (ulFlags & MAPI_UNICODE) ? static_cast<const void*>(&kWideRecipientColumns)
                                                 : static_cast<const void*>(&kNarrowRecipientColumns);
  // The columns are set before the table is handed out, so the caller sees strings of the type its
  // MAPI_UNICODE flag asked for.
  const HRESULT hr = table->SetColumns(const_cast<LPSPropTagArray>(RecipientTagsOf(columns)), 0);
  if (FAILED(hr)) {
    table->Release();
    return hr;
  }
  *lppTable = table;
  return S_OK;
}

// Adds the rows in order and stops at the first failure; rows added before it stay, as nothing is
// rolled back.
HRESULT VNMAPIMessage::AddRecipientRows(LPADRLIST rows) {
  for (ULONG i = 0; i < rows->cEntries; ++i) {
    VNMAPIRecipient* recipient = nullptr;
    HRESULT hr = CreateRecipient(&recipient);
    if (FAILED(hr)) return hr;
    const ADRENTRY& row = rows->aEntries[i];
    // The new row keeps its own row id and identifier; the caller's are not its.
    std::vector<SPropValue> values;
    for (ULONG v = 0; v < row.cValues; ++v) {
      const ULONG tag = row.rgPropVals[v].ulPropTag;
      if (tag != PR_ROWID && tag != PR_INSTANCE_KEY && tag != PR_RECORD_KEY && PROP_TYPE(tag) != PT_ERROR)
        values.push_back(row.rgPropVals[v]);
    }
    // A row with nothing left after filtering still creates its recipient; SetProps is just not
    // called with a count of zero.
    hr = values.empty() ? S_OK : recipient->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    recipient->Release();
    if (FAILED(hr)) return hr;
    stateFlags_ |= kMsgRecipientChanged;
  }
  return S_OK;
}

HRESULT VNMAPIMessage::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) {
  MessageLockScope lock(this);
  if (stateFlags_ & kMsgReadOnly) return E_ACCESSDENIED;
  if (!lpMods) return E_INVALIDARG;
  // Compares the whole flag value, so a combination such as MODRECIP_ADD with MODRECIP_REMOVE ends
  // in the default case.
  switch (ulFlags) {
    case 0: {
      MAPIDirectory* directory = nullptr;
      HRESULT hr = OpenRecipientDirectory(kOpenOrCreate, &directory);
      if (SUCCEEDED(hr) && directory) {
        // The numbers are copied and the directory released before anything is removed, so the
        // loop does not walk a directory that its own removals are changing.
        const std::vector<ULONG> numbers = ChildNumbers(directory);
        directory->Release();
        for (ULONG number : numbers)
          if (FAILED(RemoveRecipientRow(number))) return E_INVALIDARG;
      }
      return AddRecipientRows(lpMods);
    }
    case MODRECIP_ADD:
      return AddRecipientRows(lpMods);
    case MODRECIP_MODIFY: {
      MAPIDirectory* directory = nullptr;
      HRESULT hr = OpenRecipientDirectory(kOpenOrCreate, &directory);
      if (FAILED(hr) || !directory) return MAPI_E_NOT_FOUND;
      for (ULONG i = 0; i < lpMods->cEntries && SUCCEEDED(hr); ++i) {
        const ADRENTRY& row = lpMods->aEntries[i];
        const SPropValue* rowId = FindValue(row.rgPropVals, row.cValues, PR_ROWID);
        if (!rowId) continue;
        // The row id of a row is its number minus one (the recipient object's own rule).
        BYTE entryId[kEntryIdBytes] = {};
        MAPIEntry* entry = nullptr;
        // Row id 0 belongs to number 1, hence the addition. A row that no longer exists is
        // skipped, and the remaining rows are still processed.
        if (FAILED(EntryIdOfChildEntry(MAPI_MAILUSER, static_cast<ULONG>(rowId->Value.l) + 1, entryId)) ||
            FAILED(directory->FindEntry(entryId, &entry)) || !entry)
          continue;
        IMAPIProp* recipient = nullptr;
        // A failure here or in SetProps ends the loop through its condition and becomes the
        // result; rows already modified keep their new values.
        hr = OpenRecipientForEntry(entry, MAPI_MODIFY, &recipient);
        entry->Release();
        if (SUCCEEDED(hr)) {
          std::vector<SPropValue> values;
          for (ULONG v = 0; v < row.cValues; ++v)
            if (row.rgPropVals[v].ulPropTag != PR_ROWID && PROP_TYPE(row.rgPropVals[v].ulPropTag) != PT_ERROR)
              values.push_back(row.rgPropVals[v]);
          hr = values.empty() ? S_OK : recipient->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
          recipient->Release();
        }
        stateFlags_ |= kMsgRecipientChanged;
      }
      directory->Release();
      return hr;
    }
    case MODRECIP_REMOVE:
      for (ULONG i = 0; i < lpMods->cEntries; ++i) {
        const ADRENTRY& row = lpMods->aEntries[i];
        const SPropValue* rowId = FindValue(row.rgPropVals, row.cValues, PR_ROWID);
        // Unlike MODRECIP_MODIFY, which skips a row without a row id, removal stops here with an
        // error. Rows removed earlier in the list stay removed.
        if (!rowId) return E_HANDLE;
        const HRESULT hr = RemoveRecipientRow(static_cast<ULONG>(rowId->Value.l) + 1);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// ---- The copy into a foreign message -------------------------------------------------------------

HRESULT VNMAPIMessage::CopyRecipientsTo(IMessage* destination) {
  if (!destination) return E_INVALIDARG;
  const bool wide = CurrentOptions()->OutlookMajor() >= kUnicodeRowsOutlookMajor;
  LPMAPITABLE table = nullptr;
  HRESULT hr = GetRecipientTable(wide ? MAPI_UNICODE : 0, &table);
  if (FAILED(hr)) return hr;
  bool added = false;
  // Every row is read, however many there are.
  while (SUCCEEDED(hr)) {
    LPSRowSet rows = nullptr;
    hr = table->QueryRows(kRecipientCopyBatchRows, 0, &rows);
    if (FAILED(hr) || !rows) break;
    if (rows->cRows == 0) {
      // An empty set marks the end of the table, but it is still an allocation and has to be
      // freed.
      FreeProws(rows);
      break;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
      SRow& row = rows->aRow[r];
      for (ULONG v = 0; v < row.cValues; ++v) {
        SPropValue& value = row.lpProps[v];
        // MAPI returns a missing column as its property id with type PT_ERROR, so the id and the
        // type are tested separately. Rows with a usable name are left alone.
        if (PROP_ID(value.ulPropTag) != PROP_ID(PR_DISPLAY_NAME_W) || PROP_TYPE(value.ulPropTag) != PT_ERROR) continue;
        const SPropValue* address = nullptr;
        for (ULONG a = 0; a < row.cValues; ++a)
          if (PROP_ID(row.lpProps[a].ulPropTag) == PROP_ID(PR_EMAIL_ADDRESS_W) &&
              PROP_TYPE(row.lpProps[a].ulPropTag) != PT_ERROR)
            address = &row.lpProps[a];
        if (address) {
          // Takes over the address's own string type: a PT_UNICODE address produces
          // PR_DISPLAY_NAME_W, a PT_STRING8 one PR_DISPLAY_NAME_A. The text is shared with the
          // address column, not copied.
          value.ulPropTag = PROP_TAG(PROP_TYPE(address->ulPropTag), PROP_ID(PR_DISPLAY_NAME_W));
          value.Value = address->Value;
        } else {
          value.ulPropTag = PR_DISPLAY_NAME_A;
          value.Value.lpszA = const_cast<char*>(kUnspecifiedName);
        }
      }
    }
    // MAPI lays out SRowSet and ADRLIST alike, which is what permits the cast. The rows must stay
    // allocated until this call returns.
    hr = destination->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<LPADRLIST>(rows));
    added = added || SUCCEEDED(hr);
    FreeProws(rows);
  }
  table->Release();
  // With no batch added, the destination is left unsaved. A failed read or add also returns here
  // without saving, even if earlier batches went in.
  if (FAILED(hr) || !added) return hr;
  IVNMapiMessage* provider = nullptr;
  if (SUCCEEDED(destination->QueryInterface(IID_IVNMapiMessage, reinterpret_cast<void**>(&provider))) && provider) {
    // Registered open for editing, the save only marks the message (it commits later).
    provider->RegisterOpen(kRegisterOpenWritable | kRegisterOpenInspector);
    // The save has to fall between RegisterOpen and UnregisterOpen to be treated as one made while
    // editing. Its result is kept so that both cleanup calls run whether or not it succeeded.
    hr = destination->SaveChanges(KEEP_OPEN_READWRITE);
    provider->UnregisterOpen();
    provider->Release();
    return hr;
  }
  return destination->SaveChanges(KEEP_OPEN_READWRITE);
}
