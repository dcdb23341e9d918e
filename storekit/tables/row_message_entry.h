// A contents-table row that stands for a message by its directory entry alone. A large
// folder's table lists every cached message but reads only a screen of them; making a
// message object per row (and releasing them all with the table) cost far more than the
// rows themselves. The row answers what the table asks of every row (the object number and
// the row-cache slot) from the entry, and makes the message, through the folder exactly as
// an eager row would be made, the first time anything else is asked: its identity as a
// provider object, a value a sort or restriction keeps in the message, any IMessage call.
// From then on it is that message's stand-in and forwards every call to it.
//
// A read of the row's columns (a page of the table) asks a message made for that read alone
// and let go after it: the row cache keeps the values, so a page-through keeps no message
// per row and the table's release frees rows only.
//
// The row's instance key is its own: taken from the first message made for it, or made new
// when the table asks before (a position remembered, a row stamped); a message made later is
// given that key. So naming a row makes no message.
//
// A sort reads one key of every row: the keys (class, subject, normalized subject,
// delivery time, size) are read together and kept in the row: from the entry's record when
// the folder can answer them as the message would, else from a message made for the purpose
// and let go at once. So a re-sort of a large folder leaves no
// message per row behind, and closing the table has none to release.
//
// A sort by a column the message computes per row (the date a row without a delivery time is
// sorted by, the sender, ...) asks it of a message made for that column and let go; the row
// keeps the few values so computed, as the message keeps them, until its record is read again.
// Any other read of the row's properties (GetProps) also asks a message made for that read.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "storekit/provider_object.h"
#include "storekit/tables/message_row_keys.h"
#include "support/lock_order.h"

class ContentsTableFolder;
class MAPIEntry;
class MAPIPropValues;
class MAPITable;
class MessageEntryRowSlab;

class MessageEntryRow final : public VNMapiMessageRow {
 public:
  // A new row with one reference; holds the folder and the entry. openFlags are those the
  // folder's OpenChildMessage takes when the message is made.
  MessageEntryRow(ContentsTableFolder* folder, MAPIEntry* entry, ULONG openFlags);
  // A new row with one reference made at `at` in the slab, whose folder it stands in; the
  // row holds the slab (which holds the folder for it) and the entry.
  static MessageEntryRow* PlaceIn(MessageEntryRowSlab* slab, void* at, MAPIEntry* entry, ULONG openFlags);
  MessageEntryRow(const MessageEntryRow&) = delete;
  MessageEntryRow& operator=(const MessageEntryRow&) = delete;

  // The row behind a table's message interface when it is one of these; null otherwise.
  static MessageEntryRow* Of(VNMapiMessageRow* message);
  // The message a row stands for, made on first use (no reference added: the row holds it);
  // a message interface that is no entry row is answered as it is. Null when the message
  // cannot be made.
  static VNMapiMessageRow* MessageBehind(VNMapiMessageRow* message);

  // The table's row that stands for the entry of this number and has made no message yet,
  // referenced for the caller; null when there is none.
  static MessageEntryRow* WaitingRowOf(MAPITable& table, ULONG objectNumber);

  // Whether the message was made already (tests; the table never needs to know).
  bool HasMessage();
  // Where letting the row go frees the most: its message once made, else its entry's item
  // record, else the row itself (any other kind of row: the row). A table releasing many rows goes in the order of these
  // addresses, near the order in which that memory was taken.
  static const void* TeardownAddress(IMAPIProp* row);
  // Starts the fetch of every line a row of this kind spans, for a pass over many rows that
  // will read them soon: its entry, lock and message lie on different lines. The fetch reads
  // nothing, so it serves a row of any kind.
  static void FetchRowAhead(const IMAPIProp* row);
  // Starts the fetch of the row's entry, every line of it, for a pass over many rows that will
  // read it soon (the row itself should be fetched already); nothing for any other kind of row.
  static void FetchEntryAhead(IMAPIProp* row);
  // The row's instance key (the bytes live as long as the row). False for a row that is no
  // entry row, whose key is its provider object's.
  static bool InstanceKeyOf(IUnknown* row, SBinary* key);
  // As InstanceKeyOf, except that a row which has handed out no key yet answers an empty one
  // and is given none: a search for a remembered key passes every row without minting keys.
  static bool KeptInstanceKeyOf(IUnknown* row, SBinary* key);
  // The delivery time the row answers while its message is not made (the sync read it from
  // the server's reply, as the message made from that reply would answer).
  void SeedDeliveryTime(const FILETIME& time);
  // The message, made on first use; null when it cannot be made (Failure() says why).
  VNMapiMessageRow* Message();
  // The message a read of the row's columns asks, referenced for the caller: the row's own
  // once made, else one made for this read alone (given the row's instance key and slot) that
  // the row does not keep, so that a page-through leaves no message per row for the table's
  // release. *holder is what the folder handed out for a message made here (the caller lets
  // both go), null for the row's own. columnsOnly: the message serves a read of the table's
  // columns in row mode alone, and the folder may make it by a shorter way
  // (kOpenMessageForRowRead). Null when no message can be made.
  VNMapiMessageRow* MessageForRead(IMAPIProp** holder, bool columnsOnly);
  // For a read of the row's columns that makes no message (the folder reads them over the
  // entry's record): the entry (not referenced; the row holds it) and the folder's open
  // flags while no message is made, being made or failed to be; null otherwise.
  MAPIEntry* EntryWithoutMessage(ULONG* openFlags);
  // The row's instance key for such a read: a row without one yet keeps `offered`, the key
  // the message made for the read would have given it. The bytes live as long as the row.
  SBinary InstanceKeyForRead(const SBinary& offered);
  HRESULT Failure();
  // Whether the row holds its sort keys without its message (tests).
  bool HasKeys();
  // Forgets the kept keys and computed values: the next read takes them afresh.
  void ForgetKeys();

