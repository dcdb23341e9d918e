// IOnlineTest: tells whether the network is available.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IOnlineTest : public IDispatch {
  // caption: VT_BSTR title for the client's own question; *value 0 when online.
  virtual HRESULT STDMETHODCALLTYPE Test(LONG reserved1, LONG reserved2, VARIANT caption, LONG* value) = 0;
};
