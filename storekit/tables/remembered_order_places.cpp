/*
 * Turns the cache's remembered order into a lookup from object number to slot, then fills the
 * slots as rows are handed in. The first doubtful row ends the placing, and the finished order is
 * given out if the placing still stands and the slots and rows agree in number.
 */
#include "storekit/tables/remembered_order_places.h"

#include <new>

#include "storekit/tables/table_row_cache.h"

RememberedOrderPlaces::RememberedOrderPlaces(const MAPITableRowCache& cache, const SSortOrderSet* sortOrder) {
  const IndexArray& order = cache.OrderList();
  const int count = order.GetCount();
  if (count == 0 || (sortOrder && !cache.SameSortOrder(sortOrder))) return;
  try {
    std::vector<PlaceByNumber::Numbered> numbered;
    numbered.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const LONG number = order.GetAt(i);
      if (number < 0) return;  // a hole in the order: the restore tells what it means
      numbered.push_back({static_cast<ULONG>(number), i});
    }
    byNumber_.emplace(std::move(numbered));
    if (byNumber_->Repeated()) return;
    ordered_.assign(static_cast<size_t>(count), nullptr);
  } catch (const std::bad_alloc&) {
    return;  // the restore orders the rows without these places
  }
  // Set last, so that the early returns above leave the placing off.
  placing_ = true;
}

int RememberedOrderPlaces::Place(ULONG number, IMAPIProp* row) {
  if (!placing_) return -1;
  const int place = byNumber_->Find(number);
  if (place < 0 || ordered_[static_cast<size_t>(place)]) {
    GiveUp();
    return -1;
  }
  // No reference is taken: the pointer is good while the table holds the row.
  ordered_[static_cast<size_t>(place)] = row;
  ++taken_;
  return place;
}

void RememberedOrderPlaces::GiveUp() { placing_ = false; }

IMAPIProp* const* RememberedOrderPlaces::Ordered(int rowCount) const {
  if (!placing_ || taken_ != rowCount || static_cast<size_t>(rowCount) != ordered_.size()) return nullptr;
  return ordered_.data();
}
