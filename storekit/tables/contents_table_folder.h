// What the contents tables need of their folder beyond what every folder table needs: the
// folder's marks and counts, the refresh of its messages from the server, its directory of
// cached messages held open as the child cache, its contents row cache, and the handful of
// operations on its messages that a row needs (reading columns from the cached object,
// re-reading identity, refreshing from the server). The folder object implements it; the
// operations on messages go through the folder because it owns them and their cache entries.
#pragma once

#include "storekit/tables/table_vn_folder.h"
#include "storekit/tables/message_row_keys.h"
#include "platform/mapi.h"

class MAPIDirectory;
class MAPIEntry;
class MAPITable;
class MAPITableRowCache;
struct IItemObj;
struct VNMapiMessageRow;

// RefreshContents: the load was cancelled part-way; the messages read so far are kept.
inline constexpr HRESULT kContentsLoadCancelledPartWay = 4;
// RefreshContents modes.
inline constexpr int kRefreshContentsIfNeeded = 0;
inline constexpr int kRefreshContentsFully = -1;
// OpenChildMessage: refresh the message from the entry's stored item record.
inline constexpr ULONG kOpenMessageFromEntryRecord = 0x80000000;
// OpenChildMessage with kOpenMessageFromEntryRecord: the message serves one read of its row's
// columns and is let go after it (the folder may take it from the record by a shorter way).
inline constexpr ULONG kOpenMessageForRowRead = 0x40000000;
// The entry type of the folder's directory of associated messages.
inline constexpr ULONG kChildAssociatedEntryType = 69;
// The server base class code of server documents.
inline constexpr ULONG kServerBaseDocument = 3;

class ContentsTableFolder : public MAPITableVNFolder {
 public:
  // ---- Marks and counts --------------------------------------------------------------
  // PR_CONTENT_COUNT as the folder knows it; -1 while unknown.
  virtual LONG GetKnownItemCount() = 0;
  virtual void SetKnownItemCount(LONG count) = 0;
  // Adds the delta to PR_CONTENT_COUNT (recounting when unknown); with notify the store
  // announces the folder modified.
  virtual HRESULT AdjustContentCount(LONG delta, BOOL notify) = 0;
  // The folder's state flag that a message's cached object is gone.
  virtual void MarkMessageObjectGone() = 0;
  // The folder's server object id; 0 for a local folder.
  virtual ULONG GetServerObjectId() = 0;
  // 1 when the folder's home page is not used (its local home-page message is then listed).
  virtual HRESULT IsHomePageDisabled() = 0;

  // ---- Loading -----------------------------------------------------------------------
  // Loads the messages from the server when needed and hands out the message directory
  // (null when none): E_ABORT when the user cancelled, kContentsLoadCancelledPartWay.
  virtual HRESULT RefreshContents(MAPITable* table, MAPIDirectory** directory, int mode) = 0;
  // The message of a directory entry as a row (its IMessage); MAPI_E_NOT_FOUND when its
  // cached object is gone.
  virtual HRESULT OpenChildMessage(MAPIEntry* entry, ULONG flags, IMAPIProp** message) = 0;
  // Whether the entry's row may stand for its message until the message is needed
  // (MessageEntryRow): the message is then made by OpenChildMessage with these flags on first
  // use. A folder that does not say so gets its messages made while the rows are loaded.
  virtual bool ListsMessageByEntry(MAPIEntry* entry, ULONG flags) {
    (void)entry;
    (void)flags;
    return false;
  }
  // Brackets a sort of the folder's rows (on, then off, on one thread): the keys read between
  // are the values the rows show, not those a message loads from its content file.
  virtual void SetContentsRowSort(bool on) { (void)on; }
  // The sort keys of the message OpenChildMessage(entry, flags) would make, read without
  // making it: S_OK with *laid holding the keys the folder keeps for the entry (which the row
  // keeps no copy of; *keys is then scratch), or with *laid null and *keys filled; S_FALSE
  // when only the message can answer them.
  virtual HRESULT ReadRowKeys(MAPIEntry* entry, ULONG flags, MessageRowKeys* keys, KeptRowKeys::Ptr* laid) {
    (void)entry;
    (void)flags;
    (void)keys;
    (void)laid;
    return S_FALSE;
  }
  virtual HRESULT OpenAssociatedMessage(MAPIEntry* entry, ULONG flags, IMAPIProp** message) = 0;
  // The folder's kept contents column set (a copy for the caller, freed with MAPIFreeBuffer);
  // E_FAIL when none is kept.
  virtual HRESULT GetContentsColumns(LPSPropTagArray* columns) = 0;
  // Forgets counts, drops the row and child caches and reloads the contents tables.
  virtual HRESULT RefreshContentsFromScratch() = 0;
  // The folder forgets its open contents table (called by the table's destructor).
  virtual void DetachContentsTable(MAPITable* table) = 0;

