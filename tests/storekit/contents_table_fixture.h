// Fixtures of the contents table tests: a server folder as its contents tables see it, with
// its messages (test rows) in a directory of the object cache, a contents row cache and a
// child cache as the memory cache mode has them, and a record of what the tables asked of it.
// New messages are made by handle: the folder's server child is the handle the test names.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vnclient/item.h"  // before the folder table fixture, whose folder reads items
#include "folder_table_fixture.h"
#include "storekit/tables/contents_table_folder.h"
#include "storekit/tables/table_restriction.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/tables/table_row_cache.h"

namespace vntest {

// One day in FILETIME ticks, and the Monday the tests' weeks start on.
inline constexpr ULONGLONG kDay = 864000000000ull;
inline constexpr ULONGLONG kMonday = 133500000000000000ull;
// Named properties of appointments the calendar search does not read.
inline constexpr ULONG kAppointmentEndTag = 0x820E0040;
inline constexpr ULONG kAllDayTag = 0x8215000B;

// The subjects of a row set, each followed by a space ("?" for a row without one); the set is
// freed.
inline std::string Subjects(LPSRowSet rows) {
  std::string text;
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* subject = PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_SUBJECT_W);
    // A subject counts only if it carries PT_UNICODE text, so a row without one adds "?"; the else
    // belongs to this if, not to the loop. Characters are narrowed one by one, which suits plain
    // ASCII subjects. Two rows, "a" and one without a subject, give "a ? ".
    if (subject && PROP_TYPE(subject->ulPropTag) == PT_UNICODE)
      for (const WCHAR* c = subject->Value.lpszW; *c; ++c) text += static_cast<char>(*c);
    else text += "?";
    text += " ";
  }
  // Freed only after the text is built, because the subject pointers read above point into the row
  // set.
  FreeProws(rows);
  return text;
}

// The folder stands in for the server and the object cache at once. The message maps play the
// server's objects and the directories play the cached entries, so a test can let the two
// disagree. Tables call the overrides, which answer from the public fields, run the hooks and
// record what was asked. Each map holds a reference to its rows until they are dropped or the
// folder is destroyed.
class TestContentsFolder final : public ContentsTableFolder {
 public:
  TestContentsFolder(IMAPISupport* support, std::string folderHandle) : handle(std::move(folderHandle)) {
    support_ = support;
    // Reads the member because the parameter has already been moved from. The text is widened
    // character by character, which fits ASCII handles.
    handleW.assign(this->handle.begin(), this->handle.end());
    directory = new MAPIDirectory(number, kChildMessageEntryType);
  }
  ~TestContentsFolder() {
    // Forced, so the held directory is given up even when a table has not returned its own hold.
    ReleaseChildCache(TRUE);
    for (auto& [n, message] : messages) message->Release();
    for (auto& [n, message] : associated) message->Release();
    directory->Release();
    if (associatedDirectory) associatedDirectory->Release();
  }

