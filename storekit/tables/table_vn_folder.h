// The server-backed folder as its tables see it: the folder a hierarchy, contents or
// calendar table lists (its owner) and the child folders that are a hierarchy table's rows.
// The folder object implements it and hands it out through IID_TableFolderObject; tests use
// small stand-ins. Members only contents tables need are declared with those tables.
#pragma once

#include "storekit/tables/table_owner_folder.h"
#include "platform/mapi.h"
#include "server/server_link_store.h"

class MAPIDirectory;
class MAPIEntry;
class MAPITable;
struct IItemObj;

// Hands out the folder as its tables see it (MAPITableVNFolder), with a reference added.
inline constexpr IID IID_TableFolderObject = {
    0x6A1C2F40, 0x53D1, 0x4E8B, {0x9C, 0x27, 0x1B, 0x74, 0x0E, 0x92, 0xC3, 0x5D}};

// Marks a folder keeps for its tables (GetTableMarks, ClearTableMarks).
namespace folder_marks {
constexpr ULONG kSubfoldersChanged = 0x1;       // the subfolder count changed
constexpr ULONG kContentsChanged = 0x2;         // the contents changed
constexpr ULONG kHierarchyRefreshRequest = 0x100;  // refresh request 0x1, shifted
constexpr ULONG kContentsRefreshRequest = 0x200;   // refresh request 0x2, shifted
}  // namespace folder_marks

// Server base class codes the tables test.
inline constexpr int kServerBaseClassServer = 1;
inline constexpr int kServerBaseClassCalendar = 5;

// Codes of the folder change notice posted to the desktop client's window.
namespace client_notify {
constexpr ULONG kHierarchyColumns = 1;
constexpr ULONG kContentsColumns = 2;
constexpr ULONG kHierarchyColumnsDone = 4;
constexpr ULONG kContentsColumnsDone = 8;
constexpr ULONG kHeartbeat = 0x1000;
}  // namespace client_notify

// Directory entry types of a folder's children.
inline constexpr ULONG kChildFolderEntryType = 3;
inline constexpr ULONG kChildMessageEntryType = 5;

class MAPITableVNFolder : public MAPITableOwnerFolder, public ServerChangeFolder {
 public:
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // Identity: the support object the folder's tables use, the object path of their key, the
  // server handle text in both widths ("" for a local folder), the server id of its store
  // and its server base class code.
  virtual LPMAPISUP GetSupportForTables() = 0;
  virtual const char* GetObjectPath() = 0;
  virtual const char* GetServerHandleText() = 0;
  virtual const WCHAR* GetServerHandleTextW() = 0;
  virtual ULONG GetStoreServerId() = 0;
  virtual int GetServerBaseClass() = 0;
  // True once the folder is closed (its store logged off or it was deleted): its tables
  // stop their idle passes. The tables hold the folder, so it is never gone under them.
  virtual bool IsClosed() = 0;

  virtual ULONG GetTableMarks() = 0;
  virtual void ClearTableMarks(ULONG marks) = 0;
  // As a hierarchy table's row: while the table-read mark is set a folder that shows a
  // mapped server object gives its shortcut display name; the re-read mark makes its next
  // GetProps read its identity back from its cached object.
  virtual void SetTableReadMark(bool on) = 0;
  virtual void MarkIdentityReread() = 0;

  // Loads the subfolders from the server when needed and hands out the child directory
  // (null when none): E_ABORT when the user cancelled.
  virtual HRESULT RefreshHierarchy(MAPITable* table, MAPIDirectory** directory) = 0;
  virtual HRESULT OpenChildDirectory(ULONG entryType, BOOL create, MAPIDirectory** directory) = 0;
  // MAPI_E_NOT_FOUND when the child's cached object is gone.
  virtual HRESULT OpenChildFolder(MAPIEntry* entry, IMAPIFolder** folder) = 0;
  // A new server item of the child with that handle text.
  virtual HRESULT CreateServerChild(const char* handle, IItemObj** item) = 0;
  virtual HRESULT CreateSubfolderWithHandle(const char* handle, IItemObj* item, IMAPIFolder** folder) = 0;
  virtual HRESULT CreateSubfolderForItem(IItemObj* item, IMAPIFolder** folder) = 0;
  // A server item bound to the folder's handle; E_NOINTERFACE for local folders.
  virtual HRESULT NewServerItem(IItemObj** item) = 0;
  // The item's record into the folder's own directory entry; display name, description and
  // modification time from it.
  virtual HRESULT StoreItemRecord(IItemObj* item) = 0;
  virtual HRESULT UpdateFromItemRecord(IItemObj* item) = 0;
  // Counts, expiry and descriptor of another open object of the same server folder.
  virtual void CopyFolderDataFrom(MAPITableVNFolder* other) = 0;

  // The folder change notice to the desktop client's window; E_NOTIMPL without one.
  virtual HRESULT PostClientWindowNotify(ULONG code, LONG value) = 0;
  // Keeps a copy of a hierarchy or contents column set (told apart by the table's flags).
  virtual HRESULT SetTableColumns(const SPropTagArray* columns, MAPITable* table) = 0;
  // Consumes the refreshed-folder notes of kinds 1 and 5 that concern this folder.
  virtual HRESULT ApplyRefreshedFolderNotes(MAPITable* table) = 0;

  // The store: its hierarchy-sort bit (set while a hierarchy table sorts), whether its
  // status notifier showed a notice in the last 15 seconds, the step of the process's
  // upload queue (S_OK when it did some work) and the drain of its server change notices
  // (S_OK when one was applied).
  virtual void SetHierarchySort(bool on) = 0;
  virtual bool StatusShownRecently() = 0;
  virtual HRESULT PumpUploadQueue() = 0;
  virtual HRESULT ProcessServerChanges() = 0;

 protected:
  ~MAPITableVNFolder() = default;
};

// The folder behind a row or an object, with a reference; null when it is none.
MAPITableVNFolder* GetTableFolder(IUnknown* object);
