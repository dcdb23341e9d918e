/*
 * Publishes the store's names and status code through the logon's support object, which SetSupport
 * must supply first. A full write sends four properties, a reset only the status code.
 */
#include "store/store_status.h"

HRESULT MSStatus::WriteStatusRow(const WCHAR* shortName, const WCHAR* displayName) {
  if (support_ == nullptr) return E_POINTER;
  SPropValue values[4] = {};
  values[0].ulPropTag = PR_DISPLAY_NAME_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(shortName ? shortName : u"");
  values[1].ulPropTag = PR_RESOURCE_METHODS;
  values[1].Value.l = 0;
  values[2].ulPropTag = PR_STATUS_CODE;
  values[2].Value.l = static_cast<LONG>(statusCode_);
  values[3].ulPropTag = PR_PROVIDER_DISPLAY_W;
  values[3].Value.lpszW = const_cast<WCHAR*>(displayName ? displayName : u"");
  return support_->ModifyStatusRow(4, values, 0);
}

HRESULT MSStatus::ResetStatusRow() {
  if (support_ == nullptr) return E_POINTER;
  // Set before the row call, so GetStatusCode returns 0 even when that call fails.
  statusCode_ = 0;
  SPropValue value{};
  value.ulPropTag = PR_STATUS_CODE;
  value.Value.l = 0;
  return support_->ModifyStatusRow(1, &value, STATUSROW_UPDATE);
}
