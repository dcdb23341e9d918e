/*
 * Opens provider folders, messages and item objects from hexadecimal entry identifiers, and
 * handles Outlook folders, the service flags and the check-in state. The functions that open MAPI
 * objects first get a session through ExportSession, then go through OpenEntryByHexIds, which
 * opens the store and then the entry inside it. BrowseFolder takes its identifiers from Outlook's
 * folder picker and then joins the same path. The check-in settings live in GlobalOptions, shared
 * by the whole process, while the service flags are kept in the registry.
 */
#include "provider/exported_functions.h"

#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/user/windows.h"
#include "state/global_options.h"
#include "support/hex_entry_ids.h"
#include "state/lib_control_data.h"
#include "support/binary_data.h"
#include "support/interface_refs.h"
#include "support/outlook_automation.h"
#include "support/registry_keys.h"
#include "support/system_strings.h"
#include "support/text_encodings.h"
#include "upload/messages_in_queue.h"
#include "vnclient/ids.h"

namespace vncms {
namespace {

constexpr const WCHAR* kSettingsSection = u"VNCMS\\Settings";
constexpr const WCHAR* kServiceFlagsValue = u"ServiceFlags";
// MAPI_LOGON_UI lets the logon show a dialog, so Open has to expect a user's cancel. MAPI_NO_MAIL
// keeps the session out of sending and receiving mail.
constexpr ULONG kOwnLogonFlags = MAPI_LOGON_UI | MAPI_USE_DEFAULT | MAPI_NO_MAIL;
constexpr ULONG kOpenStoreFlags = MDB_NO_DIALOG | MDB_NO_MAIL;
constexpr ULONG kFolderRecordChannelBits = kFolderRecordsHeld | kFolderRecordsTimeLimited;

// The caller's session, or one of the call's own: MAPI initialised and logged on to the
// default profile, released and uninitialised when the call ends.
class ExportSession {
 public:
  // A given session is only borrowed: own_ stays false, so the destructor leaves it alone.
  explicit ExportSession(IMAPISession* given) : session_(given) {}
  // The session must be released before MAPIUninitialize. It is null here when MAPI was
  // initialised but the logon failed.
  ~ExportSession() {
    if (!own_) return;
    if (session_) session_->Release();
    MAPIUninitialize();
  }
  // A copy would release the session and uninitialise MAPI a second time.
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  // 0, or -103, -1, -104, -201.
  LONG Open(ULONG_PTR uiParam) {
    if (session_) return kExportOk;
    if (FAILED(MAPIInitialize(nullptr))) return kExportNoMapi;
    // Set before the logon, so that the destructor balances MAPIInitialize even when the logon
    // fails.
    own_ = true;
    const HRESULT result = MAPILogonEx(uiParam, nullptr, nullptr, kOwnLogonFlags, &session_);
    if (SUCCEEDED(result) && session_) return kExportOk;
    session_ = nullptr;
    if (result == MAPI_E_USER_CANCEL) return kExportCancelled;
    if (result == MAPI_E_LOGON_FAILED) return kExportLogonFailed;
    return kExportFailed;
  }
  IMAPISession* Get() const { return session_; }

 private:
  IMAPISession* session_;
  bool own_ = false;
};

// A decoded hexadecimal entry identifier.
class HexEntryId {
 public:
  ~HexEntryId() {
    if (bytes_) GlobalFree(bytes_);
  }
  // Call this once per object: a second call would overwrite bytes_ without freeing the first
  // block.
  bool Decode(LPCWSTR text) { return SUCCEEDED(HexToBinary(text, &bytes_, &size_)); }
  ULONG Size() const { return size_; }
  LPENTRYID Get() const { return reinterpret_cast<LPENTRYID>(bytes_); }

