// Deleting a folder's server object: a server collection is deleted on the server, a
// shortcut (or any other mapped folder) leaves the user's server map in its steps.
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "vnclient/server.h"

namespace {

// A map step that reports a status: a failed call, or a non-zero status, fails it.
template <class Step>
HRESULT RunStep(Step step) {
  LONG status = 0;
  const HRESULT hr = step(&status);
  if (FAILED(hr)) return hr;
  return status != 0 ? E_FAIL : S_OK;
}

}  // namespace

HRESULT VNMAPIFolder::DeleteServerItem(BOOL markFlag) {
  // A container this folder made keeps the kind it had before the server knew it: its
  // server identity tells it from a mapped folder.
  ULONG mapNumber = 0;
  const bool madeHere = descriptor_.GetMapNumber(&mapNumber) != 0 && descriptor_.GetObjectId() != 0;
  if (GetKind() > kFolderKindMapped || madeHere) return VNMAPICommon::DeleteServerItem(markFlag);
  return RemoveFromServerMap();
}

HRESULT VNMAPIFolder::RemoveFromServerMap() {
  ULONG mapNumber = 0;
  if (descriptor_.GetMapNumber(&mapNumber) != 0) return E_UNEXPECTED;
  HeldRef<IServerObject> server;
  if (!store_ || FAILED(store_->GetServerObject(server.out())) || !server) return E_UNEXPECTED;
  HeldRef<IServerMapStore> map;
  HRESULT hr = server->GetObjectMap(map.out());
  if (FAILED(hr) || !map) return FAILED(hr) ? hr : E_UNEXPECTED;

  IServerMapStore* steps = map.get();
  hr = RunStep([steps](LONG* status) { return steps->Begin(status); });
  if (FAILED(hr)) return hr;  // nothing began: nothing to end
  VARIANT key;
  VariantInit(&key);
  key.vt = VT_I4;
  key.lVal = static_cast<LONG>(mapNumber);
  HeldRef<IServerObject> entry;
  hr = RunStep([steps](LONG* status) { return steps->Prepare(status); });
  if (SUCCEEDED(hr)) hr = map->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, entry.out());
  if (SUCCEEDED(hr)) hr = RunStep([steps, &key](LONG* status) { return steps->RemoveEntry(key, status); });
  if (SUCCEEDED(hr)) hr = RunStep([steps](LONG* status) { return steps->Save(status); });
  const HRESULT ended = map->End();
  return FAILED(hr) ? hr : ended;
}
