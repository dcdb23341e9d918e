// A contents-table row that makes its message on first use.
#include "storekit/tables/row_message_entry.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "platform/ole/com.h"
#include "storekit/tables/cache_lines.h"
#include "storekit/tables/contents_table_folder.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/properties/prop_values.h"
#include "storekit/tables/table_engine.h"

namespace {

// What a row answers when its message cannot be made and the folder gave no reason.
constexpr HRESULT kNoMessage = MAPI_E_NOT_FOUND;
// EnsureInstanceKey hands a GUID's bytes to KeepInstanceKey as a key of kInstanceKeySize bytes,
// and that many are copied into the row's inline buffer.
static_assert(sizeof(GUID) == kInstanceKeySize, "a new instance key is a new GUID");

// The instance key of a made message (its descriptor's bytes); an empty key for none.
SBinary MessageInstanceKey(VNMapiMessageRow* message) {
  SBinary key{};
  if (VNMAPICommon* object = GetProviderObject(message)) {
    object->GetInstanceKey(&key);
    object->Release();
  }
  return key;
}

// The keys read from an entry's record are copied into the row's block at once: one set per
// thread, whose texts keep their buffers from row to row, spares a sort of a large folder two
// allocations per row. A read that comes back while the set is lent reads into one of its own.
class ScratchRowKeys {
 public:
  // lent_ is settled before the body sets inUse_: the first object on a thread borrows the shared
  // set, and one made while that one lives finds the flag set and uses own_.
  ScratchRowKeys() : lent_(!inUse_) {
    if (!lent_) return;
    inUse_ = true;
    shared_.Clear();
  }
  ~ScratchRowKeys() {
    // An object that did not borrow leaves the flag alone, since the outer one is still using the
    // shared set.
    if (lent_) inUse_ = false;
  }
  ScratchRowKeys(const ScratchRowKeys&) = delete;
  ScratchRowKeys& operator=(const ScratchRowKeys&) = delete;
  MessageRowKeys& Keys() { return lent_ ? shared_ : own_; }

 private:
  static inline thread_local MessageRowKeys shared_;
  static inline thread_local bool inUse_ = false;
  const bool lent_;
  MessageRowKeys own_;
};

}  // namespace

// A row on its own holds a reference to the folder itself; the destructor gives it back when there
// is no slab.
MessageEntryRow::MessageEntryRow(ContentsTableFolder* folder, MAPIEntry* entry, ULONG openFlags)
    : folder_(folder), entry_(entry), openFlags_(openFlags), objectNumber_(entry->GetNumber()) {
  folder_->AddRef();
  entry_->AddRef();
}

// A row in a slab takes the folder pointer from the slab and holds the slab instead, which keeps
// the folder for its rows.
MessageEntryRow::MessageEntryRow(MessageEntryRowSlab* slab, MAPIEntry* entry, ULONG openFlags)
    : slab_(slab), folder_(slab->Folder()), entry_(entry), openFlags_(openFlags), objectNumber_(entry->GetNumber()) {
  slab_->AddRef();
  entry_->AddRef();
}

// The room must come from the slab's NextRoom: Release ends such a row without freeing its memory,
// which belongs to the slab.
MessageEntryRow* MessageEntryRow::PlaceIn(MessageEntryRowSlab* slab, void* at, MAPIEntry* entry, ULONG openFlags) {
  return new (at) MessageEntryRow(slab, entry, openFlags);
}

// The slab is not let go here. Release does that after the destructor, because the row's memory,
// and any keys placed in the slab's arena, must outlast the destruction of the members.
MessageEntryRow::~MessageEntryRow() {
  ForgetOtherInstanceKey();
  // MakeMessage gives two references, one on the message object and one on the opened row it came
  // from; both were kept and both go back here.
  if (message_) message_->Release();
  if (row_) row_->Release();
  entry_->Release();
  if (!slab_) folder_->Release();
}

// ---- Slabs of rows --------------------------------------------------------------------------

namespace {

// The slab's rows start after its header, aligned for a row.
constexpr size_t kSlabHeaderBytes =
    (sizeof(MessageEntryRowSlab) + alignof(MessageEntryRow) - 1) / alignof(MessageEntryRow) * alignof(MessageEntryRow);
static_assert(alignof(MessageEntryRow) <= alignof(std::max_align_t), "a row fits a slab's malloc alignment");

}  // namespace

