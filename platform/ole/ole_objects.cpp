// OleLoad and OleDraw: loading an embedded object from its storage and drawing it.
#include "platform/ole/ole_objects.h"

#include "platform/ole/com.h"
#include "platform/ole/persistence.h"
#include "platform/storage/compound_files.h"

HRESULT OleLoad(IStorage* storage, REFIID riid, IOleClientSite* site, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (storage == nullptr) return E_INVALIDARG;
  CLSID clsid{};
  HRESULT hr = ReadClassStg(storage, &clsid);
  if (FAILED(hr)) return hr;
  IPersistStorage* persist = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, IID_IPersistStorage, reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) return hr;
  hr = persist->Load(storage);
  if (SUCCEEDED(hr) && site != nullptr) {
    IOleObject* oleObject = nullptr;
    if (SUCCEEDED(persist->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&oleObject)))) {
      hr = oleObject->SetClientSite(site);
      oleObject->Release();
    }
  }
  if (SUCCEEDED(hr)) hr = persist->QueryInterface(riid, object);
  persist->Release();
  return hr;
}

HRESULT OleDraw(IUnknown* object, DWORD aspect, HDC dc, LPCRECT bounds) {
  if (object == nullptr) return E_INVALIDARG;
  if (bounds == nullptr) return E_INVALIDARG;
  IViewObject* view = nullptr;
  HRESULT hr = object->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
  if (FAILED(hr)) return DV_E_NOIVIEWOBJECT;
  const RECTL area{bounds->left, bounds->top, bounds->right, bounds->bottom};
  hr = view->Draw(aspect, -1, nullptr, nullptr, nullptr, dc, &area, nullptr, nullptr, 0);
  view->Release();
  return hr;
}
