// RememberedOrderPlaces: where each row of a table being filled stands in the row cache's
// remembered order, found by its object number as the row is made. A reopened large folder's
// rows are put there as they are made, each given its slot once; restoring the order after the
// fill touched every row object twice more, in an order spread over the heap. Anything the
// remembered order cannot place without doubt (a number it lacks or names twice, a row without
// a number, a sort order it was not made for) gives up the placing, and the table is left to
// the restore that checks and answers each of those cases.
#pragma once

#include <optional>
#include <vector>

#include "platform/mapi.h"
#include "storekit/tables/place_by_number.h"

class MAPITableRowCache;

class RememberedOrderPlaces {
 public:
  // The places of the cache's order list when it was made for `sortOrder` (any, when null)
  // and names each number once; none to give (Placing() false) otherwise.
  RememberedOrderPlaces(const MAPITableRowCache& cache, const SSortOrderSet* sortOrder);

  // Whether rows are still being placed.
  bool Placing() const { return placing_; }
  // Whether any row was given its place.
  bool PlacedAny() const { return taken_ > 0; }
  // The row's place (its slot) in the remembered order; -1 when the order has no place for it
  // or gave that place to another row, which ends the placing.
  int Place(ULONG number, IMAPIProp* row);
  // Ends the placing (a listed row the order cannot know).
  void GiveUp();
  // The rows in their remembered order when every place was taken by one of `rowCount` rows;
  // null otherwise.
  IMAPIProp* const* Ordered(int rowCount) const;

 private:
  bool placing_ = false;
  int taken_ = 0;
  std::optional<PlaceByNumber> byNumber_;
  std::vector<IMAPIProp*> ordered_;
};
