#include "storekit/tables/remembered_order_places.h"

#include <algorithm>
#include <new>

#include "storekit/tables/table_row_cache.h"

RememberedOrderPlaces::RememberedOrderPlaces(const MAPITableRowCache& cache, const SSortOrderSet* sortOrder) {
  const IndexArray& order = cache.OrderList();
  const int count = order.GetCount();
  if (count == 0 || (sortOrder && !cache.SameSortOrder(sortOrder))) return;
  LONG highest = 0;
  for (int i = 0; i < count; ++i) {
    const LONG number = order.GetAt(i);
    if (number < 0) return;  // a hole in the order: the restore tells what it means
    highest = std::max(highest, number);
  }
  try {
    ordered_.assign(static_cast<size_t>(count), nullptr);
    if (static_cast<size_t>(highest) <= static_cast<size_t>(count) * kNumberSpreadLimit + kNumberSpreadSlack) {
      placeByNumber_.assign(static_cast<size_t>(highest) + 1, -1);
      for (int i = 0; i < count; ++i) {
        int& place = placeByNumber_[static_cast<size_t>(order.GetAt(i))];
        if (place >= 0) return;  // named twice
        place = i;
      }
    } else {
      sorted_.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) sorted_.push_back({static_cast<ULONG>(order.GetAt(i)), i});
      std::sort(sorted_.begin(), sorted_.end(), [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
      for (size_t i = 1; i < sorted_.size(); ++i)
        if (sorted_[i].number == sorted_[i - 1].number) return;
    }
  } catch (const std::bad_alloc&) {
    return;  // the restore orders the rows without these places
  }
  placing_ = true;
}

int RememberedOrderPlaces::PlaceOf(ULONG number) const {
  if (sorted_.empty()) return number < placeByNumber_.size() ? placeByNumber_[number] : -1;
  const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), number,
                                      [](const Numbered& one, ULONG wanted) { return one.number < wanted; });
  return found != sorted_.end() && found->number == number ? found->place : -1;
}

int RememberedOrderPlaces::Place(ULONG number, IMAPIProp* row) {
  if (!placing_) return -1;
  const int place = PlaceOf(number);
  if (place < 0 || ordered_[static_cast<size_t>(place)]) {
    GiveUp();
    return -1;
  }
  ordered_[static_cast<size_t>(place)] = row;
  ++taken_;
  return place;
}

void RememberedOrderPlaces::GiveUp() { placing_ = false; }

IMAPIProp* const* RememberedOrderPlaces::Ordered(int rowCount) const {
  if (!placing_ || taken_ != rowCount || static_cast<size_t>(rowCount) != ordered_.size()) return nullptr;
  return ordered_.data();
}
