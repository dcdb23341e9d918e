/*
 * Finds the entry identifier of a default folder from its number. A table tells where each
 * identifier is kept: in a property of the store, in the store's receive folder setting, or in a
 * property of the Inbox, which then has to be found and opened first. A missing folder is S_FALSE,
 * a success code, so results must be compared with S_OK before the identifier is used.
 */
#include "object_model/default_folders.h"

namespace vnoutlook {
namespace {

// Entry identifiers of the folders of other item kinds, kept on the Inbox.
constexpr ULONG PR_IPM_APPOINTMENT_ENTRYID = PROP_TAG(PT_BINARY, 0x36D0);
constexpr ULONG PR_IPM_CONTACT_ENTRYID = PROP_TAG(PT_BINARY, 0x36D1);
constexpr ULONG PR_IPM_JOURNAL_ENTRYID = PROP_TAG(PT_BINARY, 0x36D2);
constexpr ULONG PR_IPM_NOTE_ENTRYID = PROP_TAG(PT_BINARY, 0x36D3);
constexpr ULONG PR_IPM_TASK_ENTRYID = PROP_TAG(PT_BINARY, 0x36D4);
constexpr ULONG PR_IPM_DRAFTS_ENTRYID = PROP_TAG(PT_BINARY, 0x36D7);

enum class Source { kStore, kReceiveFolder, kInbox };

// tag is 0 and not read for the receive folder, which is found by message class and not by a
// property.
struct DefaultFolder {
  LONG number;  // OlDefaultFolders
  Source source;
  ULONG tag;    // of the store or the Inbox
};

// For example, 9 leads to the Inbox, which is opened and asked for PR_IPM_APPOINTMENT_ENTRYID. A
// number with no row here ends in E_INVALIDARG.
const DefaultFolder kDefaultFolders[] = {
    {3, Source::kStore, PR_IPM_WASTEBASKET_ENTRYID},   // olFolderDeletedItems
    {4, Source::kStore, PR_IPM_OUTBOX_ENTRYID},        // olFolderOutbox
    {5, Source::kStore, PR_IPM_SENTMAIL_ENTRYID},      // olFolderSentMail
    {6, Source::kReceiveFolder, 0},                    // olFolderInbox
    {9, Source::kInbox, PR_IPM_APPOINTMENT_ENTRYID},   // olFolderCalendar
    {10, Source::kInbox, PR_IPM_CONTACT_ENTRYID},      // olFolderContacts
    {11, Source::kInbox, PR_IPM_JOURNAL_ENTRYID},      // olFolderJournal
    {12, Source::kInbox, PR_IPM_NOTE_ENTRYID},         // olFolderNotes
    {13, Source::kInbox, PR_IPM_TASK_ENTRYID},         // olFolderTasks
    {16, Source::kInbox, PR_IPM_DRAFTS_ENTRYID},       // olFolderDrafts
};

// The binary property, or S_FALSE when the object has none.
HRESULT ReadIdentifier(IMAPIProp* object, ULONG tag, Bytes* id) {
  LPSPropValue value = nullptr;
  const HRESULT hr = HrGetOneProp(object, tag, &value);
  if (hr == MAPI_E_NOT_FOUND) return S_FALSE;
  if (FAILED(hr)) return hr;
  // A property that is there but empty counts as missing, and id is then left as it was.
  const bool present = value->Value.bin.cb != 0;
  if (present) id->assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  MAPIFreeBuffer(value);
  return present ? S_OK : S_FALSE;
}

// The Inbox: the receive folder of ordinary messages.
HRESULT InboxId(IMsgStore* store, Bytes* id) {
  ULONG cb = 0;
  LPENTRYID entryId = nullptr;
  // MAPI_UNICODE tells the store that the class is UTF-16 text behind the LPTSTR type. The last
  // argument is null because the class that matched is not needed.
  const HRESULT hr = store->GetReceiveFolder(const_cast<LPTSTR>(u"IPM"), MAPI_UNICODE, &cb, &entryId, nullptr);
  if (hr == MAPI_E_NOT_FOUND) return S_FALSE;
  if (FAILED(hr)) return hr;
  const bool present = cb != 0 && entryId != nullptr;
  // The identifier is copied out, since the store's buffer is freed just below.
  if (present) id->assign(reinterpret_cast<BYTE*>(entryId), reinterpret_cast<BYTE*>(entryId) + cb);
  MAPIFreeBuffer(entryId);
  return present ? S_OK : S_FALSE;
}

}  // namespace

HRESULT DefaultFolderEntryId(IMsgStore* store, LONG number, Bytes* entryId) {
  for (const DefaultFolder& folder : kDefaultFolders) {
    if (folder.number != number) continue;
    switch (folder.source) {
      case Source::kStore:
        return ReadIdentifier(store, folder.tag, entryId);
      case Source::kReceiveFolder:
        return InboxId(store, entryId);
      case Source::kInbox: {
        Bytes inboxId;
        HRESULT hr = InboxId(store, &inboxId);
        // S_FALSE leaves here too: without an Inbox there is no object that could hold the other
        // identifiers.
        if (hr != S_OK) return hr;
        ULONG type = 0;
        Held<IMAPIProp> inbox;
        // Flags of 0 ask for read-only access, enough for reading one property. The null interface
        // asks for the object's standard one, which for a folder derives from IMAPIProp.
        hr = store->OpenEntry(static_cast<ULONG>(inboxId.size()), reinterpret_cast<LPENTRYID>(inboxId.data()), nullptr, 0,
                              &type, reinterpret_cast<LPUNKNOWN*>(inbox.out()));
        // An Inbox identifier that no longer leads to a folder is treated like a missing folder,
        // not as an error.
        if (hr == MAPI_E_NOT_FOUND) return S_FALSE;
        if (FAILED(hr)) return hr;
        return ReadIdentifier(inbox.p, folder.tag, entryId);
      }
    }
  }
  return E_INVALIDARG;
}

}  // namespace vnoutlook
