// Markup conversion: reached through IDispatch only. The object's property
// kDispidMarkupConverter (DISPATCH_PROPERTYGET) gives the converter, whose method
// kDispidConvertMarkup takes one BSTR and answers the converted BSTR. The vtable
// interfaces name the same operations.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

namespace vnclient {
constexpr DISPID kDispidMarkupConverter = 0x20001;
constexpr DISPID kDispidConvertMarkup = 0x10008;
}  // namespace vnclient

struct IMarkupConverter : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Convert(BSTR markup, BSTR* converted) = 0;
};

struct IMarkupConversion : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetConverter(IDispatch** converter) = 0;
};
