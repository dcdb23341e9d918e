#include "store/open_object_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storekit/properties/object_store_path.h"
#include "storekit/provider_object.h"
#include "state/lib_control_data.h"
#include "server/object_descriptor.h"
#include "server/object_handles.h"
#include "support/narrow_strings.h"

namespace {

constexpr int kNumericHandleTextChars = 128;
constexpr size_t kPathFieldBytes = 128;  // the object path field of an entry identifier
// Emptied slots are dropped once they outnumber the objects by this much.
constexpr size_t kCompactionSlack = 64;

size_t LowBit(size_t index) { return index & (~index + 1); }

// Room for one more element, growing by half again (a reserve of exactly one more would copy
// the whole vector on every addition).
template <typename T>
void MakeRoomForOne(std::vector<T>& vector, size_t extra = 1) {
  if (vector.size() + extra > vector.capacity()) vector.reserve(vector.size() + vector.size() / 2 + extra + 8);
}

class WalkGuard {
 public:
  explicit WalkGuard(int& depth) : depth_(depth) { ++depth_; }
  ~WalkGuard() { --depth_; }
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;

 private:
  int& depth_;
};

// An object's own path text, as VNMAPICommon::ComparePathWithEntryId compares it.
std::string OwnPathKey(const char* path) { return std::string(path, strnlen(path, kPathFieldBytes)); }

}  // namespace

// One listed object: its slots (ascending), and once it was indexed, the path it is listed
// under, kept current by its descriptor.
struct OpenObjectList::Listed final : EntryIdObserver {
  Listed(OpenObjectList* owner, IUnknown* listedObject) : list(owner), object(listedObject) {}

  void EntryIdWritten(const VNObjectDescriptor& written) override {
    LibControlLock lock;
    if (indexed) list->MoveKey(*this, OwnPathKey(reinterpret_cast<const char*>(written.EntryId() + kEntryIdPathOffset)));
  }
  void DescriptorGone() override {
    LibControlLock lock;
    descriptor = nullptr;
  }
  void StopObserving() {
    if (descriptor && descriptor->GetEntryIdObserver() == this) descriptor->SetEntryIdObserver(nullptr);
    descriptor = nullptr;
  }

  OpenObjectList* list;
  IUnknown* object;
  OpenObjectSlots slots;
  bool indexed = false;
  bool keyed = false;  // objects without a path are found by no identifier
  std::string key;
  VNObjectDescriptor* descriptor = nullptr;
};

OpenObjectList::OpenObjectList() = default;

OpenObjectList::~OpenObjectList() { Free(); }

void OpenObjectList::Init() { Free(); }

void OpenObjectList::Free() {
  LibControlLock lock;
  for (auto& [object, record] : listed_) record->StopObserving();
  listed_.clear();
  byPath_.clear();
  unindexed_.clear();
  slots_.clear();
  tree_.clear();
  count_ = 0;
}

// ---- The tree of occupied slots ----------------------------------------------------------

// Node i (1-based) counts the occupied slots among i - LowBit(i) + 1 .. i.
void OpenObjectList::TreeAppendOccupied() {
  if (tree_.empty()) tree_.push_back(0);
  const size_t index = tree_.size();
  tree_.push_back(1 + OccupiedAmongFirst(index - 1) - OccupiedAmongFirst(index - LowBit(index)));
}

void OpenObjectList::TreeAdd(Slot slot, LONG_PTR delta) {
  for (size_t index = slot + 1; index < tree_.size(); index += LowBit(index)) {
    tree_[index] = static_cast<ULONG_PTR>(static_cast<LONG_PTR>(tree_[index]) + delta);
  }
}

ULONG_PTR OpenObjectList::OccupiedAmongFirst(size_t slotCount) const {
  ULONG_PTR sum = 0;
  for (size_t index = slotCount; index > 0; index -= LowBit(index)) sum += tree_[index];
  return sum;
}

