// Reaching the provider object and the message behind a row.
#include "mapi/provider_object.h"

#include <cstring>

int VNMAPICommon::CompareInstanceKey(const BYTE* bytes, ULONG size) {
  SBinary own{};
  GetInstanceKey(&own);
  if (own.cb != size) return own.cb < size ? -1 : 1;
  if (size == 0) return 0;
  if (!own.lpb || !bytes) return own.lpb == bytes ? 0 : (own.lpb ? 1 : -1);
  const int order = std::memcmp(own.lpb, bytes, size);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

VNMAPICommon* GetProviderObject(IUnknown* row) {
  if (!row) return nullptr;
  void* object = nullptr;
  if (FAILED(row->QueryInterface(IID_ProviderObject, &object))) return nullptr;
  return static_cast<VNMAPICommon*>(object);
}

IVNMapiMessage* GetRowMessageObject(IUnknown* row) {
  if (!row) return nullptr;
  void* object = nullptr;
  if (FAILED(row->QueryInterface(IID_IVNMapiMessage, &object))) return nullptr;
  return static_cast<IVNMapiMessage*>(object);
}
