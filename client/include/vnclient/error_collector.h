// IErrorCollector: attached to an item or request, it receives the failure of the calls
// that follow (the server's text, a second text and the status code).
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IErrorCollector : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSecondText(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCode(LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetError(LONG code, BSTR description, BSTR secondText) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
};