// One allocation holds the header and room for `capacity` rows. The slab's reference on the folder
// is given back when the last hold on the slab goes. Null when memory runs out, with the folder
// untouched.
MessageEntryRowSlab* MessageEntryRowSlab::Create(ContentsTableFolder* folder, size_t capacity) {
  void* memory = std::malloc(kSlabHeaderBytes + capacity * sizeof(MessageEntryRow));
  if (!memory) return nullptr;
  folder->AddRef();
  return new (memory) MessageEntryRowSlab(folder, capacity);
}

BYTE* MessageEntryRowSlab::Rooms() { return reinterpret_cast<BYTE*>(this) + kSlabHeaderBytes; }

// Rooms are given out in order and not taken back: the room of a row that has gone stays unused
// until the whole slab is freed. Null tells the maker to start another slab.
void* MessageEntryRowSlab::NextRoom() {
  if (used_ == capacity_) return nullptr;
  return Rooms() + used_++ * sizeof(MessageEntryRow);
}

// The folder pointer is copied out first, as the member is gone once the destructor has run. The
// acquire-release count lets the last holder see what other threads wrote before they let go.
void MessageEntryRowSlab::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ContentsTableFolder* folder = folder_;
  this->~MessageEntryRowSlab();
  std::free(this);
  folder->Release();
}

// Gives up the maker's own hold; rows already made keep the slab alive by theirs.
MessageEntryRowMaker::~MessageEntryRowMaker() {
  if (slab_) slab_->Release();
}

// Places the next row in the current slab and starts a new slab when that one is full. Null means
// that memory ran out.
MessageEntryRow* MessageEntryRowMaker::Make(MAPIEntry* entry, ULONG openFlags) {
  void* room = slab_ ? slab_->NextRoom() : nullptr;
  if (!room) {
    // A new slab gets room for the rows still expected, from 1 to kRowsPerSlab. With 3 left it has
    // 3 rooms; with 0 left, when more rows come than were announced, it has one.
    MessageEntryRowSlab* fresh = MessageEntryRowSlab::Create(folder_, std::clamp<size_t>(left_, 1, kRowsPerSlab));
    if (!fresh) return nullptr;
    // The old slab is let go once the new one exists, so a failed allocation leaves the maker as
    // it was.
    if (slab_) slab_->Release();
    slab_ = fresh;
    room = slab_->NextRoom();
  }
  if (left_) --left_;
  return MessageEntryRow::PlaceIn(slab_, room, entry, openFlags);
}

// Takes null too, which dynamic_cast answers with null.
MessageEntryRow* MessageEntryRow::Of(VNMapiMessageRow* message) { return dynamic_cast<MessageEntryRow*>(message); }

// A row of another kind is its own message. For an entry row this may make the message, and it
// answers null when that fails.
VNMapiMessageRow* MessageEntryRow::MessageBehind(VNMapiMessageRow* message) {
  MessageEntryRow* row = Of(message);
  return row ? row->Message() : message;
}

// Finds a row that could still be read without a message. On success the reference FindById gave
// passes to the caller, who releases it; on the other paths it is released here. The answer holds
// for the moment of the check, as the lock is dropped on return.
MessageEntryRow* MessageEntryRow::WaitingRowOf(MAPITable& table, ULONG objectNumber) {
  IMAPIProp* found = nullptr;
  if (table.Rows().FindById(objectNumber, &found) < 0 || !found) return nullptr;
  auto* row = dynamic_cast<MessageEntryRow*>(found);
  if (row) {
    // The guard ends with this block, ahead of the Release below, which may destroy the row
    // together with its lock.
    std::lock_guard guard(row->lock_);
    // A row whose message is being made, or could not be, has none to give.
    if (!row->message_ && !row->making_ && SUCCEEDED(row->failure_)) return row;
  }
  found->Release();
  return nullptr;
}

bool MessageEntryRow::HasMessage() {
  std::lock_guard guard(lock_);
  return message_ != nullptr;
}

// Answers where the memory freed with the row chiefly lies: the made message, else the entry's own
// record copy, else the row. It makes no message and takes no reference, so the result serves as
// an address alone.
const void* MessageEntryRow::TeardownAddress(IMAPIProp* row) {
  // A table's release asks this of every row: the class is final, so its exact type says it
  // without a dynamic_cast's walk of the class graph.
  if (!row || typeid(*row) != typeid(MessageEntryRow)) return row;
  auto* entryRow = static_cast<MessageEntryRow*>(row);
  std::lock_guard guard(entryRow->lock_);
  if (entryRow->message_) return entryRow->message_;
  // The record's copy a page read had the entry make is the one block of its own the entry
  // frees; else its bytes lie in the directory's shared blocks in the entries' order.
  if (const BYTE* record = entryRow->entry_->ItemRecordBytes()) return record;
  return entryRow;
}

