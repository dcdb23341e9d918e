// The contents table of a server-backed folder, one row per message (the IMessage of the
// folder's message object), built from the folder's directory of cached messages after the
// folder refreshed it from the server; in the memory cache mode the rows' column values come
// from the folder's contents row cache. Its idle pass applies the message events queued for
// the folder (contents_table_events.cpp). And the associated-contents table, the folder's
// associated messages, loaded once by the first SetColumns.
#pragma once

#include <memory>
#include <vector>

#include "storekit/tables/folder_tables.h"
#include "storekit/tables/kept_restriction.h"
#include "state/lib_control_data.h"

class ContentsTableFolder;
class MAPIPropValues;
class MAPITableRowCache;
struct VNMapiMessageRow;

// Third option word: contents-table Unadvise drops the child and row caches, and loading
// rows keeps directory entries linked to their messages.
inline constexpr ULONG kOptions3ContentsCachesLinked = 0x08000000;

// Flag bits of the contents tables (the table's flag word).
namespace contents_flags {
// The last contents load was cancelled by the user part-way.
constexpr ULONG kLoadCancelled = 0x00020000;
// A restriction has been applied to the rows.
constexpr ULONG kRestricted = 0x00040000;
// The applied restriction keeps every row.
constexpr ULONG kRestrictedToAllRows = 0x00080000;
// The row cache's slots are out of step with the rows.
constexpr ULONG kCacheOutOfStep = 0x00100000;
// A message was added by an event; the content count is announced by the next quiet pass.
constexpr ULONG kContentCountChanged = 0x00200000;
// A reload started by a row deletion runs: the row cache's slots stay as they are.
constexpr ULONG kDeletionReload = 0x00400000;
}  // namespace contents_flags

// More queued events than this for one folder make the pass refresh the folder from scratch.
inline constexpr int kMaxQueuedContentsEvents = 10;

class MAPITableContentsTable : public MAPITableOfVNFolder {
 public:
  MAPITableContentsTable(ContentsTableFolder* folder, ULONG flags);

  // Marks every row's message for a re-read of its identity, asks for a full refresh with
  // the lowest bit, then announces TABLE_RELOAD.
  HRESULT NotifyReload(ULONG reloadFlag) override;
  HRESULT RemoveRowAt(int index, IMAPIProp* retired) override;
  void ClearRows() override;

  // Adds the row of a new message at its sorted place and announces it.
  HRESULT AddRowInOrder(IMAPIProp* message, IItemObj* serverItem);
  // The index of the first row whose message has that server handle text; -1 when none.
  int FindRowByName(const char* handle);
  // The message of a row with a reference; E_INVALIDARG outside the rows or for a hole.
  HRESULT GetRowObject(int index, VNMapiMessageRow** message);
  // One property of a row from the row property provider, without opening the message.
  HRESULT GetRowProp(int index, ULONG tag, MAPIPropValues& out);

  // The by-name operations of the event pass; each takes the store lock itself.
  HRESULT AddRowByName(const char* handle, ULONG announceOnly) override;
  HRESULT DeleteRowByName(const char* handle, ULONG announceOnly) override;
  HRESULT ModifyRowByName(const char* handle, ULONG announceOnly) override;
  // Applies the queued message events of the folder (idle pass).
  HRESULT ApplyPendingEvents() override;

 protected:
  ~MAPITableContentsTable() override;

  ContentsTableFolder* ContentsFolder() const { return folder_; }