OpenObjectList::Slot OpenObjectList::SlotAtPosition(ULONG_PTR position) const {
  const size_t size = tree_.empty() ? 0 : tree_.size() - 1;
  size_t step = 1;
  while (step * 2 <= size) step *= 2;
  size_t index = 0;  // the largest prefix of slots holding fewer than `position` objects
  ULONG_PTR remaining = position;
  for (; step > 0; step /= 2) {
    if (index + step <= size && tree_[index + step] < remaining) {
      index += step;
      remaining -= tree_[index];
    }
  }
  return index;  // so the position-th object is in the slot that follows
}

// ---- Membership ----------------------------------------------------------------------------

// Everything that may need memory happens first; the object is listed only once all of it
// succeeded, so a failure leaves the list as it was.
bool OpenObjectList::AddSlot(IUnknown* object) {
  Listed* record = nullptr;
  try {
    if (!walking_ && slots_.size() >= 2 * count_ + kCompactionSlack) CompactSlots();
    MakeRoomForOne(slots_);
    MakeRoomForOne(tree_, 2);
    auto& held = listed_[object];
    if (!held) held = std::make_unique<Listed>(this, object);
    record = held.get();
    record->slots.ReserveOne();
    if (!record->indexed) {
      MakeRoomForOne(unindexed_);
    } else if (record->keyed) {
      byPath_[record->key].ReserveOne();
    }
  } catch (const std::bad_alloc&) {
    const auto found = listed_.find(object);
    if (found != listed_.end() && (!found->second || found->second->slots.empty())) listed_.erase(found);
    return false;
  }
  const Slot slot = slots_.size();
  slots_.push_back(object);
  TreeAppendOccupied();
  record->slots.Insert(slot);  // reserved; the newest slot is the last
  if (!record->indexed) {
    unindexed_.push_back(slot);
  } else if (record->keyed) {
    byPath_[record->key].Insert(slot);  // reserved
  }
  ++count_;
  return true;
}

int OpenObjectList::Add(IUnknown* object) {
  if (!object) return 0;
  LibControlLock lock;
  return AddSlot(object) ? 1 : 0;
}

void OpenObjectList::EraseSlot(Slot slot) {
  IUnknown* object = slots_[slot];
  if (!object) return;
  const auto found = listed_.find(object);
  if (found == listed_.end()) {
    VacateSlot(slot);
    return;
  }
  EraseListedSlot(found, slot);
}

void OpenObjectList::VacateSlot(Slot slot) {
  slots_[slot] = nullptr;
  TreeAdd(slot, -1);
  --count_;
}

// The caller found the record already: a table's release removes one message after another,
// and a second lookup per message was a good part of that release.
void OpenObjectList::EraseListedSlot(ListedMap::iterator found, Slot slot) {
  if (!slots_[slot]) return;
  VacateSlot(slot);
  Listed& record = *found->second;
  record.slots.Erase(slot);
  if (record.indexed && record.keyed) EraseKeySlot(record.key, slot);
  if (record.slots.empty()) {
    record.StopObserving();
    listed_.erase(found);
  }
}

int OpenObjectList::Remove(IUnknown* object) {
  LibControlLock lock;
  const auto found = object ? listed_.find(object) : listed_.end();
  if (found == listed_.end() || found->second->slots.empty()) return 0;
  EraseListedSlot(found, found->second->slots.front());
  return 1;
}

// Made whole before anything changes, so a failure leaves the slots as they were.
void OpenObjectList::CompactSlots() {
  std::vector<Slot> moved(slots_.size(), 0);
  std::vector<IUnknown*> kept;
  kept.reserve(count_);
  for (Slot slot = 0; slot < slots_.size(); ++slot) {
    moved[slot] = kept.size();
    if (slots_[slot]) kept.push_back(slots_[slot]);
  }
  std::vector<Slot> waiting;
  waiting.reserve(unindexed_.size());
  for (Slot slot : unindexed_) {
    if (slots_[slot]) waiting.push_back(moved[slot]);
  }
  // Every slot is occupied afterwards: each node counts as many slots as its low bit.
  std::vector<ULONG_PTR> tree(kept.size() + 1, 0);
  for (size_t index = 1; index < tree.size(); ++index) tree[index] = LowBit(index);

  for (auto& [object, record] : listed_) {
    for (Slot& slot : record->slots) slot = moved[slot];
  }
  for (auto& [key, slots] : byPath_) {
    for (Slot& slot : slots) slot = moved[slot];
  }
  unindexed_.swap(waiting);
  slots_.swap(kept);
  tree_.swap(tree);
}