 private:
  BYTE* bytes_ = nullptr;
  ULONG size_ = 0;
};

// Opens the store and the entry as `entryInterface`. 0, -202 or -221.
LONG OpenEntryByHexIds(IMAPISession* session, ULONG_PTR uiParam, LPCWSTR storeHex, LPCWSTR entryHex,
                       REFIID entryInterface, IVNMsgStore** store, IUnknown** entry) {
  // On success the caller owns one reference to the store and one to the entry; on failure neither
  // output is written.
  HexEntryId entryId;
  HexEntryId storeId;
  // Both texts are decoded before any MAPI call, so a null or empty identifier gives -202 without
  // opening a store.
  if (!entryId.Decode(entryHex) || !storeId.Decode(storeHex)) return kExportBadEntryId;
  LPMDB opened = nullptr;
  if (FAILED(session->OpenMsgStore(uiParam, storeId.Size(), storeId.Get(), &IID_IVNMsgStore, kOpenStoreFlags,
                                   &opened)) ||
      !opened) {
    return kExportCannotOpen;
  }
  // The store was asked for IVNMsgStore; a store of another provider does not answer it.
  HeldRef<IVNMsgStore> ownStore;
  const HRESULT asked = opened->QueryInterface(IID_IVNMsgStore, reinterpret_cast<void**>(ownStore.out()));
  // ownStore holds its own reference, so the first pointer is dropped whatever the answer was.
  opened->Release();
  if (FAILED(asked) || !ownStore) return kExportCannotOpen;
  ULONG objectType = 0;
  IUnknown* object = nullptr;
  if (FAILED(ownStore->OpenEntry(entryId.Size(), entryId.Get(), &entryInterface, 0, &objectType, &object)) ||
      !object) {
    return kExportCannotOpen;
  }
  // The provider answers the interface asked for; any other provider's object is refused.
  IUnknown* typed = nullptr;
  const HRESULT typedResult = object->QueryInterface(entryInterface, reinterpret_cast<void**>(&typed));
  object->Release();
  if (FAILED(typedResult) || !typed) return kExportCannotOpen;
  *entry = typed;
  *store = ownStore.release();
  return kExportOk;
}

// A null or empty specialFolder gives the folder itself; otherwise that name is opened through the
// folder. *folder is written only on success, with one reference for the caller.
LONG OpenFolderByHexIds(IMAPISession* session, ULONG_PTR uiParam, LPCWSTR storeHex, LPCWSTR folderHex,
                        LPCWSTR specialFolder, IVNMapiFolder** folder) {
  IVNMsgStore* store = nullptr;
  IUnknown* entry = nullptr;
  const LONG opened = OpenEntryByHexIds(session, uiParam, storeHex, folderHex, IID_IVNMapiFolder, &store, &entry);
  if (opened != kExportOk) return opened;
  store->Release();
  // The cast is valid because OpenEntryByHexIds got this pointer by asking for IID_IVNMapiFolder.
  auto* openedFolder = static_cast<IVNMapiFolder*>(entry);
  if (specialFolder && *specialFolder) {
    IVNMapiFolder* special = nullptr;
    const HRESULT result = openedFolder->OpenSpecialFolder(specialFolder, &special);
    // Released before the result is tested, so the starting folder is dropped on success and on
    // failure.
    openedFolder->Release();
    if (FAILED(result) || !special) return kExportCannotOpen;
    openedFolder = special;
  }
  *folder = openedFolder;
  return kExportOk;
}

// Unlike OpenFolderByHexIds this hands the store on as well, because FolderEntryIdFromPostedItem
// still needs it. The caller releases both.
LONG OpenMessageByHexIds(IMAPISession* session, ULONG_PTR uiParam, LPCWSTR storeHex, LPCWSTR messageHex,
                         IVNMapiMessage** message, IVNMsgStore** store) {
  IUnknown* entry = nullptr;
  const LONG opened = OpenEntryByHexIds(session, uiParam, storeHex, messageHex, IID_IVNMapiMessage, store, &entry);
  if (opened == kExportOk) *message = static_cast<IVNMapiMessage*>(entry);
  return opened;
}

// The Outlook Application object and its "MAPI" name space: 0, -500 or -201.
LONG OpenOutlookNameSpace(IDispatch** application, IDispatch** nameSpace) {
  // Callers start both pointers at null and release both whatever the answer, because the
  // application may already be open when the name space fails.
  if (FAILED(CreateOutlookApplication(application)) || !*application) return kExportNoOutlook;
  BString mapi;
  if (!mapi.Assign(u"MAPI")) return kExportFailed;
  if (DispGetNameSpace(*application, mapi.GetBstr(), nameSpace) != S_OK || !*nameSpace) return kExportFailed;
  return kExportOk;
}

// A nonzero isFolder opens the entry as IVNMapiFolder, zero as IVNMapiMessage; an entry that does
// not answer the chosen interface gives -221. Either object is then asked for its IItemObj, and
// the caller owns that reference.
LONG ItemObjOnSession(IMAPISession* session, ULONG_PTR uiParam, LPCWSTR storeHex, LPCWSTR entryHex, LONG isFolder,
                      IUnknown** item) {
  IUnknown* object = nullptr;
  if (isFolder) {
    IVNMapiFolder* folder = nullptr;
    const LONG opened = OpenFolderByHexIds(session, uiParam, storeHex, entryHex, nullptr, &folder);
    if (opened != kExportOk) return opened;
    object = folder;
  } else {
    IVNMapiMessage* message = nullptr;
    IVNMsgStore* store = nullptr;
    const LONG opened = OpenMessageByHexIds(session, uiParam, storeHex, entryHex, &message, &store);
    if (opened != kExportOk) return opened;
    store->Release();
    object = message;
  }
  const HRESULT result = object->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(item));
  object->Release();
  return SUCCEEDED(result) && *item ? kExportOk : kExportCannotOpen;
}

}  // namespace

