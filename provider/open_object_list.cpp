/*
 * Tracks open objects in a growable array of bare pointers and hands them out with a reference
 * that the caller must release. The finders fetch candidates through GetAt, which also weeds out
 * objects whose destruction has begun. Positions given to callers count from 1 so that 0 can mean
 * the end, while IndexOf counts from 0. The methods share the process-wide lock, and they call
 * each other while holding it, which works because it is re-entrant.
 */
#include "provider/open_object_list.h"

#include <cstdlib>
#include <cstring>

#include "mapi/provider_object.h"
#include "provider/lib_control_data.h"
#include "server/object_handles.h"
#include "support/narrow_strings.h"
#include "support/object_lists.h"

namespace {

constexpr ULONG_PTR kGrowthSlots = 8;
constexpr int kHandleTextChars = 128;

}  // namespace

void OpenObjectList::Init() {
  LibControlLock lock;
  capacity_ = 0;
  count_ = 0;
  // Drops the pointer without freeing it, so this is for a new list or one already emptied by
  // Free.
  items_ = nullptr;
  firstFreeHint_ = 0;
}

void OpenObjectList::Free() {
  LibControlLock lock;
  // Frees the slot array alone; the listed objects are not released.
  std::free(items_);
  items_ = nullptr;
  capacity_ = 0;
  count_ = 0;
  firstFreeHint_ = 0;
}

int OpenObjectList::Add(IUnknown* object) {
  if (!object) return 0;
  LibControlLock lock;
  // Starts at the hint, which relies on the slots below it being taken, and is skipped when the
  // list is full. Duplicates are not looked for: an object added twice takes two slots.
  for (ULONG_PTR i = firstFreeHint_; count_ < capacity_ && i < capacity_; ++i) {
    if (!items_[i]) {
      items_[i] = object;
      ++count_;
      firstFreeHint_ = i + 1;
      return 1;
    }
  }
  auto* grown = static_cast<IUnknown**>(
      vnsup::ReserveElements(items_, static_cast<size_t>(capacity_ + kGrowthSlots), sizeof(IUnknown*)));
  if (!grown) return 0;
  // The loops take any non-null slot for an object, so the new ones are cleared before use.
  for (ULONG_PTR i = capacity_; i < capacity_ + kGrowthSlots; ++i) grown[i] = nullptr;
  items_ = grown;
  // From a full capacity of 8, the object goes into slot 8, the hint becomes 9 and the capacity
  // 16; the capacity is raised last because the lines before it need the old value.
  items_[capacity_] = object;
  firstFreeHint_ = capacity_ + 1;
  capacity_ += kGrowthSlots;
  ++count_;
  return 1;
}

int OpenObjectList::Remove(IUnknown* object) {
  LibControlLock lock;
  const LONG index = IndexOf(object);
  if (index < 0) return 0;
  // Removing B from A, B, C, empty leaves A, C, empty, empty. Positions behind the removed slot
  // shift by one, so a walk under way must not keep them across a removal.
  for (ULONG_PTR i = static_cast<ULONG_PTR>(index); i + 1 < capacity_; ++i) items_[i] = items_[i + 1];
  items_[capacity_ - 1] = nullptr;
  --count_;
  NoteFreedSlot(static_cast<ULONG_PTR>(index));
  return 1;
}

LONG OpenObjectList::IndexOf(IUnknown* object) {
  if (!object) return -1;
  LibControlLock lock;
  for (ULONG_PTR i = 0; i < capacity_; ++i) {
    if (items_[i] == object) return static_cast<LONG>(i);
  }
  return -1;
}

ULONG_PTR OpenObjectList::First() {
  LibControlLock lock;
  for (ULONG_PTR i = 0; i < capacity_; ++i) {
    if (items_[i]) return i + 1;
  }
  return 0;
}

VNMAPICommon* OpenObjectList::GetAt(ULONG_PTR position) {
  LibControlLock lock;
  if (position == 0 || position > capacity_ || !items_[position - 1]) return nullptr;
  VNMAPICommon* object = GetProviderObject(items_[position - 1]);
  if (!object) {
    // Its destruction has begun; its destructor removes nothing once the slot is empty.
    items_[position - 1] = nullptr;
    // The slot is emptied in place without shifting, so the loops that call GetAt by index miss no
    // object.
    --count_;
    NoteFreedSlot(position - 1);
  }
  return object;
}

VNMAPICommon* OpenObjectList::GetNext(ULONG_PTR* position) {
  if (!position) return nullptr;
  LibControlLock lock;
  // With slots A, empty, C, position 1 returns A and becomes 3; the next call returns C and sets
  // 0. The result can be null while *position is not 0, when that object is being destroyed, so a
  // walk ends by position.
  VNMAPICommon* object = GetAt(*position);
  ULONG_PTR next = *position;
  *position = 0;
  while (next != 0 && next < capacity_) {
    if (items_[next]) {
      *position = next + 1;
      break;
    }
    ++next;
  }
  return object;
}

HRESULT OpenObjectList::FindByEntryId(const BYTE* entryId, ULONG size, VNMAPICommon** object, ULONG_PTR* resume) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!entryId) return E_INVALIDARG;
  LibControlLock lock;
  ULONG_PTR start = resume ? *resume : 0;
  if (start > capacity_) return MAPI_E_NOT_FOUND;
  for (ULONG_PTR i = start ? start - 1 : 0; i < capacity_; ++i) {
    VNMAPICommon* candidate = GetAt(i + 1);
    if (!candidate) continue;
    if (candidate->ComparePathWithEntryId(entryId, size) == 0) {
      *object = candidate;
      // A match in slot 4 is position 5, so the next search starts at position 6. After a match in
      // the last slot the value exceeds the capacity and the next call answers MAPI_E_NOT_FOUND.
      if (resume) *resume = i + 2;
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
  for (ULONG_PTR i = 0; i < capacity_; ++i) {
    VNMAPICommon* candidate = GetAt(i + 1);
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
  // Turns the number pair into handle text and leaves the search, and the locking, to
  // FindByHandle.
  VNXITEM_NumericHandle handle(static_cast<int>(typeCode), objectId);
  WCHAR text[kHandleTextChars] = {};
  if (!handle.FormatHandleText(text, kHandleTextChars)) return MAPI_E_NOT_FOUND;
  AString narrow;
  if (!narrow.AssignWide(text)) return E_OUTOFMEMORY;
  return FindByHandle(narrow.GetText(), object);
}

ULONG OpenObjectList::CollectObjectsOfServerObject(VNMAPICommon* object, std::vector<VNMAPICommon*>& found) {
  if (!object) return 0;
  LibControlLock lock;
  ULONG added = 0;
  for (ULONG_PTR i = 0; i < capacity_; ++i) {
    VNMAPICommon* candidate = GetAt(i + 1);
    if (!candidate) continue;
    if (candidate->CompareTo(object) == 0) {
      // The reference from GetAt goes to the caller with the pointer. `found` is not cleared
      // first, and `object` itself is not filtered out.
      found.push_back(candidate);
      ++added;
    } else {
      candidate->Release();
    }
  }
  return added;
}
