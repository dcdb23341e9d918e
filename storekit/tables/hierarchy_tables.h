// The hierarchy table of a server folder: one row per child folder (the child's IMAPIFolder),
// loaded from the folder's directory of child folders after the folder had the chance to
// refresh it from the server; its idle pass applies the child-folder notes queued for the
// folder. Opened with CONVENIENT_DEPTH it lists every level below the folder in tree order,
// each row with its PR_DEPTH, and applies the notes of every folder it lists. The hierarchy table of the top of the IPM subtree adds the
// provider's heartbeat.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "storekit/tables/folder_tables.h"
#include "storekit/tables/kept_restriction.h"

// Outlook versions from which the by-name operations behave differently.
inline constexpr DWORD kOutlookMajorAnnouncesOwnRows = 12;  // below it, announced rows are sent again
inline constexpr DWORD kOutlookMajorMappedShortcuts = 14;   // from it, mapped objects come as shortcuts
// What marks a mapped server object's handle text.
inline constexpr char kMappedHandleMarker[] = "[MAP-";
// What the folder broadcasts after a by-name change: its subfolder count.
inline constexpr ULONG kBroadcastSubfolderCount = 0x2;
// How deep a CONVENIENT_DEPTH table descends: a bound against a cache whose folders loop.
inline constexpr LONG kMaxConvenientDepth = 64;

class MAPITableHierarchyTable : public MAPITableOfVNFolder {
 public:
  MAPITableHierarchyTable(MAPITableVNFolder* folder, ULONG flags);

  // Every listed child reads its identity again at its next GetProps; then the base.
  HRESULT NotifyReload(ULONG reloadFlag) override;
  HRESULT LoadRows() override;
  // The rows from the folder's cached children alone, never from the server.
  HRESULT Reload() override;
  HRESULT AddRowByName(const char* handle, ULONG announceOnly) override;
  HRESULT DeleteRowByName(const char* handle, ULONG announceOnly) override;
  HRESULT ModifyRowByName(const char* handle, ULONG announceOnly) override;
  HRESULT FillRows(MAPIDirectory* directory, int* removed) override;
  HRESULT ApplyPendingEvents() override;
  // The index of the first row whose child folder has that handle text; -1 when none.
  int FindRowByName(const char* handle);

 protected:
  HRESULT AdviseImpl(ULONG eventMask, LPMAPIADVISESINK sink, ULONG* connection) override;
  // Restrict keeps the restriction and lists only the children that pass it: every build of
  // the rows filters them, and a child the server adds is listed only when it passes. A later
  // restriction replaces the one in force, a null one lifts it. The rows are filtered at once,
  // with or without TBL_BATCH; the folder's subfolder count is never the filtered one.
  HRESULT RestrictImpl(LPSRestriction restriction, ULONG flags) override;
  void BeforeRowRead(IMAPIProp* row, ULONG i, ULONG n) override;
  int AfterRowRead(IMAPIProp* row, ULONG i, ULONG n) override;
  void BeforeRowNotify(IMAPIProp* row, IMAPIProp* object) override;
  void BeforeSort() override;
  void AfterSort() override;
  // With CONVENIENT_DEPTH the sort keeps tree order: each folder's children are sorted among
  // themselves and each stays followed by its own subtree.
  HRESULT ApplySort() override;
  // With CONVENIENT_DEPTH, PR_DEPTH is the row's level below the table's folder.
  HRESULT GetRowColumns(IMAPIProp* row, IItemObj* serverItem, ULONG* valueCount, LPSPropValue* values,
                        int cacheIndex) override;

 private:
  // Appends the rows of the directory's child folders of `parent` at `depth`, each followed
  // by its own subtree when the table lists every level. Only the table's own level drops
  // the entries of folders whose cached object is gone (counted in *removed). The answer is
  // that of the last child-folder open.
  HRESULT AppendChildRows(MAPITableVNFolder* parent, MAPIDirectory* directory, LONG depth, MAPITableRows* old,
                          int* running, int* removed);
  // The subtree of the row's folder, from its cached children (refreshed from the server only
  // when the cache does not hold them), at `depth`.
  void AppendSubtreeRows(IMAPIProp* row, LONG depth, MAPITableRows* old, int* running);

  // The row at the index and its child folder, with references; false when either is none.
  bool RowFolderAt(int index, IMAPIProp** row, MAPITableVNFolder** child);
  // The row's level below the table's folder (0 for its own children).
  LONG DepthOf(IMAPIProp* row) const;
  HRESULT SortEachLevel();
  // The row of the handle; with announceOnly a missing row makes the rows load again once.
  int LookUpForEvent(const char* handle, ULONG announceOnly);
  // Whether the parent's cached child directory already holds a child of that handle.
  bool InChildDirectory(MAPITableVNFolder* parent, const char* handle);
  // Adds the child of that handle to the listed folder of parentHandle (null: the table's
  // own folder), as AddRowByName does for the table's own.
  HRESULT AddChildRow(const char* parentHandle, const char* handle, ULONG announceOnly);
  // The row goes at `place` (-1 appends) on level `depth`.
  HRESULT AddChildRowOf(MAPITableVNFolder* folder, int place, LONG depth, const char* handle, ULONG announceOnly);
  // The index after the last row of the subtree of the row at the index.
  int SubtreeEnd(int index);
  // The folder that holds the row's folder: the nearest row above on a higher level, else
  // the table's folder; with a reference.
  MAPITableVNFolder* ParentFolderOf(int index);
  // Removes and announces the rows below the row at the index, keeping the row itself.
  void RemoveSubtreeRows(int index);
  // The folders whose child notes the table applies, by handle text in both widths: the
  // table's own first (narrow text empty), then, with CONVENIENT_DEPTH, every listed one.
  struct NotedFolder {
    std::u16string wide;
    std::string narrow;
  };
  std::vector<NotedFolder> NotedFolders();

  KeptRestriction restriction_;
  bool convenientDepth_ = false;
  // The level of every row below the first, by row object (held by the rows).
  std::unordered_map<IMAPIProp*, LONG> depths_;
};

// The hierarchy table of the top of the IPM subtree. Each idle pass is the provider's
// heartbeat and does one kind of work: an upload step, or a batch of server change notices,
// or the folder's own child-folder notes.
class MAPITableHierarchyIPMTopTable : public MAPITableHierarchyTable {
 public:
  using MAPITableHierarchyTable::MAPITableHierarchyTable;
  HRESULT ApplyPendingEvents() override;
  LONG PassCount() const { return passCount_; }

 private:
  LONG passCount_ = 0;
};
