// The rows of a provider table and its current-row record.
#include "storekit/tables/table_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "storekit/directories/entry_block_frees.h"
#include "storekit/provider_object.h"
#include "storekit/tables/row_message_entry.h"

HRESULT MAPITableRows::GrowBy(int slots) {
  const size_t grown = static_cast<size_t>(capacity_) + static_cast<size_t>(slots);
  void** array = static_cast<void**>(std::realloc(items_, grown * sizeof(void*)));
  if (!array) return E_OUTOFMEMORY;
  std::fill(array + capacity_, array + grown, nullptr);
  items_ = array;
  capacity_ = static_cast<int>(grown);
  return S_OK;
}

HRESULT MAPITableRows::AppendToEnd(IMAPIProp* row) {
  if (!row) return E_POINTER;
  if (count_ >= capacity_) {
    const HRESULT grown = GrowBy(std::max(kListGrowthSlots, capacity_ / 2));
    if (FAILED(grown)) return grown;
  }
  items_[count_] = row;
  row->AddRef();
  ++count_;
  return S_OK;
}

HRESULT MAPITableRows::InsertAt(IMAPIProp* row, int index) {
  if (!row) return E_POINTER;
  if (index == -1 || index >= count_) return Add(row);
  if (index < 0) return E_INVALIDARG;
  if (count_ >= capacity_) {
    const HRESULT grown = GrowBy(kListGrowthSlots);
    if (FAILED(grown)) return grown;
  }
  std::memmove(items_ + index + 1, items_ + index, static_cast<size_t>(count_ - index) * sizeof(void*));
  items_[index] = row;
  row->AddRef();
  ++count_;
  return S_OK;
}

HRESULT MAPITableRows::GetRowAt(int index, IMAPIProp** row) const {
  if (!row) return E_POINTER;
  *row = nullptr;
  if (index < 0 || index >= capacity_) return E_INVALIDARG;
  IMAPIProp* held = GetAt(index);
  if (!held) return S_FALSE;
  held->AddRef();
  *row = held;
  return S_OK;
}

HRESULT MAPITableRows::RemoveClosingGap(int index) {
  const HRESULT removed = RemoveAt(index);
  if (removed != S_OK) return removed;
  std::memmove(items_ + index, items_ + index + 1, static_cast<size_t>(capacity_ - index - 1) * sizeof(void*));
  items_[capacity_ - 1] = nullptr;
  return S_OK;
}

void MAPITableRows::MoveTo(MAPITableRows* other) {
  if (!other || other == this) return;
  other->Clear();
  other->items_ = items_;
  other->capacity_ = capacity_;
  other->count_ = count_;
  other->ForgetFreeSlotHint();
  items_ = nullptr;
  capacity_ = count_ = 0;
  ForgetFreeSlotHint();
}

void MAPITableRows::SetOrder(IMAPIProp* const* ordered, int count) {
  if (count != count_ || count > capacity_) return;
  for (int i = 0; i < capacity_; ++i) items_[i] = i < count ? ordered[i] : nullptr;
  ForgetFreeSlotHint();
}

void MAPITableRows::Clear() {
  lastFoundIndex = -1;
  if (!items_ || count_ <= 1) {
    ReleaseAll();
    return;
  }
  // A large folder's rows in a sorted order would each be freed beside memory long out of the
  // caches: they go in the order their memory was taken, near enough the order of the
  // addresses of what each frees most (see MessageEntryRow::TeardownAddress). Both passes
  // over the rows meet each row and its entry cold: they are fetched a few rows ahead.
  Compact();
  const int count = count_;
  const auto fetchAhead = [](void* const* rows, int at, int end) {
    if (at + 2 * kRowsFetchedAhead < end)
      MessageEntryRow::FetchRowAhead(static_cast<IMAPIProp*>(rows[at + 2 * kRowsFetchedAhead]));
    if (at + kRowsFetchedAhead < end)
      MessageEntryRow::FetchEntryAhead(static_cast<IMAPIProp*>(rows[at + kRowsFetchedAhead]));
  };
  std::vector<void*> ordered;
  try {
    std::vector<const void*> teardown;
    teardown.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      fetchAhead(items_, i, count);
      teardown.push_back(MessageEntryRow::TeardownAddress(static_cast<IMAPIProp*>(items_[i])));
    }
    const std::vector<ULONG> order = InAddressOrder(teardown);
    ordered.reserve(static_cast<size_t>(count));
    for (const ULONG i : order) ordered.push_back(items_[i]);
  } catch (const std::bad_alloc&) {
    ReleaseAll();  // released as they stand
    return;
  }
  // The references move to `ordered` and the list empties first, as ReleaseAll does: a row's
  // release that reaches back into the list finds it empty.
  std::fill(items_, items_ + count, nullptr);
  ReleaseAll();
  const GatheredEntryBlockFrees together;
  for (int i = 0; i < count; ++i) {
    fetchAhead(ordered.data(), i, count);
    static_cast<IMAPIProp*>(ordered[static_cast<size_t>(i)])->Release();
  }
}

