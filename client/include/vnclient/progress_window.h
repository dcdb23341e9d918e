// IProgressWindow: the client's progress window. Releasing the last reference closes it.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IProgressWindow : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetOption(LONG option) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartWaiting() = 0;  // marquee form
  virtual HRESULT STDMETHODCALLTYPE StartRunning() = 0;  // bar form
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTitle(BSTR title) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLine1(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLine2(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFurtherSetting(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetScale(LONG maximum, LONG divisor) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRangeStart(LONG position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRangeEnd(LONG position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPosition(LONG position) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRangeStart(LONG* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRangeEnd(LONG* position) = 0;
  // Sticky: once the user pressed Cancel it stays VARIANT_TRUE.
  virtual HRESULT STDMETHODCALLTYPE IsCancelled(VARIANT_BOOL* cancelled) = 0;
  // Second kind only: shows the window beside its owner after centring.
  virtual HRESULT STDMETHODCALLTYPE ExtraOperation() = 0;
};
