// Reaching the provider object and the message behind a row.
#include "mapi/provider_object.h"

VNMAPICommon* GetProviderObject(IUnknown* row) {
  if (!row) return nullptr;
  void* object = nullptr;
  if (FAILED(row->QueryInterface(IID_ProviderObject, &object))) return nullptr;
  return static_cast<VNMAPICommon*>(object);
}

VNMapiMessageRow* GetRowMessageObject(IUnknown* row) {
  if (!row) return nullptr;
  void* object = nullptr;
  if (FAILED(row->QueryInterface(IID_IVNMapiMessage, &object))) return nullptr;
  return static_cast<VNMapiMessageRow*>(object);
}