LONG NotImplemented() { return kExportNotImplemented; }

LONG GetCheckinControlFlags(ULONG* word) {
  if (word) *word = GlobalOptions.CheckinControl;
  return kExportOk;
}

// Passes the present CheckinControlValue back in, so that only the flag word is changed.
LONG SetCheckinControlFlags(ULONG word) {
  ReplaceCheckinControl(word, GlobalOptions.CheckinControlValue);
  return kExportOk;
}

// The action bits are tested in order and the first match wins: flags 0x88 runs the 0x8 branch and
// ignores 0x80. With none of the three set, flags and value become the new check-in control. Only
// the folder record branch can answer 1, meaning that the registration was taken.
LONG SetCheckinControlParams(ULONG flags, LONG value, IUnknown* object) {
  if (flags & kCheckinAddinStarts) {
    GetUploadQueue().Start(TRUE);
    if (object) RegisterApplication(object);
  } else if (flags & kCheckinAddinEnds) {
    DeleteFolderRecords();
    RegisterApplication(nullptr);  // takes effect on the registering thread only
  } else if (flags & kCheckinRegisterFolderRecords) {
    // Without this permission bit the call answers 0 and leaves the message, the window and the
    // state bits as they were.
    if (!(GlobalOptions.FolderRecordState & kFolderRecordsMayRegister)) return 0;
    GlobalOptions.FolderRecordMessage = static_cast<UINT>(value);
    // The add-in passes its window here; it is kept as a handle and never called through.
    GlobalOptions.FolderRecordWindow = reinterpret_cast<HWND>(object);
    if (object) {
      // The held bit is set before the time limit is dropped, so a reader between the two steps
      // still sees the records as held.
      GlobalOptions.FolderRecordState.fetch_or(kFolderRecordsHeld);
      GlobalOptions.FolderRecordState.fetch_and(~kFolderRecordsTimeLimited);
    } else {
      // No window ends the registration: both bits go in a single step.
      GlobalOptions.FolderRecordState.fetch_and(~kFolderRecordChannelBits);
    }
    return 1;
  }
  ReplaceCheckinControl(flags, value);
  return 0;
}

