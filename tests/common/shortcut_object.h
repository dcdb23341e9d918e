// A server object as the add-in hands one to AddShortcutFolder: the mapped object of a
// shortcut with the item behind it (either may be missing). Lives on the stack; the test
// keeps both objects alive while it is used.
#pragma once

#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace vntest {

class ShortcutObject : public IUnknown {
 public:
  ShortcutObject(IServerObject* server, IItemObj* item) : server_(server), item_(item) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) *object = static_cast<IUnknown*>(this);
    if (IsEqualIID(riid, IID_IServerObject) && server_) *object = server_;
    if (IsEqualIID(riid, IID_IItemObj) && item_) *object = item_;
    if (!*object) return E_NOINTERFACE;
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 private:
  IServerObject* server_;
  IItemObj* item_;
};

}  // namespace vntest
