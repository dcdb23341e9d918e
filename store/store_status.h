// MSStatus: the store's row in the session's status table, written once at logon with the
// store's names and status "available", and reset when MAPI logs the store off.
#pragma once

#include "platform/mapi.h"

class MSStatus {
 public:
  MSStatus() = default;
  virtual ~MSStatus() = default;
  MSStatus(const MSStatus&) = delete;
  MSStatus& operator=(const MSStatus&) = delete;

  // The support object of the logon (not held: the store holds it).
  void SetSupport(LPMAPISUP support) { support_ = support; }
  // One ModifyStatusRow with the short and the long display name, no resource methods and
  // the status code.
  HRESULT WriteStatusRow(const WCHAR* shortName, const WCHAR* displayName);
  // Status 0 written as an update of the row; E_POINTER without a support object.
  HRESULT ResetStatusRow();
  ULONG GetStatusCode() const { return statusCode_; }

 private:
  LPMAPISUP support_ = nullptr;
  ULONG statusCode_ = STATUS_AVAILABLE;
};