  // Restrictions (contents_table_restriction.cpp). Restrict filters the rows by the
  // restriction, tested against each row's own object; a later restriction replaces the one
  // in force, a null one lifts it, and one given with TBL_BATCH is kept and applied before
  // the next call that reads the rows. The folder's count is never the filtered one.
  HRESULT RestrictImpl(LPSRestriction restriction, ULONG flags) override;
  HRESULT FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override;
  HRESULT QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) override;
  HRESULT SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) override;
  HRESULT QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) override;
  // Whether a restriction filters the rows (the all-rows form filters none).
  bool IsRestricted() const { return (Flags() & contents_flags::kRestricted) != 0; }
  // A restriction given with TBL_BATCH is applied now; the status is complete again.
  HRESULT ApplyBatchedRestriction();
  // After the rows were built: the restriction in force drops the rows it does not keep.
  void FilterBuiltRows();
  // Whether the row passes the restriction in force (every row passes without one).
  bool PassesRestriction(IMAPIProp* row);
  // The rows the last build listed before the restriction filtered them.
  int UnfilteredRowCount() const { return IsRestricted() ? unfilteredRows_ : Rows().GetCount(); }
  // Takes the folder's kept contents column set when the table has none.
  void TakeFolderColumnsIfNone();
  // Reload with the deletion-reload mark around it.
  HRESULT ReloadForDeletion();
  // A sort deferred until the rows are loaded runs now.
  void ApplyDeferredSort();
  // Whether a load may put the rows in the row cache's remembered order.
  virtual bool UseCachedOrder() const { return true; }
  // GetRowCount's answer once the folder's count is known: the count, or the loaded rows
  // when they differ (the folder's count then follows them without a notification).
  HRESULT AnswerKnownCount(ULONG* count);

  HRESULT Reload() override;
  HRESULT UnadviseImpl(ULONG connection) override;
  HRESULT GetRowCountImpl(ULONG flags, ULONG* count) override;
  HRESULT FetchRows(ULONG count, ULONG flags, LPSRowSet* rows) override;
  HRESULT RowMatches(int index, const SRestriction& restriction, IMAPIProp** row) override;
  void BeforeRowNotify(IMAPIProp* row, IMAPIProp* object) override;
  void BeforeSort() override;
  void AfterSort() override;
  HRESULT ApplySort() override;
  HRESULT GetRowColumns(IMAPIProp* row, IItemObj* serverItem, ULONG* valueCount, LPSPropValue* values,
                        int cacheIndex) override;
  void RowsChanged(int fromIndex) override;

  HRESULT LoadRows() override;
  HRESULT FillRows(MAPIDirectory* directory, int* removed) override;
  int NeedsLoad() override;
  // The message of a directory entry as a row.
  HRESULT OpenRowObject(MAPIEntry* entry, IMAPIProp** row);
  // Answers QueryRows from the row cache: *handled is false when the cache cannot serve it.
  virtual HRESULT FetchCachedRows(bool* handled, ULONG count, ULONG flags, LPSRowSet* rows);
  // Reads the requested row into the answer; the calendar table reads every row this way.
  HRESULT ReadRowInto(VNMapiMessageRow* message, IMAPIProp* row, ULONG i, ULONG count, SRow* answer);
  // A zeroed row set for `count` rows from the table's allocator; null when out of memory.
  LPSRowSet NewRowSet(ULONG count);
  // Advances the position past the rows (unless TBL_NOADVANCE) and hands the set out.
  HRESULT HandOutRows(LPSRowSet set, ULONG flags, LPSRowSet* rows);
  // Gives PR_INSTANCE_KEY in an answer row the key the table knows the row by.
  void StampRowInstanceKey(IMAPIProp* row, SRow& out);
  // The row cache's number-of-rows check before a cached read: S_OK, or the failure.
  HRESULT PrepareCachedRead(MAPITableRowCache* cache);

 private:
  // Whether the note is a message event of this table's folder.
  bool IsOwnNote(const LibControlData::RefreshedFolderDesc& note) const;
  // Counts the countable notes of the folder from `from` on (deletions are not counted).
  int CountQueuedEvents(int from, int end) const;
  // Deletes every note of the folder from `from` on; the list is compacted afterwards.
  void DropNotesFrom(int from, int end);
  // Gives each of the first rows the slot of its entry (entryIndexOfRow, by row): a fill
  // whose rows the remembered order could not all place leaves them to the restore so.
  void GiveSlotsOfEntries(const std::vector<int>& entryIndexOfRow);

  // The option that ties the folder's child and row caches to the table's advise: without
  // it the loads unlink the held directory's entries from their messages.
  static bool CachesLinkedToTable();

  // Applies the kept restriction to the rows (loading them first when they are not loaded).
  HRESULT ApplyRestriction();
  // Keeps only the rows that match the kept restriction, in their order.
  HRESULT FilterRows();
  void ClearKeptRestriction();

  ContentsTableFolder* folder_;
  // The restriction in force or waiting (TBL_BATCH).
  KeptRestriction kept_;
  bool batchPending_ = false;
  int unfilteredRows_ = 0;
  // The folder's child cache took this table's directory and no Unadvise let it go since.
  bool holdsFolderCaches_ = false;
  // What BeforeSort's acquisition of the child cache answered, so AfterSort releases only
  // what was acquired.
  HRESULT childCacheHold_ = E_NOTIMPL;
};

class MAPITableAssocContentsTable : public MAPITableOfFolder {
 public:
  MAPITableAssocContentsTable(ContentsTableFolder* folder, ULONG flags);

  // Once: the folder's associated messages that pass the restriction in force become the
  // rows. 1 when the directory cannot be opened, 2 when there is none.
  HRESULT LoadRows();

 protected:
  ~MAPITableAssocContentsTable() override = default;
  HRESULT SetColumnsImpl(LPSPropTagArray tags, ULONG flags) override;
  // Restrict keeps the restriction and lists again the associated messages that pass it (a
  // view or rule lookup by message class); a later one replaces it, a null one lifts it. The
  // rows are filtered at once, with or without TBL_BATCH.
  HRESULT RestrictImpl(LPSRestriction restriction, ULONG flags) override;

 private:
  ContentsTableFolder* folder_;
  KeptRestriction restriction_;
};
