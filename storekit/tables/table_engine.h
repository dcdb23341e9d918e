// MAPITable: the one IMAPITable behind every table of the provider. Its rows are live provider
// objects (IMAPIProp) whose columns are read at query time; positions, column sets, sorting,
// searching and restrictions work over that list. The concrete tables derive from it and
// override the virtual operations.
#pragma once

#include "storekit/properties/last_error.h"
#include "storekit/tables/table_rows.h"
#include "storekit/tables/table_sort_order.h"
#include "platform/mapi.h"
#include "support/com_object_base.h"

#include <vector>

class MAPIPropTagList;
class MAPITableOwnerFolder;
class VNMAPICommon;
struct IItemObj;

// The table's flag word.
namespace table_flags {
// Idle state of a folder table (the low four bits).
constexpr ULONG kIdleStateMask = 0x0000000F;
constexpr ULONG kRowsLoaded = 0x00000020;
constexpr ULONG kFreshLoad = 0x00000040;
constexpr ULONG kContentsReload = 0x00000200;
constexpr ULONG kRowsInSortOrder = 0x00000400;
constexpr ULONG kSortDeferred = 0x00002000;
constexpr ULONG kWantsIdleRoutine = 0x00004000;
constexpr ULONG kAssociatedContents = 0x00008000;
constexpr ULONG kHierarchy = 0x00010000;
constexpr ULONG kReportOwnerOnce = 0x00800000;
constexpr ULONG kStatusShift = 24;
}  // namespace table_flags

// String 1333, recorded when a row cannot be read.
constexpr UINT kStringLocalStorageOpenFailed = 1333;

class MAPITable : public MyIUnknownImpl2<IMAPITable, IID_IMAPITable> {
 public:
  // The table takes MAPI's allocation routines from the support object (held); without one it
  // uses MAPI's own.
  explicit MAPITable(IMAPISupport* support, ULONG flags = 0);

