// The restriction a table keeps for its rows: the tree of nodes Restrict copied from the
// caller, and the SRestriction over that tree the row test reads. The contents, hierarchy and
// associated-contents tables keep theirs this way.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "storekit/tables/table_restriction.h"

class KeptRestriction {
 public:
  // Copies the restriction into a tree that replaces the kept one. A restriction the tree
  // cannot hold (BuildRestrictionTree's failures) leaves the kept one as it is.
  HRESULT Keep(const SRestriction* restriction);
  void Clear();
  bool Held() const { return tree_ != nullptr; }
  // The kept restriction; null when none is kept. It lives until the next Keep or Clear.
  const SRestriction* Restriction() const { return tree_ ? &root_ : nullptr; }
  // Whether the row object passes the kept restriction, read with the table's routines;
  // every row passes when none is kept.
  bool Passes(MAPITable* table, IMAPIProp* row) const;

 private:
  // False when the tree holds a node that cannot be shown (a node without its value).
  bool Build(const MAPIRestrictionData& node, SRestriction* out);

  std::unique_ptr<MAPIRestrictionData> tree_;
  // The children arrays of the AND, OR and NOT nodes of root_.
  std::deque<std::vector<SRestriction>> pool_;
  SRestriction root_{};
};
