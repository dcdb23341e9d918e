// OpenObjectList: a store's list of its open folders or open messages. The objects are not
// held: each adds itself while it lives and removes itself in its destructor. Every
// operation runs under the process-wide lock, and an object whose last reference is already
// gone is never handed out again (its QueryInterface refuses), so a search never revives an
// object that is being destroyed.
#pragma once

#include <vector>

#include "platform/mapi.h"

class VNMAPICommon;

class OpenObjectList {
 public:
  OpenObjectList() = default;
  ~OpenObjectList() { Free(); }
  OpenObjectList(const OpenObjectList&) = delete;
  OpenObjectList& operator=(const OpenObjectList&) = delete;

  void Init();
  void Free();

  // Takes the first empty slot (the array grows by 8 when none is free): 1; 0 without an
  // object or memory.
  int Add(IUnknown* object);
  // Empties the object's slot and moves every later entry down one place (order kept): 1;
  // 0 when the object is not listed.
  int Remove(IUnknown* object);
  // The 0-based index of the object; -1 when it is not listed.
  LONG IndexOf(IUnknown* object);
  // 1-based position of the first used slot; 0 when empty.
  ULONG_PTR First();
  // The provider object at a 1-based position, with a new reference; null for an empty or
  // unknown position and for an object whose destruction has begun (its slot is emptied).
  VNMAPICommon* GetAt(ULONG_PTR position);
  // GetAt(*position), then *position moves to the next used slot (0 at the end).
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
  // An emptied slot lowers the hint: every slot below it is occupied.
  void NoteFreedSlot(ULONG_PTR index) {
    if (index < firstFreeHint_) firstFreeHint_ = index;
  }

  ULONG_PTR capacity_ = 0;
  ULONG_PTR count_ = 0;
  IUnknown** items_ = nullptr;
  ULONG_PTR firstFreeHint_ = 0;  // the search for an empty slot starts here
};
