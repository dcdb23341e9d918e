#include "upload/cancelled_items_recovery.h"

#include "platform/win32/user/dialogs.h"
#include "server/object_descriptor.h"
#include "server/status_notices.h"
#include "storekit/properties/last_error.h"
#include "support/core_link.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/support_core.h"
#include "support/wide_strings.h"
#include "upload/cancelled_item_files.h"
#include "upload/messages_in_queue.h"
#include "upload/recovered_message_lookup.h"
#include "upload/upload_journal.h"
#include "vnclient/item.h"
#include "vnclient/message_import.h"

namespace {

constexpr const WCHAR* kRecoveryFolderBuiltIn = u"Cancelled Vantorial Items";
constexpr const WCHAR* kBackupFolderPart = u"MAPI\\Backup";
// The logon of the recovery: no window, the default profile, no mail spooling.
constexpr ULONG kRecoveryLogonFlags = MAPI_LOGON_UI | MAPI_USE_DEFAULT | MAPI_NO_MAIL;
// STATUS_DEFAULT_STORE in a store's PR_RESOURCE_FLAGS.
constexpr ULONG kDefaultStoreBit = 0x2;
// The second target of a backup file's import: Deleted Items.
constexpr LONG kDeletedItemsFolder = 48;
// The notice when items went into .msg files.
constexpr const WCHAR* kSavedFilesNotice = u"%d cancelled items have been recovered and moved to the folder,\r\n\r\n%s";
// Export statuses after which the item goes into a .msg file instead.
constexpr LONG kStatusMailboxRefused = -213;
constexpr LONG kStatusMailboxUnavailable = -211;
// The export of a live item: its values and its content into the message.
constexpr LONG kExportFlags = 0x21000;

std::u16string StringOf(UINT id) {
  WCHAR* text = VnsupCopyResourceString(id);
  std::u16string copy = text ? text : u"";
  free(text);
  return copy;
}

// Arguments of the import object: borrowed texts and plain numbers, nothing to clear.
VARIANT TextVariant(BSTR text) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = text;
  return value;
}

VARIANT NumberVariant(LONG number) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_I4;
  V_I4(&value) = number;
  return value;
}

}  // namespace

std::u16string RecoveryFolderName() {
  const std::u16string name = StringOf(IDS_RECOVERY_FOLDER);
  return name.empty() ? kRecoveryFolderBuiltIn : name;
}

std::u16string UploadBackupFolder() {
  WCHAR work[kLocationChars] = {};
  GetSupportCore().GetWorkFolder(work);
  // Without a Work folder there is none, rather than one relative to the current folder.
  if (!work[0]) return u"";
  std::u16string folder = work;
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder + kBackupFolderPart;
}

HRESULT OpenDefaultMessageStore(IMsgStore** store) {
  if (!store) return E_POINTER;
  *store = nullptr;
  HeldRef<IMAPISession> session;
  HRESULT hr = MAPILogonEx(0, nullptr, nullptr, kRecoveryLogonFlags, session.out());
  if (FAILED(hr)) return hr;
  HeldRef<IMAPITable> table;
  hr = session->GetMsgStoresTable(0, table.out());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  SRestriction isDefault{};
  isDefault.rt = RES_BITMASK;
  isDefault.res.resBitMask.relBMR = BMR_NEZ;
  isDefault.res.resBitMask.ulPropTag = PR_RESOURCE_FLAGS;
  isDefault.res.resBitMask.ulMask = kDefaultStoreBit;
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table.get(), reinterpret_cast<LPSPropTagArray>(&columns), &isDefault, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  if (!rows || rows->cRows == 0 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
    FreeProws(rows);
    return MAPI_E_NOT_FOUND;
  }
  const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
  hr = session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_BEST_ACCESS, store);
  FreeProws(rows);
  // The store keeps what it needs of the session; the session is logged off by its release.
  return hr;
}

HRESULT OpenCancelledItemsFolder(IMsgStore* store, const std::u16string& name, IMAPIFolder** folder) {
  if (!store || !folder) return E_POINTER;
  *folder = nullptr;
  LPSPropValue subtreeId = nullptr;
  HRESULT hr = HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtreeId);
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  HeldRef<IMAPIFolder> subtree;
  hr = store->OpenEntry(subtreeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtreeId->Value.bin.lpb), nullptr,
                        MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(subtree.out()));
  MAPIFreeBuffer(subtreeId);
  if (FAILED(hr)) return hr;
  return subtree->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(name.c_str())), nullptr,
                               nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, folder);
}

