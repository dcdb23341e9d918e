// OpenObjectList: a store's list of its open folders or open messages. The objects are not
// held: each adds itself while it lives and removes itself in its destructor. Every
// operation runs under the process-wide lock, and an object whose last reference is already
// gone is never handed out again (its QueryInterface refuses), so a search never revives an
// object that is being destroyed.
//
// Positions are 1-based and count the listed objects in the order they were added; removing
// one moves every later one down a place. A store lists tens of thousands of messages while a
// large folder is open, so the list keeps three things beside the order: the slots of each
// object (a removal finds its object at once), a tree of occupied slots that turns a slot into
// its position and back in logarithmic time, and the slots of each object path (a search by
// entry identifier looks at the objects of that path only). The path index learns of changed
// identities from the objects' descriptors (EntryIdObserver).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mapi.h"
#include "store/open_object_slots.h"

class VNMAPICommon;

class OpenObjectList {
 public:
  OpenObjectList();
  ~OpenObjectList();
  OpenObjectList(const OpenObjectList&) = delete;
  OpenObjectList& operator=(const OpenObjectList&) = delete;

  void Init();
  void Free();

  // Lists the object after the others: 1; 0 without an object or memory.
  int Add(IUnknown* object);
  // Takes the object's first entry out; the later entries move down one place (order kept):
  // 1; 0 when the object is not listed.
  int Remove(IUnknown* object);
  // The 0-based index of the object; -1 when it is not listed.
  LONG IndexOf(IUnknown* object);
  // 1-based position of the first object; 0 when empty.
  ULONG_PTR First();
  // The provider object at a 1-based position, with a new reference; null for an unknown
  // position and for an object whose destruction has begun (it leaves the list).
  VNMAPICommon* GetAt(ULONG_PTR position);
  // GetAt(*position), then *position moves to the next object (0 at the end).
  VNMAPICommon* GetNext(ULONG_PTR* position);
  // The first object (from the 1-based *resume position when it is non-zero) whose object
  // path equals the identifier's, with a reference; *resume then names the position after
  // it. MAPI_E_NOT_FOUND when none matches or the resume position is never met.
  HRESULT FindByEntryId(const BYTE* entryId, ULONG size, VNMAPICommon** object, ULONG_PTR* resume);

  // The first object whose server handle text ("Collection-42") is the text, byte for
  // byte, with a reference. E_INVALIDARG for an empty text, MAPI_E_NOT_FOUND.
  HRESULT FindByHandle(const char* handleText, VNMAPICommon** object);
  // The same by type code and object id (E_INVALIDARG when either is 0).
  HRESULT FindByNumericHandle(ULONG typeCode, ULONG objectId, VNMAPICommon** object);
  // Adds every listed object that shows the same server object as `object` (CompareTo answers
  // 0; the object itself included when listed) to `found`, each with a reference; the number
  // added.
  ULONG CollectObjectsOfServerObject(VNMAPICommon* object, std::vector<VNMAPICommon*>& found);

  ULONG_PTR GetCount() const { return count_; }

 private:
  struct Listed;
  using Slot = OpenObjectSlots::Slot;

  bool AddSlot(IUnknown* object);
  using ListedMap = std::unordered_map<IUnknown*, std::unique_ptr<Listed>>;

  // Takes the object out of one slot; drops its record when it was its last slot.
  void EraseSlot(Slot slot);
  // The same for the record of the slot's object, found by the caller.
  void EraseListedSlot(ListedMap::iterator found, Slot slot);
  // Marks the slot empty and uncounted.
  void VacateSlot(Slot slot);
  // The object of a slot with a reference; an object being destroyed leaves the list (and
  // *erased tells so).
  VNMAPICommon* TakeFromSlot(Slot slot, bool* erased);
  // Gives every object listed since the last search its path key.
  void IndexNewSlots();
  void IndexRecord(Listed& record, VNMAPICommon* object);
  void MoveKey(Listed& record, const std::string& key);
  void InsertKeySlot(const std::string& key, Slot slot);
  void EraseKeySlot(const std::string& key, Slot slot);
  HRESULT FindByEntryIdWalking(const BYTE* entryId, ULONG size, VNMAPICommon** object, ULONG_PTR* resume);
  // Drops the emptied slots when they outnumber the objects.
  void CompactSlots();

  // The tree of occupied slots (1-based Fenwick tree over slots_).
  void TreeAppendOccupied();
  void TreeAdd(Slot slot, LONG_PTR delta);
  ULONG_PTR OccupiedAmongFirst(size_t slotCount) const;
  Slot SlotAtPosition(ULONG_PTR position) const;
  ULONG_PTR PositionOf(Slot slot) const { return OccupiedAmongFirst(slot + 1); }

  std::vector<IUnknown*> slots_;  // in order of addition; null where an object left
  std::vector<ULONG_PTR> tree_;   // tree_[0] unused
  ULONG_PTR count_ = 0;
  ListedMap listed_;
  std::unordered_map<std::string, OpenObjectSlots> byPath_;
  std::vector<Slot> unindexed_;  // slots added since the last search by path
  // Walks that hand objects out and release them are under way: a release may end an object,
  // whose destructor removes it, but the slots must keep their numbers until the walk ends.
  int walking_ = 0;
};