namespace {

// Starts the fetch of each cache line of the `bytes` bytes at `at`.
void FetchLinesAhead(const void* at, size_t bytes) {
  constexpr uintptr_t kCacheLineBytes = table_memory::kCacheLineBytes;
  // Rounds down to the start of a line, which needs the line size to be a power of two. With
  // 64-byte lines, 100 bytes at 0x1030 end at 0x1094, and the lines at 0x1000, 0x1040 and 0x1080
  // are fetched.
  const uintptr_t first = reinterpret_cast<uintptr_t>(at) & ~(kCacheLineBytes - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(at) + bytes;
  for (uintptr_t line = first; line < end; line += kCacheLineBytes)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

}  // namespace

// Does not read the row, so that the call itself does not wait for the memory it is fetching.
void MessageEntryRow::FetchRowAhead(const IMAPIProp* row) {
  if (row) FetchLinesAhead(row, sizeof(MessageEntryRow));
}

// The typeid test and the entry pointer both read the row, so this pays when FetchRowAhead was
// called for the same row some time before.
void MessageEntryRow::FetchEntryAhead(IMAPIProp* row) {
  // The entry pointer is set once, when the row is made: it is read without the row's lock.
  if (row && typeid(*row) == typeid(MessageEntryRow))
    FetchLinesAhead(static_cast<MessageEntryRow*>(row)->entry_, sizeof(MAPIEntry));
}

// Opens the message without storing it in the row. Called with lock_ held. On success the caller
// owns two references, the returned message and *holder, and must release or keep both; on failure
// *holder stays null and failure_ holds the reason, which stops later calls from trying again.
VNMapiMessageRow* MessageEntryRow::MakeMessage(IMAPIProp** holder, ULONG moreFlags) {
  *holder = nullptr;
  IMAPIProp* row = nullptr;
  // Set around the open: a call that comes back into this row meanwhile finds the flag and answers
  // without a message instead of starting a second open.
  making_ = true;
  HRESULT made = folder_->OpenChildMessage(entry_, openFlags_ | moreFlags, &row);
  making_ = false;
  // A success without an object is turned into a failure, so that it is remembered like the
  // others.
  if (SUCCEEDED(made) && !row) made = kNoMessage;
  VNMapiMessageRow* message = nullptr;
  if (SUCCEEDED(made)) {
    message = GetRowMessageObject(row);
    if (!message) made = kNoMessage;
  }
  if (FAILED(made)) {
    if (row) row->Release();
    failure_ = made;
    return nullptr;
  }
  *holder = row;
  return message;
}

// Makes the message on the first call and keeps it for the row's life. The caller gets no
// reference of its own. Null after a failed open, and also while the message is being made.
VNMapiMessageRow* MessageEntryRow::Message() {
  std::lock_guard guard(lock_);
  if (message_ || FAILED(failure_) || making_) return message_;
  IMAPIProp* row = nullptr;
  VNMapiMessageRow* message = MakeMessage(&row);
  if (!message) return nullptr;
  // The slot the table gave this row is the message's from now on; the message answers
  // every key from now on, kept ones are stale then.
  if (cacheSlot_ >= 0) message->SetCacheSlot(cacheSlot_);
  // Done before message_ is set, while the row's own key still counts: from then on RowInstanceKey
  // asks the message for it.
  ShareInstanceKey(message);
  // This frees the texts that earlier calls answered from the kept keys, so such a pointer must
  // not be held across a call that can make the message.
  keys_.reset();
  row_ = row;
  message_ = message;
  return message_;
}

// Gives a message for one read. A kept message is answered with a reference added and *holder
// null; otherwise one is opened for the caller and not stored, so the next read opens another. The
// caller releases the message, and the holder when there is one.
VNMapiMessageRow* MessageEntryRow::MessageForRead(IMAPIProp** holder, bool columnsOnly) {
  *holder = nullptr;
  std::lock_guard guard(lock_);
  if (message_ || FAILED(failure_) || making_) {
    // The added reference lets the caller release a kept message just as it releases one opened
    // for it.
    if (message_) message_->AddRef();
    return message_;
  }
  // The lighter open takes both: a caller that wants columns alone, and a row opened from its
  // entry's record.
  const bool rowRead = columnsOnly && (openFlags_ & kOpenMessageFromEntryRecord);
  VNMapiMessageRow* made = MakeMessage(holder, rowRead ? kOpenMessageForRowRead : 0);
  if (!made) return nullptr;
  // The values read are the row's: its slot in the row cache and the key it is known by.
  if (cacheSlot_ >= 0) made->SetCacheSlot(cacheSlot_);
  ShareInstanceKey(made);
  return made;
}

// Lets a caller read the entry directly while no message stands for the row. The entry is not
// AddRef'd, so it is good while the row lives. On null, *openFlags is left unwritten.
MAPIEntry* MessageEntryRow::EntryWithoutMessage(ULONG* openFlags) {
  std::lock_guard guard(lock_);
  if (message_ || FAILED(failure_) || making_) return nullptr;
  *openFlags = openFlags_;
  return entry_;
}

// The key the row already has wins over the offered one, so repeated reads know the row by one
// key. The result points at the row's own bytes; it is empty when the row has none and the offer
// is empty.
SBinary MessageEntryRow::InstanceKeyForRead(const SBinary& offered) {
  std::lock_guard guard(lock_);
  if (!instanceKeySize_) KeepInstanceKey(offered);
  return OwnInstanceKey();
}

// Makes the row and a message opened for it agree on one key. A key the row has is set on the
// message; otherwise the row takes the message's. Messages opened for single reads come and go,
// and this way they carry the same key.
void MessageEntryRow::ShareInstanceKey(VNMapiMessageRow* message) {
  VNMAPICommon* object = GetProviderObject(message);
  if (!object) return;
  if (instanceKeySize_) {
    const SBinary own = OwnInstanceKey();
    object->SetInstanceKey(own.lpb, own.cb);
  } else {
    SBinary key{};
    object->GetInstanceKey(&key);
    // Copied while the object is still held, as the key's bytes may go with it.
    KeepInstanceKey(key);
  }
  object->Release();
}

// Stores a copy of the key, inline at the usual size and in a block of its own at another size.
// Called with lock_ held. An empty key changes nothing, and when no memory is found the row keeps
// the key it had.
void MessageEntryRow::KeepInstanceKey(const SBinary& key) {
  if (!key.lpb || key.cb == 0) return;
  if (key.cb == kInstanceKeySize) {
    std::memcpy(instanceKey_, key.lpb, kInstanceKeySize);
    // Once the separate block is forgotten, OwnInstanceKey answers from the inline buffer.
    ForgetOtherInstanceKey();
  } else {
    // The slab's arena takes the row's first such key; a later one (rare: a row keeps the key
    // it has) goes on the heap, so that each row places one key there at most.
    BYTE* copy = nullptr;
    if (slab_ && !instanceKeyPlacedInSlab_) copy = static_cast<BYTE*>(slab_->KeysArena().Take(key.cb));
    const bool onHeap = copy == nullptr;
    if (onHeap) copy = new (std::nothrow) BYTE[key.cb];
    if (!copy) return;
    if (!onHeap) instanceKeyPlacedInSlab_ = true;
    std::memcpy(copy, key.lpb, key.cb);
    // The old block goes after the copy is made, so a key that points into that very block is
    // still read whole.
    ForgetOtherInstanceKey();
    otherInstanceKey_ = copy;
    otherInstanceKeyOnHeap_ = onHeap;
  }
  instanceKeySize_ = key.cb;
}

// Bytes in the slab's arena are merely dropped and go with the arena; delete[] is for the heap's.
// The pointer must become null, since OwnInstanceKey chooses between block and buffer by it.
void MessageEntryRow::ForgetOtherInstanceKey() {
  if (otherInstanceKeyOnHeap_) delete[] otherInstanceKey_;
  otherInstanceKey_ = nullptr;
  otherInstanceKeyOnHeap_ = false;
}

// A view of the row's bytes, not a copy: it holds until the key is replaced or the row goes. The
// cast is there because SBinary has no const pointer; callers must not write through it.
SBinary MessageEntryRow::OwnInstanceKey() const {
  if (instanceKeySize_ == 0) return SBinary{};
  return SBinary{instanceKeySize_, otherInstanceKey_ ? otherInstanceKey_ : const_cast<BYTE*>(instanceKey_)};
}

// Gives a row without a key a fresh one. Called with lock_ held. If no GUID can be made the row
// stays without, and the next request tries again.
void MessageEntryRow::EnsureInstanceKey() {
  if (instanceKeySize_) return;
  GUID fresh{};
  if (FAILED(CoCreateGuid(&fresh))) return;
  KeepInstanceKey(SBinary{kInstanceKeySize, reinterpret_cast<LPBYTE>(&fresh)});
}

bool MessageEntryRow::InstanceKeyOf(IUnknown* row, SBinary* key) { return RowInstanceKey(row, key, true); }

// Mints nothing: for an entry row without a key it returns true with an empty key, so callers
// check the size as well.
bool MessageEntryRow::KeptInstanceKeyOf(IUnknown* row, SBinary* key) { return RowInstanceKey(row, key, false); }

// Returns false, with *key untouched, when the object is not an entry row. The key points at bytes
// of the row or its message and is not the caller's to free.
bool MessageEntryRow::RowInstanceKey(IUnknown* row, SBinary* key, bool mintWhenMissing) {
  VNMapiMessageRow* message = GetRowMessageObject(row);
  MessageEntryRow* entryRow = Of(message);
  if (!entryRow) {
    if (message) message->Release();
    return false;
  }
  {
    // The lock is dropped at the end of this block, before the message reference is released.
    std::lock_guard guard(entryRow->lock_);
    if (entryRow->message_) {
      // A made message's key may be changed on it (a reload hands the old row's key on).
      *key = MessageInstanceKey(entryRow->message_);
    } else {
      if (mintWhenMissing) entryRow->EnsureInstanceKey();
      *key = entryRow->OwnInstanceKey();
    }
  }
  message->Release();  // the row lives on in the table, which asked
  return true;
}

bool MessageEntryRow::HasKeys() {
  std::lock_guard guard(lock_);
  return keys_ != nullptr;
}

// Drops the kept keys and computed values, so the next request reads them anew. Texts and values
// handed out from them are no longer valid. The mark that the row used its place in the arena
// stays, so keys copied after that go on the heap.
void MessageEntryRow::ForgetKeys() {
  std::lock_guard guard(lock_);
  keys_.reset();
  keptValues_.reset();
}

// Called with lock_ held. The set is made with the first value, and it is stored in the row after
// its allocation succeeded, so a failure leaves no half-made set behind.
HRESULT MessageEntryRow::KeepValue(const SPropValue& value) {
  if (!keptValues_) {
    auto made = std::make_unique<MAPIPropValues>(kKeptValues);
    if (const HRESULT allocated = made->Allocate(kKeptValues); FAILED(allocated)) return allocated;
    keptValues_ = std::move(made);
  }
  return keptValues_->PutValue(value);
}

// Runs one of the message's computing rules and keeps the result in the row, so that the message
// need not stay. With a made message the rule runs there and the value stays there; otherwise a
// message is opened, asked and released. FindExtraProp(tag) then finds the value in either case.
HRESULT MessageEntryRow::ComputeKept(ULONG tag, HRESULT (VNMapiMessageRow::*rule)(ULONG)) {
  std::lock_guard guard(lock_);
  if (message_) return (message_->*rule)(tag);
  if (FAILED(failure_)) return failure_;
  if (making_) return kNoMessage;
  IMAPIProp* holder = nullptr;
  VNMapiMessageRow* made = MakeMessage(&holder);
  if (!made) return FAILED(failure_) ? failure_ : kNoMessage;
  const HRESULT answer = (made->*rule)(tag);
  // The value is found as the message finds it, and kept under the tag it was kept under.
  const SPropValue* value = answer == S_OK ? made->FindExtraProp(tag) : nullptr;
  // Kept before the releases below, since the value found belongs to the message. An answer other
  // than S_OK keeps nothing and is passed on as it is.
  const HRESULT kept = value ? KeepValue(*value) : S_OK;
  made->Release();
  holder->Release();
  // A value that could not be kept is reported as a failure, because FindExtraProp would not find
  // it.
  return FAILED(kept) ? kept : answer;
}

// Called with lock_ held. Answers kept keys, or sets *message when a made message should be asked
// instead. Without keys it first has the folder read them from the entry, and if that does not
// give S_OK it opens a message for the reading. Both results null means there is nothing to answer
// from.
const KeptRowKeys* MessageEntryRow::KeysOrMessage(VNMapiMessageRow** message) {
  *message = message_;
  if (message_ || keys_ || FAILED(failure_) || making_) return keys_.get();
  {
    // The block around this gives the thread's set back before a message is opened below.
    ScratchRowKeys scratch;
    MessageRowKeys& read = scratch.Keys();
    if (folder_->ReadRowKeys(entry_, openFlags_, &read, &keys_) == S_OK) {
      // The folder's laid keys, held; else a copy of the keys read.
      if (!keys_) keys_ = KeptRowKeys::Make(read, ArenaForKeys());
      return keys_.get();
    }
  }
  MessageRowKeys read;
  IMAPIProp* row = nullptr;
  VNMapiMessageRow* made = MakeMessage(&row);
  if (!made) return nullptr;
  // Each text is copied before the next call: the message reuses one buffer for them.
  if (const WCHAR* text = made->GetMessageClassText()) read.messageClass = text, read.hasClass = true;
  if (const WCHAR* text = made->GetSubjectText()) read.subject = text, read.hasSubject = true;
  // The subject must be in `read` by now, as the two are compared. For "Re: Lunch" the text
  // "Lunch" is stored separately; for a subject "Lunch" the comparison matches and no second copy
  // is kept.
  if (const WCHAR* text = made->GetNormalizedSubject()) read.SetNormalizedSubject(text);
  read.delivery = made->GetDeliveryTime();
  read.size = made->GetMessageSize();
  // The texts were copied into `read`, so the message and its holder can go before the keys are
  // placed.
  made->Release();
  row->Release();
  keys_ = KeptRowKeys::Make(read, ArenaForKeys());
  return keys_.get();
}

// Asking uses up the row's one turn in the arena, whether or not the keys then fit there. A row
// that reads its keys again and again therefore does not fill the arena, which frees nothing
// before it goes itself.
KeptRowKeysArena* MessageEntryRow::ArenaForKeys() {
  if (!slab_ || keysPlacedInSlab_) return nullptr;
  keysPlacedInSlab_ = true;
  return &slab_->KeysArena();
}

HRESULT MessageEntryRow::Failure() {
  std::lock_guard guard(lock_);
  return failure_;
}

// ---- IUnknown -------------------------------------------------------------------------------

HRESULT MessageEntryRow::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The row answers these interfaces itself, so that handling it as a message or property object
  // does not open the message.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMessage) ||
      IsEqualIID(riid, IID_IVNMapiMessage)) {
    *object = static_cast<VNMapiMessageRow*>(this);
    AddRef();
    return S_OK;
  }
  // Everything else (the provider object behind the row above all) is the message's.
  VNMapiMessageRow* message = Message();
  // Getting here may make and keep the message. E_NOINTERFACE also stands for a message that could
  // not be made.
  return message ? message->QueryInterface(riid, object) : E_NOINTERFACE;
}

