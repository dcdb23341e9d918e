// IAboutBox: the client's About box. Its caller names it, sets its option word and the four
// numbers it shows (version and years), then shows it modally.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IAboutBox : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetCaption(BSTR caption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(ULONG options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVersionMajor(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVersionMinor(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFirstYear(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLastYear(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show() = 0;
};