// ---- Positions -----------------------------------------------------------------------------

LONG OpenObjectList::IndexOf(IUnknown* object) {
  if (!object) return -1;
  LibControlLock lock;
  const auto found = listed_.find(object);
  if (found == listed_.end() || found->second->slots.empty()) return -1;
  return static_cast<LONG>(PositionOf(found->second->slots.front()) - 1);
}

ULONG_PTR OpenObjectList::First() {
  LibControlLock lock;
  return count_ ? 1 : 0;
}

VNMAPICommon* OpenObjectList::TakeFromSlot(Slot slot, bool* erased) {
  if (erased) *erased = false;
  VNMAPICommon* object = GetProviderObject(slots_[slot]);
  if (!object) {
    // Its destruction has begun; its destructor finds it no longer listed.
    EraseSlot(slot);
    if (erased) *erased = true;
  }
  return object;
}

VNMAPICommon* OpenObjectList::GetAt(ULONG_PTR position) {
  LibControlLock lock;
  if (position == 0 || position > count_) return nullptr;
  return TakeFromSlot(SlotAtPosition(position), nullptr);
}

VNMAPICommon* OpenObjectList::GetNext(ULONG_PTR* position) {
  if (!position) return nullptr;
  LibControlLock lock;
  VNMAPICommon* object = nullptr;
  bool erased = false;
  if (*position != 0 && *position <= count_) object = TakeFromSlot(SlotAtPosition(*position), &erased);
  // An object that left moved the next one into its position.
  const ULONG_PTR next = erased ? *position : *position + 1;
  *position = next <= count_ ? next : 0;
  return object;
}

// ---- The path index ------------------------------------------------------------------------

void OpenObjectList::InsertKeySlot(const std::string& key, Slot slot) {
  byPath_[key].Insert(slot);
}

void OpenObjectList::EraseKeySlot(const std::string& key, Slot slot) {
  const auto found = byPath_.find(key);
  if (found == byPath_.end()) return;
  OpenObjectSlots& slots = found->second;
  slots.Erase(slot);
  if (slots.empty()) byPath_.erase(found);
}

void OpenObjectList::MoveKey(Listed& record, const std::string& key) {
  if (record.keyed && record.key == key) return;
  if (record.keyed) {
    for (Slot slot : record.slots) EraseKeySlot(record.key, slot);
  }
  record.key = key;
  record.keyed = true;
  for (Slot slot : record.slots) InsertKeySlot(key, slot);
}

void OpenObjectList::IndexRecord(Listed& record, VNMAPICommon* object) {
  record.indexed = true;
  if (VNObjectDescriptor* descriptor = object->GetDescriptor()) {
    record.descriptor = descriptor;
    descriptor->SetEntryIdObserver(&record);
    MoveKey(record, OwnPathKey(reinterpret_cast<const char*>(descriptor->EntryId() + kEntryIdPathOffset)));
  } else if (const char* path = object->GetObjectPath()) {
    MoveKey(record, OwnPathKey(path));
  }
}

void OpenObjectList::IndexNewSlots() {
  std::vector<Slot> waiting;
  waiting.swap(unindexed_);
  WalkGuard guard(walking_);
  for (size_t i = 0; i < waiting.size(); ++i) {
    const Slot slot = waiting[i];
    IUnknown* listedObject = slots_[slot];
    if (!listedObject) continue;
    const auto found = listed_.find(listedObject);
    if (found == listed_.end() || found->second->indexed) continue;
    bool erased = false;
    VNMAPICommon* object = TakeFromSlot(slot, &erased);
    if (!object) continue;
    IndexRecord(*found->second, object);
    // The last reference may go here (another thread let the object go meanwhile): its
    // destructor then removes it from this list, which is why nothing of it is used after.
    object->Release();
  }
}