ULONG MessageEntryRow::AddRef() { return ++refs_; }

// The count is held in a local, as the row may be gone by the return. A row in a slab is destroyed
// in place, and its slab pointer is read beforehand, since releasing the slab may free the memory
// the row lies in.
ULONG MessageEntryRow::Release() {
  const ULONG left = --refs_;
  if (left) return left;
  if (MessageEntryRowSlab* slab = slab_) {
    this->~MessageEntryRow();
    slab->Release();
  } else {
    delete this;
  }
  return 0;
}

// ---- Forwarded calls ------------------------------------------------------------------------

namespace {

// Calls the member on the row's message; the reason it is missing otherwise.
template <typename Call>
HRESULT OnMessage(MessageEntryRow& row, Call call) {
  // Message() has dropped the row's lock when it returns, so the forwarded call runs without it.
  VNMapiMessageRow* message = row.Message();
  // No message and no recorded failure means that it is just being made; kNoMessage is answered
  // then.
  if (!message) return FAILED(row.Failure()) ? row.Failure() : kNoMessage;
  return call(message);
}

}  // namespace

HRESULT MessageEntryRow::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->GetLastError(hResult, ulFlags, lppMAPIError); });
}
HRESULT MessageEntryRow::SaveChanges(ULONG ulFlags) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->SaveChanges(ulFlags); });
}
HRESULT MessageEntryRow::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                  LPSPropValue* lppPropArray) {
  // A read (a sort's key the row does not keep above all) asks a message it does not keep.
  IMAPIProp* holder = nullptr;
  // A message the row already keeps is used here too, so changes set on it are seen. The false
  // asks for a full message, as the tags wanted may go beyond the columns.
  VNMapiMessageRow* message = MessageForRead(&holder, false);
  if (!message) {
    const HRESULT failure = Failure();
    return FAILED(failure) ? failure : kNoMessage;
  }
  const HRESULT answer = message->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
  message->Release();
  // Null when the row's kept message was used.
  if (holder) holder->Release();
  return answer;
}
HRESULT MessageEntryRow::GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->GetPropList(ulFlags, lppPropTagArray); });
}
HRESULT MessageEntryRow::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                      LPUNKNOWN* lppUnk) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) {
    return m->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
  });
}
// Unlike GetProps this makes a message that stays: a later SaveChanges on the row must reach the
// object the values were set on.
HRESULT MessageEntryRow::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->SetProps(cValues, lpPropArray, lppProblems); });
}
HRESULT MessageEntryRow::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->DeleteProps(lpPropTagArray, lppProblems); });
}
HRESULT MessageEntryRow::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) {
    return m->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj,
                     ulFlags, lppProblems);
  });
}
HRESULT MessageEntryRow::CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                   LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                                   LPSPropProblemArray* lppProblems) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) {
    return m->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
  });
}
HRESULT MessageEntryRow::GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                         ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) {
    return m->GetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
  });
}
HRESULT MessageEntryRow::GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                         LPSPropTagArray* lppPropTags) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) {
    return m->GetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
  });
}