  // A message of the folder with an entry in its directory.
  TestRow* AddMessage(ULONG objectNumber, const std::u16string& subject, ULONGLONG deliveryTicks) {
    TestRow* message = TestRow::Make(objectNumber);
    message->subject = subject;
    message->serverHandle = "Document-" + std::to_string(objectNumber);
    message->serverObjectId = objectNumber;
    message->messageClass = u"IPM.Document";
    // FILETIME keeps the 64-bit tick count in two halves. kDay, 0xC92A69C000, would give low
    // 0x2A69C000 and high 0xC9.
    message->deliveryTime.dwLowDateTime = static_cast<DWORD>(deliveryTicks);
    message->deliveryTime.dwHighDateTime = static_cast<DWORD>(deliveryTicks >> 32);
    // Subject and delivery time now exist both as fields of the row and as properties. A test that
    // changes one of them later has to change both to keep them in step.
    message->Put(TextValue(PR_SUBJECT_W, subject.c_str())).Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, deliveryTicks));
    messages[objectNumber] = message;
    // The entry is named after the object number, as in "12.msg". OpenChildMessage finds the row
    // through the entry's number and DeleteMessageObject rebuilds this name, so name and map key
    // must stay in step.
    directory->AddEntry((std::to_string(objectNumber) + ".msg").c_str(), nullptr);
    return message;
  }
  // An associated message of the folder (a view or a rule) with an entry in its directory.
  TestRow* AddAssociated(ULONG objectNumber, const std::u16string& messageClass, const std::u16string& subject) {
    TestRow* message = TestRow::Make(objectNumber);
    message->messageClass = messageClass;
    message->Put(TextValue(PR_MESSAGE_CLASS_W, messageClass.c_str())).Put(TextValue(PR_SUBJECT_W, subject.c_str()));
    associated[objectNumber] = message;
    // Made on first use. Until then OpenChildDirectory answers MAPI_E_NOT_FOUND for associated
    // entries.
    if (!associatedDirectory) associatedDirectory = new MAPIDirectory(number, kChildAssociatedEntryType);
    associatedDirectory->AddEntry((std::to_string(objectNumber) + ".msg").c_str(), nullptr);
    return message;
  }
  // The count check matters: operator[] alone would insert a null row for an unknown number, and
  // the destructor would then call Release on it.
  TestRow* Message(ULONG objectNumber) { return messages.count(objectNumber) ? messages[objectNumber] : nullptr; }
  // The server forgets a message: its entry stays until a table opens it.
  void DropMessageObject(ULONG objectNumber) {
    auto found = messages.find(objectNumber);
    if (found == messages.end()) return;
    found->second->Release();
    messages.erase(found);
  }
  // Counts directory entries, not message objects. After two AddMessage calls and one
  // DropMessageObject it still returns 2, while the map holds 1.
  int EntryCount() const { return directory->Entries().GetCount(); }
  // Turns the memory cache mode's caches on: the folder gets an empty row cache.
  void UseRowCache() { rowCache = std::make_unique<MAPITableRowCache>(); }

  // ---- MAPITableOwnerFolder, ServerChangeFolder -------------------------------------------
  ULONG AddRef() override { return ++refs; }
  // Only counts. The folder never deletes itself, so the test owns its lifetime and can compare
  // refs with its starting value of 1.
  ULONG Release() override { return --refs; }
  // No lock is taken; the depth is just counted, and balanced calls bring it back to 0.
  void EnterStoreLock() override { ++lockDepth; }
  void LeaveStoreLock() override { --lockDepth; }
  HRESULT AddPostedItemRecord() override { return S_OK; }
  // Null until UseRowCache has run. The child cache and row cache methods below test the same
  // pointer, so it decides whether the folder behaves as in memory cache mode.
  MAPITableRowCache* GetContentsRowCache() override { return rowCache.get(); }
  HRESULT GetParentFolder(ServerChangeFolder**) override { return MAPI_E_NOT_FOUND; }
  HRESULT AddRefreshedFolderNote(const char* child, ULONG value, int kind) override {
    // Notes about child folders carry the hierarchy bit; the value is not an announce-only
    // request.
    (void)value;
    // Kinds below 5 get the hierarchy bit: kind 4 carries it, kind 5 does not.
    AddNote(kind, storeServerId, handleW.c_str(), child, kind < 5 ? kNoteHierarchy : 0);
    return S_OK;
  }
  HRESULT AdjustSubfolderCount(int) override { return S_OK; }
  HRESULT DeleteCachedObject() override { return S_OK; }
  HRESULT BroadcastChange(ULONG) override { return S_OK; }

  // ---- MAPITableVNFolder: what a hierarchy table needs answers nothing here --------------
  LPMAPISUP GetSupportForTables() override { return support_; }
  const char* GetObjectPath() override { return objectPath.c_str(); }
  const char* GetServerHandleText() override { return handle.c_str(); }
  const WCHAR* GetServerHandleTextW() override { return handleW.c_str(); }
  ULONG GetStoreServerId() override { return storeServerId; }
  int GetServerBaseClass() override { return baseClass; }
  bool IsClosed() override { return false; }
  ULONG GetTableMarks() override { return marks; }
  void ClearTableMarks(ULONG cleared) override { marks &= ~cleared; }
  void SetTableReadMark(bool) override {}
  void MarkIdentityReread() override {}
  HRESULT RefreshHierarchy(MAPITable*, MAPIDirectory** out) override { return *out = nullptr, E_NOTIMPL; }
  HRESULT OpenChildDirectory(ULONG type, BOOL, MAPIDirectory** out) override {
    *out = nullptr;
    // Message entries are there from the start, associated ones only after AddAssociated; other
    // types are not found. The caller receives a reference of its own and must release it.
    MAPIDirectory* found = type == kChildMessageEntryType      ? directory
                           : type == kChildAssociatedEntryType ? associatedDirectory
                                                               : nullptr;
    if (!found) return MAPI_E_NOT_FOUND;
    found->AddRef();
    *out = found;
    return S_OK;
  }
  HRESULT OpenChildFolder(MAPIEntry*, IMAPIFolder** out) override { return *out = nullptr, E_NOTIMPL; }
  HRESULT CreateServerChild(const char* child, IItemObj** item) override {
    *item = nullptr;
    calls.push_back(std::string("CreateServerChild ") + child);
    // The item stays null even on success, so the child's name is remembered here for
    // CreateMessageForItem, which has nothing else to identify the new child by. The two calls
    // therefore belong together, in this order.
    pendingChild = child;
    return serverChildResult;
  }
  HRESULT CreateSubfolderWithHandle(const char*, IItemObj*, IMAPIFolder**) override { return E_NOTIMPL; }
  HRESULT CreateSubfolderForItem(IItemObj*, IMAPIFolder**) override { return E_NOTIMPL; }
  HRESULT NewServerItem(IItemObj**) override { return E_NOINTERFACE; }
  HRESULT StoreItemRecord(IItemObj*) override { return S_OK; }
  HRESULT UpdateFromItemRecord(IItemObj*) override { return S_OK; }
  void CopyFolderDataFrom(MAPITableVNFolder*) override {}
  HRESULT PostClientWindowNotify(ULONG code, LONG value) override {
    notices.emplace_back(code, value);
    return S_OK;
  }
  HRESULT SetTableColumns(const SPropTagArray* columns, MAPITable*) override {
    // A null column set gives an empty range and so clears the kept columns, after which
    // GetContentsColumns fails with E_FAIL.
    keptColumns.assign(columns ? columns->aulPropTag : nullptr, columns ? columns->aulPropTag + columns->cValues : nullptr);
    return S_OK;
  }
  HRESULT ApplyRefreshedFolderNotes(MAPITable*) override { return S_OK; }
  void SetHierarchySort(bool) override {}
  bool StatusShownRecently() override { return false; }
  HRESULT PumpUploadQueue() override { return 1; }
  HRESULT ProcessServerChanges() override { return 1; }

  // ---- ContentsTableFolder -----------------------------------------------------------------
  LONG GetKnownItemCount() override { return knownCount; }
  void SetKnownItemCount(LONG count) override { knownCount = count; }
  HRESULT AdjustContentCount(LONG delta, BOOL notify) override {
    // A negative count means not yet known. The map is then taken to include the change already,
    // so delta cancels out: 3 messages and delta 1 give 3 - 1 + 1 = 3. A known count of 5 with
    // delta -1 becomes 4.
    knownCount = (knownCount < 0 ? static_cast<LONG>(messages.size()) - delta : knownCount) + delta;
    calls.push_back("AdjustContentCount " + std::to_string(delta) + (notify ? " notify" : ""));
    return S_OK;
  }
  void MarkMessageObjectGone() override { messageObjectGone = true; }
  ULONG GetServerObjectId() override { return serverObjectId; }
  HRESULT IsHomePageDisabled() override { return homePageDisabled; }
  HRESULT RefreshContents(MAPITable*, MAPIDirectory** out, int mode) override {
    ++refreshes;
    lastRefreshMode = mode;
    *out = nullptr;
    // The hook runs before refreshResult is read, so it can add messages, drop them or decide the
    // outcome of this very refresh. It also runs when the refresh is set to fail.
    if (refreshHook) refreshHook(*this);
    if (FAILED(refreshResult)) return refreshResult;
    directory->AddRef();
    *out = directory;
    return refreshResult;
  }
  HRESULT OpenChildMessage(MAPIEntry* entry, ULONG, IMAPIProp** out) override {
    // Counts attempts, including those for messages the server has forgotten.
    ++messageOpens;
    *out = nullptr;
    TestRow* message = Message(entry->GetNumber());
    if (!message) return MAPI_E_NOT_FOUND;
    return message->QueryInterface(IID_IMessage, reinterpret_cast<void**>(out));
  }
  HRESULT OpenAssociatedMessage(MAPIEntry* entry, ULONG, IMAPIProp** out) override {
    *out = nullptr;
    const auto found = associated.find(entry->GetNumber());
    if (found == associated.end()) return MAPI_E_NOT_FOUND;
    return found->second->QueryInterface(IID_IMessage, reinterpret_cast<void**>(out));
  }
  HRESULT GetContentsColumns(LPSPropTagArray* columns) override {
    *columns = nullptr;
    if (keptColumns.empty()) return E_FAIL;
    void* block = nullptr;
    // The array is a MAPI buffer sized for the header and the kept tags; the caller owns it and
    // frees it with MAPIFreeBuffer.
    MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(keptColumns.size()))), &block);
    auto* tags = static_cast<LPSPropTagArray>(block);
    tags->cValues = static_cast<ULONG>(keptColumns.size());
    for (size_t i = 0; i < keptColumns.size(); ++i) tags->aulPropTag[i] = keptColumns[i];
    *columns = tags;
    return S_OK;
  }
  HRESULT RefreshContentsFromScratch() override {
    ++fullRefreshes;
    // Cached rows and the known count go before the table is told to reload, so that it cannot
    // pick up the old ones while handling the notice.
    if (rowCache) rowCache->FreeRows(false);
    knownCount = -1;
    if (table) table->NotifyReload(1);
    return S_OK;
  }
  void DetachContentsTable(MAPITable* detached) override {
    // A table that detaches late must not clear the pointer to a newer one.
    if (table == detached) table = nullptr;
  }
  HRESULT AcquireChildCache(BOOL) override {
    if (!rowCache) return E_NOTIMPL;
    // Only the first hold takes the directory. Two calls return S_OK and then 1 and leave the
    // count at 2, so two unforced releases are needed before the directory is let go.
    // SetChildCache may have supplied a directory already, hence the check of held.
    if (childCacheRefs++ > 0) return 1;
    if (!held) {
      directory->AddRef();
      held = directory;
    }
    return S_OK;
  }
  void ReleaseChildCache(BOOL force) override {
    if (childCacheRefs > 0) --childCacheRefs;
    if (force) childCacheRefs = 0;
    if (childCacheRefs == 0 && held) {
      held->Release();
      held = nullptr;
    }
  }
  HRESULT SetChildCache(MAPIDirectory* taken) override {
    if (!rowCache) return S_FALSE;
    // Setting the same directory again must not add a reference. The hold count is left alone, as
    // it belongs to AcquireChildCache and ReleaseChildCache.
    if (held != taken) {
      taken->AddRef();
      if (held) held->Release();
      held = taken;
    }
    return 1;
  }
  void UnlinkChildCacheEntries() override {}
  // A borrowed pointer without a reference of its own, null while no child cache is held.
  MAPIDirectory* GetChildCacheDirectory() override { return held; }
  HRESULT SyncContentsRowCache(MAPITable* forTable, BOOL grow) override {
    if (!rowCache) return E_FAIL;
    // Growing follows the table: a cache whose row count differs from the table's is emptied
    // first, then given room for the table's rows and columns.
    if (grow) {
      const SRowSet* rows = rowCache->RowSet();
      if (rows && static_cast<int>(rows->cRows) != forTable->Rows().GetCount()) rowCache->FreeRows(false);
      return rowCache->EnsureCapacity(forTable->Rows().GetCount(), forTable->Columns());
    }
    if (!held) return E_POINTER;
    const int entries = held->Entries().GetCount();
    // Without growing, the held directory sets the size. A cache of the same size is kept and 1
    // returned; 3 cached rows against 4 entries lead to a new allocation for 4, counted in
    // freshRowCaches.
    if (rowCache->RowSet() && static_cast<int>(rowCache->RowSet()->cRows) == entries) return 1;
    ++freshRowCaches;
    return FAILED(rowCache->AllocateFor(static_cast<ULONG>(entries), nullptr)) ? E_OUTOFMEMORY : S_OK;
  }
  void ClearContentsRowCache() override {
    if (rowCache) rowCache->ForgetColumns();
  }
  HRESULT DropContentsRowCache() override {
    // Counted before the check, so requests show up even when the folder has no row cache.
    ++rowCacheDrops;
    if (!rowCache) return 1;
    rowCache->FreeRows(false);
    return S_OK;
  }
  // The comma operator counts the call and then returns 0.
  int RestoreParkedRows() override { return ++parkedRestores, 0; }
  void MarkForReread(VNMapiMessageRow* message) override { rereadMarks.push_back(message->GetObjectNumber()); }
  HRESULT ReadMessageColumns(VNMapiMessageRow* message, IItemObj*, const SPropTagArray* columns, ULONG* count,
                             LPSPropValue* values) override {
    // Shared with GetMessagePropsInternal, so the counter covers reads by either route.
    ++columnReads;
    return message->GetProps(const_cast<LPSPropTagArray>(columns), kRowReadFlags, count, values);
  }
  HRESULT GetMessagePropsInternal(VNMapiMessageRow* message, const SPropTagArray* columns, ULONG* count,
                                  LPSPropValue* values) override {
    ++columnReads;
    return message->GetProps(const_cast<LPSPropTagArray>(columns), kRowReadFlags, count, values);
  }
  void CopyMessageData(VNMapiMessageRow*, VNMapiMessageRow*) override {}
  HRESULT FetchItemColumns(IItemObj*, const SPropTagArray*) override { return S_OK; }
  HRESULT RefreshMessageFromServer(VNMapiMessageRow* message, const SPropTagArray*, MAPIDirectory*,
                                   IItemObj** item) override {
    *item = nullptr;
    calls.push_back("RefreshMessageFromServer " + std::to_string(message->GetObjectNumber()));
    // The cast requires that rows passed in are TestRow objects, as those made by this fixture
    // are. The hook edits the row in place, as if the server had newer data.
    if (serverChanges) serverChanges(*static_cast<TestRow*>(message));
    return S_OK;
  }
  HRESULT CreateMessageForItem(IItemObj*, MAPIDirectory* into, MAPITableRowCache* cache, IMAPIProp** out) override {
    *out = nullptr;
    // A copy, so the name stays unchanged even if the makeMessage hook alters pendingChild through
    // the folder it is given.
    const std::string child = pendingChild;
    (void)into;
    TestRow* message = nullptr;
    if (makeMessage) {
      // The hook has to register its row with the folder itself, for example through AddMessage;
      // this path adds neither a map slot nor a directory entry.
      message = makeMessage(*this, child);
      if (!message) return MAPI_E_NOT_FOUND;
    } else {
      // Without a hook, the child "abc" becomes message 1000 with subject "abc", and its handle
      // "Document-1000" is then replaced by "abc".
      message = AddMessage(nextNumber++, std::u16string(child.begin(), child.end()), newMessageTicks);
      message->serverHandle = child;
    }
    if (cache) cache->AppendRowFor(message);
    return message->QueryInterface(IID_IMessage, reinterpret_cast<void**>(out));
  }
  HRESULT DeleteMessageObject(VNMapiMessageRow* message, MAPIDirectory*) override {
    // Read first, because DropMessageObject releases the map's reference and the row may be gone
    // afterwards.
    const ULONG objectNumber = message->GetObjectNumber();
    calls.push_back("DeleteMessageObject " + std::to_string(objectNumber));
    directory->RemoveEntry((std::to_string(objectNumber) + ".msg").c_str());
    DropMessageObject(objectNumber);
    return S_OK;
  }
  void DeleteMessageTempFiles(VNMapiMessageRow*) override {}
  void BroadcastContentCounts() override { calls.push_back("BroadcastContentCounts"); }
  HRESULT NotifyContentCountChanged() override {
    calls.push_back("NotifyContentCountChanged");
    return S_OK;
  }

  // What the test sets.
  ULONG number = 7;
  std::string objectPath = "7-0.fld";
  std::string handle;
  std::u16string handleW;
  ULONG storeServerId = 1;
  int baseClass = 0;
  ULONG serverObjectId = 7;
  ULONG marks = 0;
  LONG knownCount = -1;
  HRESULT homePageDisabled = 0;
  HRESULT refreshResult = S_OK;
  HRESULT serverChildResult = S_OK;
  ULONGLONG newMessageTicks = 0;
  // Numbers for messages made by CreateMessageForItem count up from here; those a test chooses
  // itself should stay clear of them.
  ULONG nextNumber = 1000;
  std::function<void(TestContentsFolder&)> refreshHook;
  std::function<void(TestRow&)> serverChanges;
  // Makes the message of a new server child (by its handle); null when the server has none.
  std::function<TestRow*(TestContentsFolder&, const std::string&)> makeMessage;
  std::unique_ptr<MAPITableRowCache> rowCache;
  MAPIDirectory* directory = nullptr;
  std::map<ULONG, TestRow*> messages;
  MAPIDirectory* associatedDirectory = nullptr;
  std::map<ULONG, TestRow*> associated;
  MAPITable* table = nullptr;  // the open contents table (not held)

  // What the folder saw.
  ULONG refs = 1;
  int lockDepth = 0;
  int refreshes = 0;
  int lastRefreshMode = 0;
  int messageOpens = 0;
  int columnReads = 0;
  int fullRefreshes = 0;
  int freshRowCaches = 0;
  int rowCacheDrops = 0;
  int parkedRestores = 0;
  // Counts holds, not COM references: held owns a single reference however high this goes.
  int childCacheRefs = 0;
  bool messageObjectGone = false;
  std::string pendingChild;
  std::vector<ULONG> keptColumns;
  std::vector<ULONG> rereadMarks;
  std::vector<std::pair<ULONG, LONG>> notices;
  std::vector<std::string> calls;

 private:
  // Kept without a reference, so the support object must outlive the folder's use of it.
  IMAPISupport* support_ = nullptr;
  MAPIDirectory* held = nullptr;
};

}  // namespace vntest
