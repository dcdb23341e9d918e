// IPropertyNameList: the names of the properties a request asks for (a PROPFIND body), or a
// counted list of hexadecimal tag texts.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IPropertyNameList : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Add(BSTR name) = 0;
  // *index -1 when the name is not in the list (compared exactly).
  virtual HRESULT STDMETHODCALLTYPE Find(BSTR name, LONG* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(LONG index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(LONG index, BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
};