HRESULT MessageEntryRow::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->GetAttachmentTable(ulFlags, lppTable); });
}
HRESULT MessageEntryRow::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) {
  return OnMessage(*this,
                   [&](VNMapiMessageRow* m) { return m->OpenAttach(ulAttachmentNum, lpInterface, ulFlags, lppAttach); });
}
HRESULT MessageEntryRow::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum,
                                      LPATTACH* lppAttach) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) {
    return m->CreateAttach(lpInterface, ulFlags, lpulAttachmentNum, lppAttach);
  });
}
HRESULT MessageEntryRow::DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                      ULONG ulFlags) {
  return OnMessage(*this,
                   [&](VNMapiMessageRow* m) { return m->DeleteAttach(ulAttachmentNum, ulUIParam, lpProgress, ulFlags); });
}
HRESULT MessageEntryRow::GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->GetRecipientTable(ulFlags, lppTable); });
}
HRESULT MessageEntryRow::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->ModifyRecipients(ulFlags, lpMods); });
}
HRESULT MessageEntryRow::SubmitMessage(ULONG ulFlags) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->SubmitMessage(ulFlags); });
}
HRESULT MessageEntryRow::SetReadFlag(ULONG ulFlags) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->SetReadFlag(ulFlags); });
}

HRESULT MessageEntryRow::RefreshFromServerItem(ULONG ulFlags, IUnknown* source) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->RefreshFromServerItem(ulFlags, source); });
}
HRESULT MessageEntryRow::GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->GetEntryIdHex(entryIdHex, storeEntryIdHex); });
}
HRESULT MessageEntryRow::DisplaySummary(ULONG ulFlags) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->DisplaySummary(ulFlags); });
}
HRESULT MessageEntryRow::GetOutlookItem(IDispatch** item) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->GetOutlookItem(item); });
}
HRESULT MessageEntryRow::RegisterOpen(ULONG ulFlags) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->RegisterOpen(ulFlags); });
}
// Reaches the same kept message as RegisterOpen, so an open is ended on the object that counted
// it.
HRESULT MessageEntryRow::UnregisterOpen() {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->UnregisterOpen(); });
}
HRESULT MessageEntryRow::SetLock(LONG mode) {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->SetLock(mode); });
}
HRESULT MessageEntryRow::RunItemCommand() {
  return OnMessage(*this, [&](VNMapiMessageRow* m) { return m->RunItemCommand(); });
}