LONG GetEntryIdFromVNHandle(void* reserved, LONG sequence, BSTR* folderHex, BSTR* storeHex) {
  // Refused before TakeFolderRecord is called, so the records are not touched.
  if (reserved) return kExportNotImplemented;
  MyBinaryData store;
  MyBinaryData folder;
  if (FAILED(TakeFolderRecord(sequence, &store, &folder))) return kExportNoRecord;
  // Either output may be null when the caller wants only one identifier.
  if (storeHex) BytesToHexBstr(store.GetOwnedBytes(), store.GetOwnedSize(), storeHex);
  if (folderHex) BytesToHexBstr(folder.GetOwnedBytes(), folder.GetOwnedSize(), folderHex);
  return kExportOk;
}

// Writes the whole value, so a caller that changes one bit has to read the others first and pass
// them back.
LONG SetServiceFlags(ULONG flags) {
  VNClientRegistryKey settings(kSettingsSection);
  return settings.SetDword(kServiceFlagsValue, flags);
}

LONG GetServiceFlags(ULONG* flags) {
  VNClientRegistryKey settings(kSettingsSection);
  // A missing value reads as 0, so the caller cannot tell it from flags that are all clear.
  const DWORD value = settings.QueryDword(kServiceFlagsValue, 0);
  if (flags) *flags = value;
  return kExportOk;
}

// Reads the registry on each call. With 0x5 stored, bits 0x4 give 1 and bits 0xA give 0.
int TestServiceFlag(ULONG bits) {
  ULONG flags = 0;
  GetServiceFlags(&flags);
  return (flags & bits) != 0 ? 1 : 0;
}

LONG OpenFolder(LPCWSTR storeHex, LPCWSTR folderHex, void* /*reserved*/, IVNMapiFolder** folder,
                IMAPISession* session) {
  if (!folder) return kExportCannotOpen;
  *folder = nullptr;
  ExportSession mapi(session);
  // The calling thread's active window, if it has one, becomes the parent of any logon dialog.
  const ULONG_PTR uiParam = reinterpret_cast<ULONG_PTR>(GetActiveWindow());
  const LONG logon = mapi.Open(uiParam);
  if (logon != kExportOk) return logon;
  return OpenFolderByHexIds(mapi.Get(), uiParam, storeHex, folderHex, nullptr, folder);
}

LONG ItemObjFromEntryId(LPCWSTR storeHex, LPCWSTR entryHex, LONG isFolder, IUnknown** item, IMAPISession* session) {
  if (!item) return kExportCannotOpen;
  *item = nullptr;
  ExportSession mapi(session);
  const ULONG_PTR uiParam = reinterpret_cast<ULONG_PTR>(GetActiveWindow());
  const LONG logon = mapi.Open(uiParam);
  if (logon != kExportOk) return logon;
  return ItemObjOnSession(mapi.Get(), uiParam, storeHex, entryHex, isFolder, item);
}

// The answer 0 tells that the folder was opened and asked to refresh. The folder is the special
// one when specialFolder names one.
LONG RefreshFolder(LPCWSTR storeHex, LPCWSTR folderHex, LPCWSTR specialFolder, ULONG refreshFlags,
                   IMAPISession* session) {
  ExportSession mapi(session);
  const ULONG_PTR uiParam = reinterpret_cast<ULONG_PTR>(GetActiveWindow());
  const LONG logon = mapi.Open(uiParam);
  if (logon != kExportOk) return logon;
  IVNMapiFolder* folder = nullptr;
  const LONG opened = OpenFolderByHexIds(mapi.Get(), uiParam, storeHex, folderHex, specialFolder, &folder);
  if (opened != kExportOk) return opened;
  folder->Refresh(refreshFlags);
  folder->Release();
  return kExportOk;
}