  // ---- IUnknown ---------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ---- IMAPIProp --------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                     LPSPropValue* lppPropArray) override;
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override;
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                         LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                     LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                   ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                   LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam,
                                      LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                      ULONG ulFlags, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                            ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) override;
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                            LPSPropTagArray* lppPropTags) override;

  // ---- IMessage ---------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags,
                                       LPATTACH* lppAttach) override;
  HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum,
                                         LPATTACH* lppAttach) override;
  HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                         ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override;
  HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG ulFlags) override;

  // ---- IVNMapiMessage ---------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE RefreshFromServerItem(ULONG ulFlags, IUnknown* source) override;
  HRESULT STDMETHODCALLTYPE GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) override;
  HRESULT STDMETHODCALLTYPE DisplaySummary(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetOutlookItem(IDispatch** item) override;
  HRESULT STDMETHODCALLTYPE RegisterOpen(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE UnregisterOpen() override;
  HRESULT STDMETHODCALLTYPE SetLock(LONG mode) override;
  HRESULT STDMETHODCALLTYPE RunItemCommand() override;

  // ---- VNMapiMessageRow: number and slot from the entry, the rest from the message ----------
  ULONG GetObjectNumber() override { return objectNumber_; }
  LONG GetCacheSlot() override;
  void SetCacheSlot(LONG slot) override;
  LONG ExchangeCacheSlot(LONG slot) override;
  const WCHAR* GetMessageClassText() override;
  const WCHAR* GetSubjectText() override;
  const WCHAR* GetOwnParentName() override;
  const WCHAR* GetParentFolderName() override;
  FILETIME GetDeliveryTime() override;
  LONG GetMessageSize() override;
  const SPropValue* FindExtraProp(ULONG tag) override;
  HRESULT SetExtraProp(const SPropValue& value) override;
  const WCHAR* GetNormalizedSubject() override;
  HRESULT GetDefaultedProp(ULONG tag) override;
  HRESULT GetPostedDate(ULONG tag) override;
  HRESULT GetSenderName(ULONG tag) override;
  HRESULT GetDisplayTo(ULONG tag) override;
  HRESULT GetReceivedDate(ULONG tag) override;
  HRESULT GetHasAttach(ULONG tag) override;
  HRESULT GetCalendarProp(ULONG tag) override;

 private:
  ~MessageEntryRow();
  // The message when made, else the kept keys (read now: from the entry's record when the
  // folder can answer them so, else from a message made for them and let go); null for both
  // when neither can be had. Called with lock_ held.
  const KeptRowKeys* KeysOrMessage(VNMapiMessageRow** message);
  // Computes the value of the tag by the message's rule into the message's values: the row's
  // message once made, else one made for the rule and let go, whose value the row keeps.
  HRESULT ComputeKept(ULONG tag, HRESULT (VNMapiMessageRow::*rule)(ULONG));
  // Keeps a copy of the value among the row's computed values. Called with lock_ held.
  HRESULT KeepValue(const SPropValue& value);
  // Makes the message through the folder (moreFlags added to the open flags); null with
  // failure_ set when it cannot be made. Called with lock_ held; the caller owns the returned
  // reference and *holder.
  VNMapiMessageRow* MakeMessage(IMAPIProp** holder, ULONG moreFlags = 0);
  // The row's key and a made message's agree: a key the row handed out is the message's, else
  // the row takes the message's (a message held open keeps the key it had). Called with lock_.
  void ShareInstanceKey(VNMapiMessageRow* message);
  // The row's key; a row without one is given one only when mintWhenMissing.
  static bool RowInstanceKey(IUnknown* row, SBinary* key, bool mintWhenMissing);
  // Gives the row a new key when it has none. Called with lock_ held.
  void EnsureInstanceKey();
  // Keeps a copy of the key as the row's. Called with lock_ held.
  void KeepInstanceKey(const SBinary& key);
  // Lets go of a key of another size held on the heap; one in the slab's arena goes with it.
  void ForgetOtherInstanceKey();
  // The row's key (its bytes live as long as the row or its next key); empty while none.
  SBinary OwnInstanceKey() const;
  // Where the row's next kept keys go: its slab's arena for the first set, the heap for any
  // later one (a set forgotten in the arena stays there until the slab goes, so each row
  // places one set there at most). Called with lock_ held.
  KeptRowKeysArena* ArenaForKeys();

  MessageEntryRow(MessageEntryRowSlab* slab, MAPIEntry* entry, ULONG openFlags);

  std::atomic<ULONG> refs_{1};
  MessageEntryRowSlab* slab_ = nullptr;  // held when the row lives in one; it holds the folder
  ContentsTableFolder* folder_;  // held by the row, or by its slab
  MAPIEntry* entry_;             // held
  const ULONG openFlags_;
  const ULONG objectNumber_;
  // Guards the making of the message and the slot kept until then; a call that comes back
  // to the row while its message is being made finds no message.
  OrderedMutex<LockLevel::kMessageEntryRow, std::recursive_mutex> lock_;
  bool making_ = false;
  LONG cacheSlot_ = -1;
  FILETIME seededDelivery_{};
  IMAPIProp* row_ = nullptr;               // what the folder handed out, held
  VNMapiMessageRow* message_ = nullptr;    // its message interface, held
  HRESULT failure_ = S_OK;                 // why the message could not be made
  // The row's instance key: none yet while instanceKeySize_ is 0. A message's key is most
  // often a new UID, held here; one of another size (its entry identifier, when the store has
  // no support object to make UIDs) is held in the slab's arena when the row lives in one, else
  // on the heap: a page-through gives every row its key, and a heap block per row left the
  // table's release freeing as many, each merged with its free neighbours.
  ULONG instanceKeySize_ = 0;
  BYTE instanceKey_[kInstanceKeySize] = {};
  BYTE* otherInstanceKey_ = nullptr;
  bool otherInstanceKeyOnHeap_ = false;
  bool instanceKeyPlacedInSlab_ = false;   // the slab's arena took a key of the row
  KeptRowKeys::Ptr keys_;                  // while no message is made
  bool keysPlacedInSlab_ = false;          // the slab's arena took a set of the row's keys
  // The values computed per row while no message is made; as many as a message keeps.
  static constexpr ULONG kKeptValues = 4;
  std::unique_ptr<MAPIPropValues> keptValues_;
};

// The rows one fill makes, side by side in one allocation that holds the folder once for all
// of them: a large folder's reopen made and freed a heap block per row and took the folder's
// object lock twice per row; freed one by one, those blocks also left the heap sorting them
// when the next reopen asked it for large blocks. The slab goes with its last row.
class MessageEntryRowSlab {
 public:
  // A slab for up to `capacity` rows with one reference (the maker's) and one to the folder;
  // null when it cannot be had.
  static MessageEntryRowSlab* Create(ContentsTableFolder* folder, size_t capacity);
  MessageEntryRowSlab(const MessageEntryRowSlab&) = delete;
  MessageEntryRowSlab& operator=(const MessageEntryRowSlab&) = delete;

  ContentsTableFolder* Folder() const { return folder_; }
  // Where the slab's rows keep their sort keys and instance keys; let go with the slab, after
  // the last row.
  KeptRowKeysArena& KeysArena() { return keysArena_; }
  // Room for the next row; null when the slab is full.
  void* NextRoom();
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

 private:
  MessageEntryRowSlab(ContentsTableFolder* folder, size_t capacity) : folder_(folder), capacity_(capacity) {}
  ~MessageEntryRowSlab() = default;
  BYTE* Rooms();

  std::atomic<ULONG> refs_{1};
  ContentsTableFolder* folder_;  // held
  size_t capacity_;
  size_t used_ = 0;
  KeptRowKeysArena keysArena_;
};

// Makes the rows of one fill in slabs of at most kRowsPerSlab rows.
class MessageEntryRowMaker {
 public:
  // `expected`: how many rows the fill may make, so that a small table gets a small slab.
  MessageEntryRowMaker(ContentsTableFolder* folder, size_t expected) : folder_(folder), left_(expected) {}
  ~MessageEntryRowMaker();
  MessageEntryRowMaker(const MessageEntryRowMaker&) = delete;
  MessageEntryRowMaker& operator=(const MessageEntryRowMaker&) = delete;

  // A new row with one reference (as MessageEntryRow's constructor); null when out of memory.
  MessageEntryRow* Make(MAPIEntry* entry, ULONG openFlags);

 private:
  static constexpr size_t kRowsPerSlab = 512;
  ContentsTableFolder* folder_;
  size_t left_;
  MessageEntryRowSlab* slab_ = nullptr;
};