// ---- The tables' reads ----------------------------------------------------------------------

LONG MessageEntryRow::GetCacheSlot() {
  std::lock_guard guard(lock_);
  // Once a message is made its slot counts, since it may be changed there without the row.
  return message_ ? message_->GetCacheSlot() : cacheSlot_;
}

void MessageEntryRow::SetCacheSlot(LONG slot) {
  std::lock_guard guard(lock_);
  cacheSlot_ = slot;
  if (message_) message_->SetCacheSlot(slot);
}

// Reads and writes the slot under one lock, so no other change through the row falls between. A
// row in slot 7 given -1 answers 7 and holds -1.
LONG MessageEntryRow::ExchangeCacheSlot(LONG slot) {
  std::lock_guard guard(lock_);
  if (message_) return message_->ExchangeCacheSlot(slot);
  const LONG held = cacheSlot_;
  cacheSlot_ = slot;
  return held;
}

// The text lies in the kept keys or in the message, not in a copy: it holds until the keys are
// forgotten or a message replaces them. Null when the row has no class or could not be read.
const WCHAR* MessageEntryRow::GetMessageClassText() {
  std::lock_guard guard(lock_);
  VNMapiMessageRow* message = nullptr;
  const KeptRowKeys* keys = KeysOrMessage(&message);
  if (message) return message->GetMessageClassText();
  return keys ? keys->MessageClassText() : nullptr;
}
const WCHAR* MessageEntryRow::GetSubjectText() {
  std::lock_guard guard(lock_);
  VNMapiMessageRow* message = nullptr;
  const KeptRowKeys* keys = KeysOrMessage(&message);
  if (message) return message->GetSubjectText();
  return keys ? keys->SubjectText() : nullptr;
}
// Parent names are not among the kept keys, so this makes the message and keeps it.
const WCHAR* MessageEntryRow::GetOwnParentName() {
  VNMapiMessageRow* message = Message();
  return message ? message->GetOwnParentName() : nullptr;
}
const WCHAR* MessageEntryRow::GetParentFolderName() {
  VNMapiMessageRow* message = Message();
  return message ? message->GetParentFolderName() : nullptr;
}
// The seed answers GetDeliveryTime until a message is kept. A zero time counts as no seed, so
// seeding zero takes an earlier one back.
void MessageEntryRow::SeedDeliveryTime(const FILETIME& time) {
  std::lock_guard guard(lock_);
  seededDelivery_ = time;
}