namespace {

// The object number of the message behind the row; false for rows that are not messages.
bool ObjectNumberOf(IMAPIProp* row, ULONG* number) {
  VNMapiMessageRow* message = GetRowMessageObject(row);
  if (!message) return false;
  *number = message->GetObjectNumber();
  message->Release();
  return true;
}

}  // namespace

int MAPITableRows::FindById(ULONG objectNumber, IMAPIProp** row) {
  if (row) *row = nullptr;
  const int n = count_;
  int found = -1;
  auto test = [&](int index) {
    ULONG number = 0;
    IMAPIProp* candidate = GetAt(index);
    if (candidate && ObjectNumberOf(candidate, &number) && number == objectNumber) found = index;
    return found >= 0;
  };
  const int last = lastFoundIndex;
  if (last >= 0 && last < n) {
    // Neighbours of the last hit first: the next row asked for usually stands beside it.
    int steps = last > n / 2 ? last : n - last;
    if (n % 2 != 0) ++steps;
    for (int step = 1; step <= steps && found < 0; ++step) {
      if (last - step >= 0 && test(last - step)) break;
      if (last + step < n && test(last + step)) break;
    }
  }
  for (int i = 0; i < n && found < 0; ++i) test(i);
  if (found < 0) return -1;
  lastFoundIndex = found;
  if (row) {
    *row = GetAt(found);
    (*row)->AddRef();
  }
  return found;
}

HRESULT MAPITableRows::FindNextRow(IMAPIProp* newRow, int* running) {
  if (count_ == 0) return 2;
  VNMAPICommon* fresh = GetProviderObject(newRow);
  if (!fresh) return E_UNEXPECTED;
  const int start = *running;
  int match = -1;
  bool backward = false;
  auto sameServerObject = [&](int index) {
    VNMAPICommon* old = GetProviderObject(GetAt(index));
    if (!old) return false;
    const bool same = old->CompareTo(fresh) == 0;
    if (same) {
      SBinary key{};
      old->GetInstanceKey(&key);
      fresh->SetInstanceKey(key.lpb, key.cb);
    }
    old->Release();
    return same;
  };
  const int forwardFrom = start + 1 < count_ ? start + 1 : 0;
  for (int i = forwardFrom; i < count_ && match < 0; ++i)
    if (sameServerObject(i)) match = i;
  const bool backwardRuns = start >= 0 && start < count_;
  if (match < 0 && backwardRuns) {
    for (int i = start; i >= 0 && match < 0; --i)
      if (sameServerObject(i)) {
        match = i;
        backward = true;
      }
  }
  fresh->Release();
  if (match >= 0) {
    *running = backward ? match - 1 : match;
    return 0;
  }
  *running = backwardRuns ? -1 : count_;
  return 1;
}

HRESULT MAPITableRows::AppendKeepingPosition(IMAPIProp* newRow, MAPITableRows* old, int* running) {
  const HRESULT carried = old ? old->FindNextRow(newRow, running) : 2;
  const HRESULT added = AppendToEnd(newRow);
  return FAILED(added) ? added : carried;
}

bool RowHasInstanceKey(IMAPIProp* row, const BYTE* key) {
  // A row that never handed out a key cannot hold the one looked for: it is given none.
  if (SBinary own{}; MessageEntryRow::KeptInstanceKeyOf(row, &own))
    return own.cb == kInstanceKeySize && own.lpb && std::memcmp(own.lpb, key, kInstanceKeySize) == 0;
  VNMAPICommon* object = GetProviderObject(row);
  if (!object) return false;
  const bool equal = object->CompareInstanceKey(key, kInstanceKeySize) == 0;
  object->Release();
  return equal;
}

