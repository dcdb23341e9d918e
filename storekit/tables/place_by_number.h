// PlaceByNumber: a place (a row's index, a position in an order) looked up by object number.
// Numbers a store hands out run from 1 nearly without gaps, so an array indexed by number
// serves; numbers spread far wider than the places are found in a list sorted by number.
#pragma once

#include <vector>

#include "platform/mapi.h"

class PlaceByNumber {
 public:
  struct Numbered {
    ULONG number;
    int place;
  };
  // Of several places of one number the first given is found; Repeated() tells there were.
  // Throws std::bad_alloc as the vectors do.
  explicit PlaceByNumber(std::vector<Numbered> numbered);
  // The place of the number; -1 when none has it.
  int Find(ULONG number) const;
  // Whether some number was given more than one place.
  bool Repeated() const { return repeated_; }

 private:
  // An array at most this many times the places (plus the slack, for small tables) is indexed.
  static constexpr size_t kNumberSpreadLimit = 4;
  static constexpr size_t kNumberSpreadSlack = 4096;

  std::vector<int> byNumber_;  // -1 for a number without a place
  std::vector<Numbered> sorted_;
  bool repeated_ = false;
};
