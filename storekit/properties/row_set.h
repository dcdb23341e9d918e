// MAPIRowSet: the row set IMessage::ModifyRecipients takes, filled row by row; each row's
// values are one MAPI buffer, released with the set.
#pragma once

#include "platform/mapi/base/types.h"

class MAPIRowSet {
 public:
  explicit MAPIRowSet(ULONG rows) : capacity_(rows) {}
  ~MAPIRowSet();
  MAPIRowSet(const MAPIRowSet&) = delete;
  MAPIRowSet& operator=(const MAPIRowSet&) = delete;

  // Row `index` gets a copy of the values; the set's row count goes up by one.
  HRESULT SetRow(ULONG index, ULONG count, const SPropValue* values);
  SRowSet* Rows() const { return rows_; }

 private:
  SRowSet* rows_ = nullptr;
  ULONG capacity_;
};
