// Reaching the provider object and the message behind a row.
#include "storekit/provider_object.h"

#include <cstring>

namespace {

// The first word of every COM interface pointer is its method table; reading it calls
// nothing in the object.
const void* MethodTableOf(const void* interfacePointer) {
  const void* table = nullptr;
  std::memcpy(&table, interfacePointer, sizeof(table));
  return table;
}

}  // namespace

HRESULT ProviderObjectInterface::QueryInterface(REFIID riid, void** object) {
  return identity_->QueryInterface(riid, object);
}

ULONG ProviderObjectInterface::AddRef() { return self_->AddRef(); }

ULONG ProviderObjectInterface::Release() { return self_->Release(); }

VNMAPICommon* ProviderObjectInterface::GetSelf() { return self_; }

HRESULT ProviderObjectInterface::Hand(void** object) {
  *object = Get();
  AddRef();
  return S_OK;
}

// The class is final, so its objects in this module all carry the one method table the probe
// carries; an object of another module or of another class carries another.
bool ProviderObjectInterface::IsOwnInterface(const IUnknown* answered) {
  static const ProviderObjectInterface probe;
  return answered != nullptr && MethodTableOf(answered) == MethodTableOf(&probe);
}

VNMAPICommon* GetProviderObject(IUnknown* row) {
  if (!row) return nullptr;
  void* answer = nullptr;
  if (FAILED(row->QueryInterface(IID_ProviderObject, &answer)) || answer == nullptr) return nullptr;
  // Whatever answered is a COM interface, so it can be released as one.
  IUnknown* answered = static_cast<IUnknown*>(answer);
  if (!ProviderObjectInterface::IsOwnInterface(answered)) {
    answered->Release();
    return nullptr;
  }
  // The interface's reference is the object's own count: it passes to the caller.
  return static_cast<IProviderObject*>(answered)->GetSelf();
}

VNMapiMessageRow* GetRowMessageObject(IUnknown* row) {
  if (!row) return nullptr;
  void* object = nullptr;
  if (FAILED(row->QueryInterface(IID_IVNMapiMessage, &object))) return nullptr;
  return static_cast<VNMapiMessageRow*>(object);
}
