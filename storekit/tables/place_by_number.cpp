/*
 * Keeps the places in one of two forms, an array indexed by number or a list sorted by number;
 * Find takes the list when it holds anything and the array otherwise.
 */
#include "storekit/tables/place_by_number.h"

#include <algorithm>

PlaceByNumber::PlaceByNumber(std::vector<Numbered> numbered) {
  ULONG highest = 0;
  for (const Numbered& one : numbered) highest = std::max(highest, one.number);
  // With 1000 places the array serves up to number 8096 (1000 * 4 + 4096); a highest number of
  // 8097 goes to the list.
  if (static_cast<size_t>(highest) <= numbered.size() * kNumberSpreadLimit + kNumberSpreadSlack) {
    byNumber_.assign(static_cast<size_t>(highest) + 1, -1);
    for (const Numbered& one : numbered) {
      int& place = byNumber_[one.number];
      if (place >= 0) repeated_ = true;
      else place = one.place;
    }
    return;
  }
  sorted_ = std::move(numbered);
  // Stable, so that among equal numbers the first given comes first, where lower_bound lands.
  std::stable_sort(sorted_.begin(), sorted_.end(), [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
  for (size_t i = 1; i < sorted_.size() && !repeated_; ++i) repeated_ = sorted_[i].number == sorted_[i - 1].number;
}

int PlaceByNumber::Find(ULONG number) const {
  if (sorted_.empty()) return number < byNumber_.size() ? byNumber_[number] : -1;
  const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), number,
                                      [](const Numbered& one, ULONG wanted) { return one.number < wanted; });
  return found != sorted_.end() && found->number == number ? found->place : -1;
}