HRESULT MAPITablePosition::Remember(const MAPITableRows& rows) {
  keyValid = false;
  if (index >= 0 && index < rows.GetCount()) {
    if (rows.GetCapacity() == 0) return E_POINTER;
    if (index >= rows.GetCapacity()) return E_INVALIDARG;
    IMAPIProp* row = rows.GetAt(index);
    if (!row) return S_FALSE;
    // A row standing for its message by entry answers its own key without making the message.
    // A row that never handed out a key cannot hold the one looked for: it is given none.
  if (SBinary own{}; MessageEntryRow::InstanceKeyOf(row, &own)) {
      if (own.cb == kInstanceKeySize && own.lpb) {
        std::memcpy(key, own.lpb, kInstanceKeySize);
        keyValid = true;
        return S_OK;
      }
    } else if (VNMAPICommon* object = GetProviderObject(row)) {
      SBinary instanceKey{};
      object->GetInstanceKey(&instanceKey);
      const bool usable = instanceKey.cb == kInstanceKeySize && instanceKey.lpb;
      if (usable) std::memcpy(key, instanceKey.lpb, kInstanceKeySize);
      object->Release();
      if (usable) {
        keyValid = true;
        return S_OK;
      }
    }
  }
  std::memset(key, 0, sizeof(key));
  return S_FALSE;
}

HRESULT MAPITablePosition::Restore(const MAPITableRows& rows) {
  const int count = rows.GetCount();
  auto limitIndex = [&] {
    if (index > count) index = count;
  };
  if (!keyValid) {
    limitIndex();
    return MAPI_E_NOT_FOUND;
  }
  keyValid = false;
  int found = -1;
  auto test = [&](int i) -> HRESULT {
    IMAPIProp* row = rows.GetAt(i);
    if (!row) return E_FAIL;
    if (RowHasInstanceKey(row, key)) found = i;
    return S_OK;
  };
  for (int i = std::max(index, 0); i < count && found < 0; ++i)
    if (test(i) != S_OK) return E_FAIL;
  for (int i = std::min(index, count) - 1; i >= 0 && found < 0; --i)
    if (test(i) != S_OK) return E_FAIL;
  if (found < 0) {
    limitIndex();
    return MAPI_E_NOT_FOUND;
  }
  keyValid = true;
  return found == index ? S_OK : MAPI_W_POSITION_CHANGED;
}

void MAPITablePosition::Reset() {
  index = 0;
  keyValid = false;
  std::memset(key, 0, sizeof(key));
}

namespace {

// The order of InAddressOrder, for pointers of any type: a list of row pointers is ordered
// where it stands, with no copy of it as plain addresses.
template <typename Pointer>
std::vector<ULONG> OrderOfAddresses(const std::vector<Pointer>& addresses) {
  // Objects lie on 16-byte boundaries: the addresses' distances from the lowest in those
  // units are ordered by three passes of 11 bits each, stable, when they fit 33 bits (a
  // span of 128 GB); wider spans take a comparison sort.
  constexpr unsigned kAlignmentBits = 4;
  constexpr unsigned kDigitBits = 11;
  constexpr unsigned kPasses = 3;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  constexpr size_t kComparisonSortRows = 128;
  const size_t count = addresses.size();
  std::vector<ULONG> order(count);
  if (count == 0) return order;
  std::uintptr_t lowest = UINTPTR_MAX;
  std::uintptr_t highest = 0;
  for (const Pointer at : addresses) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    lowest = std::min(lowest, address);
    highest = std::max(highest, address);
  }
  const auto distance = [&](ULONG i) {
    return (reinterpret_cast<std::uintptr_t>(addresses[i]) - lowest) >> kAlignmentBits;
  };
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<ULONG>(i);
  if (((highest - lowest) >> kAlignmentBits) >> (kDigitBits * kPasses)) {
    std::stable_sort(order.begin(), order.end(), [&](ULONG a, ULONG b) {
      return std::less<const void*>()(static_cast<const void*>(addresses[a]), static_cast<const void*>(addresses[b]));
    });
    return order;
  }
  // A short list (a folder's few rows) is sorted by comparison of the passes' own key: their
  // digit tables would cost more to clear and sum than the list takes to sort.
  if (count <= kComparisonSortRows) {
    std::stable_sort(order.begin(), order.end(), [&](ULONG a, ULONG b) { return distance(a) < distance(b); });
    return order;
  }
  std::vector<ULONG> next(count);
  std::vector<ULONG> starts(kDigits + 1);
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    const unsigned shift = pass * kDigitBits;
    std::fill(starts.begin(), starts.end(), 0);
    for (const ULONG i : order) ++starts[((distance(i) >> shift) & (kDigits - 1)) + 1];
    for (size_t d = 1; d <= kDigits; ++d) starts[d] += starts[d - 1];
    for (const ULONG i : order) next[starts[(distance(i) >> shift) & (kDigits - 1)]++] = i;
    order.swap(next);
  }
  return order;
}

}  // namespace

std::vector<ULONG> InAddressOrder(const std::vector<const void*>& addresses) { return OrderOfAddresses(addresses); }

std::vector<ULONG> RowsInAddressOrder(const std::vector<IMAPIProp*>& rows) { return OrderOfAddresses(rows); }