HRESULT OpenObjectList::FindByEntryId(const BYTE* entryId, ULONG size, VNMAPICommon** object, ULONG_PTR* resume) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!entryId) return E_INVALIDARG;
  LibControlLock lock;
  const ULONG_PTR start = resume ? *resume : 0;
  if (start > count_) return MAPI_E_NOT_FOUND;
  // A short identifier holds no whole path: only objects that compare otherwise could match.
  if (size < kEntryIdBytes) return FindByEntryIdWalking(entryId, size, object, resume);
  IndexNewSlots();
  const MAPIObjectStorePath path(entryId);
  const auto found = byPath_.find(path.GetPath());
  if (found == byPath_.end()) return MAPI_E_NOT_FOUND;
  // Positions move when an object being destroyed leaves on the way: the candidates are read
  // first and each one's position is asked when it is its turn.
  const std::vector<Slot> candidates(found->second.begin(), found->second.end());
  WalkGuard guard(walking_);
  for (Slot slot : candidates) {
    if (!slots_[slot]) continue;
    const ULONG_PTR position = PositionOf(slot);
    if (start && position < start) continue;
    VNMAPICommon* candidate = TakeFromSlot(slot, nullptr);
    if (!candidate) continue;
    if (candidate->ComparePathWithEntryId(entryId, size) == 0) {
      *object = candidate;
      if (resume) *resume = position + 1;
      return S_OK;
    }
    candidate->Release();
  }
  return MAPI_E_NOT_FOUND;
}

// ---- Walks over every object -------------------------------------------------------------

HRESULT OpenObjectList::FindByEntryIdWalking(const BYTE* entryId, ULONG size, VNMAPICommon** object,
                                             ULONG_PTR* resume) {
  const ULONG_PTR start = resume ? *resume : 0;
  WalkGuard guard(walking_);
  for (Slot slot = start ? SlotAtPosition(start) : 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot]) continue;
    VNMAPICommon* candidate = TakeFromSlot(slot, nullptr);
    if (!candidate) continue;
    if (candidate->ComparePathWithEntryId(entryId, size) == 0) {
      *object = candidate;
      if (resume) *resume = PositionOf(slot) + 1;
      return S_OK;
    }
    candidate->Release();
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT OpenObjectList::FindByHandle(const char* handleText, VNMAPICommon** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!handleText || !*handleText) return E_INVALIDARG;
  LibControlLock lock;
  WalkGuard guard(walking_);
  for (Slot slot = 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot]) continue;
    VNMAPICommon* candidate = TakeFromSlot(slot, nullptr);
    if (!candidate) continue;
    const char* handle = candidate->GetServerHandle();
    if (handle && !std::strcmp(handle, handleText)) {
      *object = candidate;
      return S_OK;
    }
    candidate->Release();
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT OpenObjectList::FindByNumericHandle(ULONG typeCode, ULONG objectId, VNMAPICommon** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!typeCode || !objectId) return E_INVALIDARG;
  VNXITEM_NumericHandle handle(static_cast<int>(typeCode), objectId);
  WCHAR text[kNumericHandleTextChars] = {};
  if (!handle.FormatHandleText(text, kNumericHandleTextChars)) return MAPI_E_NOT_FOUND;
  AString narrow;
  if (!narrow.AssignWide(text)) return E_OUTOFMEMORY;
  return FindByHandle(narrow.GetText(), object);
}

ULONG OpenObjectList::CollectObjectsOfServerObject(VNMAPICommon* object, std::vector<VNMAPICommon*>& found) {
  if (!object) return 0;
  LibControlLock lock;
  WalkGuard guard(walking_);
  ULONG added = 0;
  for (Slot slot = 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot]) continue;
    VNMAPICommon* candidate = TakeFromSlot(slot, nullptr);
    if (!candidate) continue;
    if (candidate->CompareTo(object) == 0) {
      found.push_back(candidate);
      ++added;
    } else {
      candidate->Release();
    }
  }
  return added;
}