  // IMAPITable.
  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  HRESULT Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) override;
  HRESULT Unadvise(ULONG ulConnection) override;
  HRESULT GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) override;
  HRESULT SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
  HRESULT QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) override;
  HRESULT GetRowCount(ULONG ulFlags, ULONG* lpulCount) override;
  HRESULT SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) override;
  HRESULT SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) override;
  HRESULT QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) override;
  HRESULT FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
  HRESULT Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
  HRESULT CreateBookmark(BOOKMARK* lpbkPosition) override;
  HRESULT FreeBookmark(BOOKMARK bkPosition) override;
  HRESULT SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
  HRESULT QuerySortOrder(LPSSortOrderSet* lppSortCriteria) override;
  HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) override;
  HRESULT Abort() override;
  HRESULT ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
                    ULONG* lpulMoreRows) override;
  HRESULT CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) override;
  HRESULT WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) override;
  HRESULT GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState,
                           LPBYTE* lppbCollapseState) override;
  HRESULT SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                           BOOKMARK* lpbkLocation) override;

  // What the other table classes use.
  // The rows in the whole sort order: a sort left pending by the first screen is finished.
  MAPITableRows& Rows() {
    FinishPendingSort();
    return rows_;
  }
  const MAPITableRows& Rows() const { return rows_; }
  // The rows as they stand, a pending sort's buckets unsorted: for the sort and the first read.
  MAPITableRows& RowsAsTheyStand() { return rows_; }
  void FinishPendingSort() {
    if (sortOrder_.HasPending()) (void)sortOrder_.FinishSort(*this);
  }
  MAPITablePosition& Position() { return position_; }
  MAPITableSortOrder& SortOrder() { return sortOrder_; }
  const SPropTagArray* Columns() const;
  ULONG Flags() const { return flags_; }
  void SetFlags(ULONG set, ULONG clear) { flags_ = (flags_ & ~clear) | set; }
  bool IsHierarchyTable() const { return (flags_ & table_flags::kHierarchy) != 0; }
  MAPITableOwnerFolder* OwnerFolder() const { return ownerFolder_; }
  // Holds the folder (the source of the table lock); null for tables without one.
  void SetOwnerFolder(MAPITableOwnerFolder* folder);
  ALLOCATEBUFFER* AllocateRoutine() const { return allocateBuffer_; }
  void FreeBuffer(void* buffer) const { freeBuffer_(buffer); }

  // The row's instance key (size and bytes owned by the row object): S_OK; E_FAIL with an
  // empty binary for a row that is not a provider object. The caller sets the tag.
  virtual HRESULT GetRowInstanceKey(IMAPIProp* row, SPropValue* value);
  // Keeps `retired` (when given) until the table goes, so that the instance key of an
  // announced deletion stays readable; then removes the row at the index and closes the gap.
  virtual HRESULT RemoveRowAt(int index, IMAPIProp* retired);
  virtual void ClearRows() {
    sortOrder_.DropPending();
    rows_.Clear();
  }

  // Notifications (table_notifications.cpp). The key is "prefix" followed by the object path
  // of the listed folder or message; every table object over the same object shares it.
  HRESULT SetNotificationKey(const char* prefix, const char* objectPath);
  const NOTIFKEY* NotificationKey() const { return notificationKey_; }
  // With a non-zero flag the rows are loaded again at their next use; then TABLE_RELOAD.
  virtual HRESULT NotifyReload(ULONG reloadFlag);
  // Inserts the row at the index (-1 appends) and announces TABLE_ROW_ADDED.
  HRESULT NotifyRowAdded(int index, IMAPIProp* row, IItemObj* serverItem);
  // Removes the row of the object and announces TABLE_ROW_DELETED; S_OK without a row.
  HRESULT NotifyRowDeleted(IMAPIProp* object, ULONG flags);
  // Announces fresh columns of the object's row; MAPI_E_NOT_FOUND without a row.
  HRESULT NotifyRowModified(IMAPIProp* object, IItemObj* serverItem);
  // Announces fresh columns of a refreshed message; nothing is sent when it has no row here.
  HRESULT NotifyServerObjectModified(IUnknown* unused, IMAPIProp* message);
  // 0 when both rows show the same server object (by object path); -1 when either is not a
  // provider object.
  static int IsSameRowObject(IUnknown* a, IUnknown* b);
  // The order of the two rows' instance keys; -1 when either is not a provider object.
  static int CompareRowObjects(IUnknown* a, IUnknown* b);
  // The index of the object's row (same pointer or same server object) with its instance key
  // and, when asked, the row with a reference; -1 when none.
  int FindRowOf(IMAPIProp* object, SPropValue* key, IMAPIProp** row);
  // The index of the row before `row` (by instance key); -1 for the first row or none.
  int FindPreviousRow(IMAPIProp* row, IMAPIProp** previous);
  // Sends the notifications under the table's key with the notifier.
  HRESULT SendNotifications(ULONG count, NOTIFICATION* notifications);

 protected:
  ~MAPITable() override;

  // The implementations behind the IMAPITable methods, overridden by the concrete tables.
  virtual HRESULT Reload() { return S_OK; }
  virtual HRESULT AdviseImpl(ULONG eventMask, LPMAPIADVISESINK sink, ULONG* connection);
  virtual HRESULT UnadviseImpl(ULONG connection);
  virtual HRESULT GetStatusImpl(ULONG* status, ULONG* type);
  virtual HRESULT RestrictImpl(LPSRestriction restriction, ULONG flags);
  virtual HRESULT SetColumnsImpl(LPSPropTagArray tags, ULONG flags);
  virtual HRESULT QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows);
  virtual HRESULT FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags);
  virtual HRESULT GetRowCountImpl(ULONG flags, ULONG* count);
  virtual HRESULT QueryAllColumns(LPSPropTagArray* tags);
  virtual HRESULT FindRowFast(LPSRestriction restriction, BOOKMARK origin, ULONG flags, int start);
  // 0 when the row matches (handed out with a reference when asked), 1 when it does not, a
  // failure otherwise.
  virtual HRESULT RowMatches(int index, const SRestriction& restriction, IMAPIProp** row);
  // Keeps only the rows that match the restriction, in their order, and puts the position on
  // the first row: S_OK, or the failure of a test, which leaves the rows as they were. The
  // others are released, not retired: a restriction deletes no row.
  HRESULT KeepMatchingRows(const SRestriction& restriction);
  virtual HRESULT QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator);
  virtual HRESULT SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought);
  virtual HRESULT FetchRows(ULONG count, ULONG flags, LPSRowSet* rows);
  virtual void BeforeRowRead(IMAPIProp*, ULONG, ULONG) {}
  // 0 stops the reading after this row.
  virtual int AfterRowRead(IMAPIProp*, ULONG, ULONG) { return 1; }
  virtual HRESULT AbortImpl() { return S_OK; }
  virtual void BeforeSort() {}
  virtual void AfterSort() {}
  virtual HRESULT ApplySort();
  virtual HRESULT WaitForCompletionImpl() { return MAPI_E_NO_SUPPORT; }
  virtual int CanQueryRows(LONG rowCount) { return rowCount != 0; }
  // The row's columns for a read or a notification; the server item and the cache index are
  // for tables that keep their rows' columns (-1: no slot).
  virtual HRESULT GetRowColumns(IMAPIProp* row, IItemObj* serverItem, ULONG* valueCount, LPSPropValue* values,
                                int cacheIndex);
  virtual void RowsChanged(int) {}
  // Around the column read of an announced row: `object` is the object the change came from.
  virtual void BeforeRowNotify(IMAPIProp* row, IMAPIProp* object) {
    (void)object;
    BeforeRowRead(row, 0, 1);
  }
  virtual int AfterRowNotify(IMAPIProp* row) { return AfterRowRead(row, 0, 1); }
  // PR_INSTANCE_KEY answered as missing in a row's values becomes the row's instance key.
  void FillMissingInstanceKey(IMAPIProp* row, ULONG valueCount, LPSPropValue values);
  // Reads the row's columns for an announcement (between BeforeRowRead and AfterRowRead), as
  // QueryRows would deliver them.
  HRESULT ReadRowColumns(IMAPIProp* row, IItemObj* serverItem, int cacheIndex, SRow* columns);

  HRESULT QueryColumnsImpl(ULONG flags, LPSPropTagArray* tags);
  HRESULT SeekRowApproxImpl(ULONG numerator, ULONG denominator);
  HRESULT SortTableImpl(LPSSortOrderSet sortOrder, ULONG flags);
  // Records the failure for GetLastError (the first one wins).
  MAPILastError& LastError() { return lastError_; }

 private:
  // Runs the call under the owner folder's store lock when there is an owner.
  template <typename Call>
  HRESULT Locked(Call call);
  HRESULT CopyColumnsOut(LPSPropTagArray* tags);
  void ReportOwnerOnce();
  // The index of the row a bookmark marks: S_OK where it stood, MAPI_W_POSITION_CHANGED when
  // it moved (the index follows it) or went (the index stays, limited to the row count),
  // MAPI_E_INVALID_BOOKMARK for a bookmark this table did not hand out or already freed.
  HRESULT BookmarkedIndex(BOOKMARK bookmark, LONG* index);

  ULONG flags_ = 0;
  MAPITableRows rows_;
  MAPITablePosition position_;
  MAPILastError lastError_;
  IMAPISupport* support_ = nullptr;
  ALLOCATEBUFFER* allocateBuffer_ = nullptr;
  ALLOCATEMORE* allocateMore_ = nullptr;
  FREEBUFFER* freeBuffer_ = nullptr;
  MAPIPropTagList* columns_ = nullptr;
  MAPITableSortOrder sortOrder_;
  MAPITableOwnerFolder* ownerFolder_ = nullptr;
  NOTIFKEY* notificationKey_ = nullptr;
  // Rows removed from the table, kept until the table goes.
  CObjCollection<IMAPIProp> retiredRows_;
  // Bookmarks by slot: bookmark n is slot n - kFirstBookmark; a freed slot is reused.
  struct Bookmark {
    MAPITablePosition at;
    bool used = false;
  };
  std::vector<Bookmark> bookmarks_;
};