  // ---- Child cache: the message directory held open while referenced -------------------
  // 1 when already held; E_NOTIMPL outside the memory cache mode or for local folders.
  virtual HRESULT AcquireChildCache(BOOL create) = 0;
  virtual void ReleaseChildCache(BOOL force) = 0;
  // 1 when the child cache took the directory.
  virtual HRESULT SetChildCache(MAPIDirectory* directory) = 0;
  virtual void UnlinkChildCacheEntries() = 0;
  // The delivery time the last sync of reply objects read for a message it wrote into its
  // entry, so that a row standing for the entry sorts without making its message; false when
  // none is known. The table forgets them once it listed the entries.
  virtual bool GetSyncedDeliveryTime(ULONG /*objectNumber*/, FILETIME* /*time*/) { return false; }
  virtual void ForgetSyncedDeliveryTimes() {}
  // The held directory (not referenced for the caller); null when none.
  virtual MAPIDirectory* GetChildCacheDirectory() = 0;

  // ---- Contents row cache (GetContentsRowCache of the owner folder) ---------------------
  // Without grow: 1 when the cache already holds a row per entry of the held directory, 0
  // for a fresh cache sized for them, negative without one. With grow: room for one more
  // row than the table has (a cache out of step with the table is dropped first).
  virtual HRESULT SyncContentsRowCache(MAPITable* table, BOOL grow) = 0;
  virtual void ClearContentsRowCache() = 0;
  // 1 when there were no rows.
  virtual HRESULT DropContentsRowCache() = 0;
  // Takes back the rows parked in the process-wide folder table cache: 1 when restored.
  virtual int RestoreParkedRows() = 0;

  // ---- Messages --------------------------------------------------------------------------
  // The message's identity is read again from its cached object at its next GetProps.
  virtual void MarkForReread(VNMapiMessageRow* message) = 0;
  // A row's columns from the message's cached object: the item record taken from the item
  // (or from the message's directory entry when it has none), then GetProps.
  virtual HRESULT ReadMessageColumns(VNMapiMessageRow* message, IItemObj* item, const SPropTagArray* columns,
                                     ULONG* count, LPSPropValue* values) = 0;
  // GetProps on the message's cached object with the store lock held.
  virtual HRESULT GetMessagePropsInternal(VNMapiMessageRow* message, const SPropTagArray* columns, ULONG* count,
                                          LPSPropValue* values) = 0;
  // Copies counts, names, dates and records of one open object into another of the same
  // server object.
  virtual void CopyMessageData(VNMapiMessageRow* from, VNMapiMessageRow* to) = 0;
  // Asks a server item for the properties behind the columns and fetches them.
  virtual HRESULT FetchItemColumns(IItemObj* item, const SPropTagArray* columns) = 0;
  // A server item for the message, with the columns' properties fetched; its record stored
  // in the message's entry (in the held directory when given) and its header refreshed.
  virtual HRESULT RefreshMessageFromServer(VNMapiMessageRow* message, const SPropTagArray* columns,
                                           MAPIDirectory* heldDirectory, IItemObj** item) = 0;
  // Creates and loads the message of a server item: a directory entry, and a row-cache slot
  // when a cache is given.
  virtual HRESULT CreateMessageForItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache,
                                       IMAPIProp** message) = 0;
  // Deletes the message's cached object with its directory entry (of the held directory
  // when given).
  virtual HRESULT DeleteMessageObject(VNMapiMessageRow* message, MAPIDirectory* heldDirectory) = 0;
  virtual void DeleteMessageTempFiles(VNMapiMessageRow* message) = 0;
  // Copies the message counts to the folder's other open objects.
  virtual void BroadcastContentCounts() = 0;
  // The store announces the folder modified with PR_CONTENT_COUNT.
  virtual HRESULT NotifyContentCountChanged() = 0;

 protected:
  ~ContentsTableFolder() = default;
};