// Goes from the message to its item object, has the store open the folder for that item, and
// returns that folder's identifier in hexadecimal.
LONG FolderEntryIdFromPostedItem(LPCWSTR storeHex, LPCWSTR messageHex, BSTR* folderHex, IMAPISession* session) {
  if (!folderHex) return kExportCannotOpen;
  *folderHex = nullptr;
  ExportSession mapi(session);
  const ULONG_PTR uiParam = reinterpret_cast<ULONG_PTR>(GetActiveWindow());
  const LONG logon = mapi.Open(uiParam);
  if (logon != kExportOk) return logon;
  IVNMapiMessage* message = nullptr;
  IVNMsgStore* store = nullptr;
  const LONG opened = OpenMessageByHexIds(mapi.Get(), uiParam, storeHex, messageHex, &message, &store);
  if (opened != kExportOk) return opened;
  // Stands unless the whole chain below succeeds, so a failure at any step gives -221.
  LONG answer = kExportCannotOpen;
  IUnknown* item = nullptr;
  IMAPIFolder* folder = nullptr;
  IVNMapiFolder* ownFolder = nullptr;
  // Evaluation stops at the first failure, which leaves the later pointers null. Each step needs
  // the pointer that the one before it filled.
  if (SUCCEEDED(message->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item))) && item &&
      SUCCEEDED(store->OpenServerItem(0, item, &folder)) && folder &&
      SUCCEEDED(folder->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(&ownFolder))) && ownFolder &&
      SUCCEEDED(ownFolder->GetEntryIdHex(folderHex, nullptr)) && *folderHex) {
    answer = kExportOk;
  }
  SafeRelease(ownFolder);
  SafeRelease(folder);
  SafeRelease(item);
  message->Release();
  store->Release();
  return answer;
}

LONG OpenDefaultFolder(LONG folderNumber) {
  IDispatch* application = nullptr;
  IDispatch* nameSpace = nullptr;
  IDispatch* folder = nullptr;
  LONG answer = OpenOutlookNameSpace(&application, &nameSpace);
  if (answer == kExportOk) {
    const HRESULT result = DispGetDefaultFolder(nameSpace, folderNumber, &folder);
    if (FAILED(result)) {
      answer = kExportFailed;
    } else if (!folder) {
      // Success without a folder counts as a cancel by the user, not as a failure.
      answer = kExportCancelled;
    } else if (FAILED(DispCallDisplay(folder))) {
      answer = kExportFailed;
    }
  }
  SafeRelease(folder);
  SafeRelease(nameSpace);
  SafeRelease(application);
  return answer;
}

// Works in two stages: Outlook supplies the identifiers, then MAPI opens the folder they name.
// uiParam serves only the MAPI stage; the picker is not given it.
LONG BrowseFolder(IUnknown** item, ULONG_PTR uiParam, IMAPISession* session) {
  if (!item) return kExportCannotOpen;
  *item = nullptr;
  IDispatch* application = nullptr;
  IDispatch* nameSpace = nullptr;
  IDispatch* folder = nullptr;
  BString entryId;
  BString storeId;
  LONG answer = OpenOutlookNameSpace(&application, &nameSpace);
  if (answer == kExportOk) {
    const HRESULT picked = DispPickFolder(nameSpace, &folder);
    if (FAILED(picked)) {
      answer = kExportFailed;
    } else if (!folder) {
      // Outlook's picker reports a cancel as success with no folder.
      answer = kExportCancelled;
    } else if (FAILED(DispGetBstrProperty(folder, u"EntryID", entryId)) ||
               FAILED(DispGetBstrProperty(folder, u"StoreID", storeId))) {
      answer = kExportFailed;
    }
  }
  // The identifiers are already held in entryId and storeId, so the Outlook objects can go before
  // MAPI is opened.
  SafeRelease(folder);
  SafeRelease(nameSpace);
  SafeRelease(application);
  if (answer != kExportOk) return answer;
  // Opened only after a folder was picked, so a cancel causes no logon.
  ExportSession mapi(session);
  const LONG logon = mapi.Open(uiParam);
  if (logon != kExportOk) return logon;
  return ItemObjOnSession(mapi.Get(), uiParam, storeId.GetBstr(), entryId.GetBstr(), 1, item);
}

}  // namespace vncms