FILETIME MessageEntryRow::GetDeliveryTime() {
  std::lock_guard guard(lock_);
  // A sort reads every row's delivery time: a seeded one spares making the message.
  if (!message_ && (seededDelivery_.dwLowDateTime || seededDelivery_.dwHighDateTime)) return seededDelivery_;
  VNMapiMessageRow* message = nullptr;
  const KeptRowKeys* keys = KeysOrMessage(&message);
  if (message) return message->GetDeliveryTime();
  // A zero time, like the -1 for the size below, means that the row could not be read.
  return keys ? keys->Delivery() : FILETIME{};
}
LONG MessageEntryRow::GetMessageSize() {
  std::lock_guard guard(lock_);
  VNMapiMessageRow* message = nullptr;
  const KeptRowKeys* keys = KeysOrMessage(&message);
  if (message) return message->GetMessageSize();
  return keys ? keys->Size() : -1;
}
// Looks without computing or opening anything; null means no such value was kept so far. The
// pointer leads into the kept set and is lost when ForgetKeys drops it.
const SPropValue* MessageEntryRow::FindExtraProp(ULONG tag) {
  std::lock_guard guard(lock_);
  if (message_) return message_->FindExtraProp(tag);
  if (!keptValues_) return nullptr;
  const int index = keptValues_->FindTag(tag);
  return index < 0 ? nullptr : &(*keptValues_)[static_cast<ULONG>(index)];
}
// Without a message the value is kept in the row, where FindExtraProp looks; no message is made
// for it.
HRESULT MessageEntryRow::SetExtraProp(const SPropValue& value) {
  std::lock_guard guard(lock_);
  return message_ ? message_->SetExtraProp(value) : KeepValue(value);
}
const WCHAR* MessageEntryRow::GetNormalizedSubject() {
  std::lock_guard guard(lock_);
  VNMapiMessageRow* message = nullptr;
  const KeptRowKeys* keys = KeysOrMessage(&message);
  if (message) return message->GetNormalizedSubject();
  // For a subject without a prefix this is the same pointer as SubjectText gives.
  return keys ? keys->NormalizedSubjectText() : nullptr;
}
// This and the calls below differ in the rule alone. The rule runs on the message, which puts its
// value under `tag`; the caller then fetches the value with FindExtraProp.
HRESULT MessageEntryRow::GetDefaultedProp(ULONG tag) { return ComputeKept(tag, &VNMapiMessageRow::GetDefaultedProp); }
HRESULT MessageEntryRow::GetPostedDate(ULONG tag) { return ComputeKept(tag, &VNMapiMessageRow::GetPostedDate); }
HRESULT MessageEntryRow::GetSenderName(ULONG tag) { return ComputeKept(tag, &VNMapiMessageRow::GetSenderName); }
HRESULT MessageEntryRow::GetDisplayTo(ULONG tag) { return ComputeKept(tag, &VNMapiMessageRow::GetDisplayTo); }
HRESULT MessageEntryRow::GetReceivedDate(ULONG tag) { return ComputeKept(tag, &VNMapiMessageRow::GetReceivedDate); }
HRESULT MessageEntryRow::GetHasAttach(ULONG tag) { return ComputeKept(tag, &VNMapiMessageRow::GetHasAttach); }
HRESULT MessageEntryRow::GetCalendarProp(ULONG tag) { return ComputeKept(tag, &VNMapiMessageRow::GetCalendarProp); }
