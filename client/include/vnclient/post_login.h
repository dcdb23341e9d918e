// IPostLoginHelper: the client's routing component. After a login it is given the server
// object and run with an empty list (it brings the user's pending routes up to date); with a
// list of items it starts routing them.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IPostLoginHelper : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetServerObject(IUnknown* server, LONG* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(ULONG options) = 0;
  // list: VT_I4 0 after a login, or VT_DISPATCH IItemCollection of items to route.
  virtual HRESULT STDMETHODCALLTYPE Run(VARIANT list, LONG* result) = 0;
};