namespace {

// Where an earlier import of the backup file put its message (a run that ended between the
// import and its record): true with kRecoveredIntoFolder or kRecoveredIntoDeletedItems in
// `place`, false when the mailbox shows none.
bool ImportedEarlier(const std::u16string& backupPath, HRESULT* place) {
  const std::u16string name = BackupFileName(backupPath);
  HeldRef<IMsgStore> store;
  if (FAILED(OpenDefaultMessageStore(store.out()))) return false;
  HeldRef<IMAPIFolder> recovery;
  if (SUCCEEDED(OpenCancelledItemsFolder(store.get(), RecoveryFolderName(), recovery.out())) &&
      FindRecoveredMessage(recovery.get(), name) == S_OK) {
    *place = kRecoveredIntoFolder;
    return true;
  }
  LPSPropValue deletedId = nullptr;
  if (FAILED(HrGetOneProp(store.get(), PR_IPM_WASTEBASKET_ENTRYID, &deletedId))) return false;
  ULONG type = 0;
  HeldRef<IMAPIFolder> deleted;
  const HRESULT hr =
      store->OpenEntry(deletedId->Value.bin.cb, reinterpret_cast<LPENTRYID>(deletedId->Value.bin.lpb), nullptr,
                       MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(deleted.out()));
  MAPIFreeBuffer(deletedId);
  if (FAILED(hr) || FindRecoveredMessage(deleted.get(), name) != S_OK) return false;
  *place = kRecoveredIntoDeletedItems;
  return true;
}

}  // namespace

HRESULT RecoverBackupFile(IMessageImport* import, MessageInActiveQueue& item) {
  if (!import) return E_POINTER;
  if (item.GetBackupPath().empty()) return E_NOTIMPL;
  HRESULT earlier = E_FAIL;
  if (ImportedEarlier(item.GetBackupPath(), &earlier)) {
    RecordUploadStep(UploadStep::kRecovered, item.GetBackupPath());
    item.DeleteBackupFile();
    return earlier;
  }
  OwnedBstr path(item.GetBackupPath().c_str());
  OwnedBstr folderName(RecoveryFolderName().c_str());
  const VARIANT file = TextVariant(path.Get());
  VARIANT target = TextVariant(folderName.Get());
  VARIANT options;
  VariantInit(&options);
  LONG status = 0;
  HRESULT result = E_FAIL;
  HRESULT hr = import->ImportMessageFile(file, target, options, &status);
  if (hr == S_OK) {
    result = status == 0 ? kRecoveredIntoFolder : E_FAIL;
  } else if (FAILED(hr) && hr != STG_E_FILENOTFOUND && hr != E_ACCESSDENIED) {
    // Once more into Deleted Items; a file that is gone or locked would fail there too.
    target = NumberVariant(kDeletedItemsFolder);
    status = 0;
    hr = import->ImportMessageFile(file, target, options, &status);
    result = hr == S_OK && status == 0 ? kRecoveredIntoDeletedItems : E_FAIL;
  }
  if (result == kRecoveredIntoFolder || result == kRecoveredIntoDeletedItems) {
    // On record before the file goes: a start after a crash in between imports it no more.
    RecordUploadStep(UploadStep::kRecovered, item.GetBackupPath());
    item.DeleteBackupFile();
  }
  return result;
}

