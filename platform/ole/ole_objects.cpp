// OleLoad and OleDraw: loading an embedded object from its storage and drawing it.
#include "platform/ole/ole_objects.h"

#include "ole/default_handler.h"
#include "platform/ole/errors.h"

// *object is cleared before storage is checked, so a caller finds null there after E_INVALIDARG.
HRESULT OleLoad(IStorage* storage, REFIID riid, IOleClientSite* site, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (storage == nullptr) return E_INVALIDARG;
  return vnp::LoadDefaultHandler(storage, riid, site, object);
}

HRESULT OleDraw(IUnknown* object, DWORD aspect, HDC dc, LPCRECT bounds) {
  if (object == nullptr) return E_INVALIDARG;
  if (bounds == nullptr) return E_INVALIDARG;
  IViewObject* view = nullptr;
  HRESULT hr = object->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
  // Whatever the reason the interface was refused, the caller gets this one code.
  if (FAILED(hr)) return DV_E_NOIVIEWOBJECT;
  // Draw takes a RECTL, so the rectangle is copied field by field.
  const RECTL area{bounds->left, bounds->top, bounds->right, bounds->bottom};
  // An index of -1 asks for the whole object; with no callback the drawing cannot be interrupted.
  hr = view->Draw(aspect, -1, nullptr, nullptr, nullptr, dc, &area, nullptr, nullptr, 0);
  view->Release();
  return hr;
}