HRESULT RecoverQueuedItem(IMessageImport* import, MessageInActiveQueue& item) {
  if (!import) return E_POINTER;
  if (!item.GetBackupPath().empty()) return RecoverBackupFile(import, item);
  if (!item.GetItem()) return E_POINTER;
  HeldRef<IMsgStore> store;
  HRESULT hr = OpenDefaultMessageStore(store.out());
  if (FAILED(hr)) return hr;
  HeldRef<IMAPIFolder> folder;
  hr = OpenCancelledItemsFolder(store.get(), RecoveryFolderName(), folder.out());
  if (FAILED(hr)) return hr;
  HeldRef<IMessage> message;
  hr = folder->CreateMessage(nullptr, 0, message.out());
  if (FAILED(hr)) return hr;
  VARIANT target;
  VariantInit(&target);
  V_VT(&target) = VT_UNKNOWN;
  V_UNKNOWN(&target) = message.get();
  const VARIANT flags = NumberVariant(kExportFlags);
  LONG status = 0;
  hr = import->ExportItem(item.GetItem(), target, flags, &status);
  if (hr == S_OK && status == 0) return S_OK;
  // The mailbox cannot take it: a .msg file in the temporary folder's recovery folder.
  if (status == kStatusMailboxRefused || status == kStatusMailboxUnavailable) {
    OwnedBstr title;
    item.GetItem()->GetDisplayName(title.Out());
    std::u16string path;
    if (!MakeCancelledItemFilePath(0, title.Text(), &path)) return E_FAIL;
    OwnedBstr file(path.c_str());
    status = 0;
    hr = import->ExportItem(item.GetItem(), TextVariant(file.Get()), flags, &status);
    if (hr == S_OK && status == 0) {
      ShownRecoveryFolder().Show(path);
      return S_OK;
    }
  }
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT RecoverThroughImport(MessageInActiveQueue& item) {
  HeldRef<IMessageImport> import;
  if (FAILED(CoCreateInstance(CLSID_MessageImport, nullptr, CLSCTX_INPROC_SERVER, IID_IMessageImport,
                              reinterpret_cast<void**>(import.out()))) ||
      !import.get())
    return E_POINTER;
  LONG session = 0;
  if (import->Open(0, &session) != S_OK) return E_ACCESSDENIED;
  const HRESULT hr = RecoverQueuedItem(import.get(), item);
  import->Close();
  return hr;
}

HRESULT DeleteUploadBackupFile(const std::u16string& path) {
  MessageInActiveQueue item(0, nullptr, nullptr, kQueuedItemDefaultSize, u"", path);
  return item.DeleteBackupFile();
}

HRESULT RecoverUploadBackupFile(const std::u16string& path, VNDescriptorOwner* message) {
  if (path.empty() || !message) return E_INVALIDARG;
  MessageInActiveQueue item(0, nullptr, nullptr, kQueuedItemDefaultSize, u"", path);
  // Marked, so that the temporary item leaves a file it could not recover where it is.
  item.MarkForRecovery();
  const HRESULT result = RecoverThroughImport(item);
  const VNObjectDescriptor* descriptor = message->GetDescriptor();
  const std::u16string name = descriptor ? descriptor->GetDisplayName() : u"";
  const MAPILastError* error = message->GetLastErrorRecord();
  const int code = error ? static_cast<int>(error->LowLevelError()) : 0;
  const WCHAR* errorText = error && error->Text() ? error->Text() : u"";
  WString text;
  if (result == kRecoveredIntoFolder || result == kRecoveredIntoDeletedItems) {
    const std::u16string place =
        StringOf(result == kRecoveredIntoDeletedItems ? IDS_RECOVERY_DELETED_ITEMS : IDS_RECOVERY_FOLDER);
    text.FormatResource(IDS_COMMIT_BACKUP_RECOVERED, place.c_str(), name.c_str(), code, errorText);
  } else {
    text.FormatResource(IDS_COMMIT_BACKUP_KEPT, path.c_str(), name.c_str(), code, errorText,
                        static_cast<unsigned>(result));
  }
  const std::u16string caption = StringOf(IDS_STATUS_CAPTION);
  MessageBoxW(nullptr, text.GetTextOrEmpty(), caption.c_str(), MB_TOPMOST | MB_ICONWARNING);
  return result;
}

ULONG RecoverItemsIntoMailbox(const std::vector<MessageInActiveQueue*>& items) {
  // An item a worker left behind still uploads is not given up: its backup stays.
  auto eligible = [](const MessageInActiveQueue* item) {
    return item && item->IsMarkedForRecovery() && !item->IsRunning();
  };
  LONG waiting = 0;
  for (MessageInActiveQueue* item : items)
    if (eligible(item)) ++waiting;
  if (waiting == 0) return 0;
  LONG recovered = 0, deleted = 0, failed = 0;
  HeldRef<IMessageImport> import;
  if (SUCCEEDED(CoCreateInstance(CLSID_MessageImport, nullptr, CLSCTX_INPROC_SERVER, IID_IMessageImport,
                                 reinterpret_cast<void**>(import.out()))) &&
      import.get()) {
    LONG session = 0;
    if (import->Open(0, &session) == S_OK) {
      for (MessageInActiveQueue* item : items) {
        if (!eligible(item)) continue;
        // Each item is tried once per run; one that could not be moved keeps its mark, and
        // with it its backup file for the next scan.
        item->ClearRecovery();
        const HRESULT hr = RecoverQueuedItem(import.get(), *item);
        if (hr == kRecoveredIntoFolder) {
          ++recovered;
        } else if (hr == kRecoveredIntoDeletedItems) {
          ++deleted;
        } else {
          item->MarkForRecovery();
          ++failed;
        }
        --waiting;
      }
      import->Close();
    }
  }
  const std::u16string caption = StringOf(IDS_STATUS_CAPTION);
  WString text;
  if (waiting > 0 || failed > 0) {
    const std::u16string backups = UploadBackupFolder();
    if (recovered + deleted > 0) {
      text.FormatResource(IDS_RECOVERY_PARTLY_FAILED, static_cast<int>(recovered + deleted),
                          static_cast<int>(failed + waiting), backups.c_str());
    } else {
      text.FormatResource(IDS_RECOVERY_FAILED, static_cast<int>(failed + waiting), backups.c_str());
    }
    MessageBoxW(nullptr, text.GetTextOrEmpty(), caption.c_str(), MB_TOPMOST | MB_ICONWARNING | MB_OK);
  } else if (!ShownRecoveryFolder().Folder().empty()) {
    WString saved;
    saved.Format(kSavedFilesNotice, static_cast<int>(recovered), ShownRecoveryFolder().Folder().c_str());
    DriveUiNotice(saved.GetTextOrEmpty(), caption.c_str());
  } else {
    const UINT placeId = recovered > 0 && deleted > 0 ? IDS_RECOVERY_EITHER_FOLDER
                         : deleted > 0                ? IDS_RECOVERY_DELETED_ITEMS
                                                      : IDS_RECOVERY_FOLDER;
    const std::u16string place = StringOf(placeId);
    text.FormatResource(IDS_RECOVERY_DONE, static_cast<int>(recovered + deleted), place.c_str());
    DriveUiNotice(text.GetTextOrEmpty(), caption.c_str());
  }
  return static_cast<ULONG>(recovered + deleted);
}
