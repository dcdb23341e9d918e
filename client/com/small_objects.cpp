/*
 * Holds the last error of an operation and an ordered list of property names, stored as UTF-8 and
 * converted at the BSTR boundary. ReportError connects failing operations to a collector: it asks
 * the given object for IErrorCollector and passes status and text through SetError, which replaces
 * the earlier error.
 */
#include "com/small_objects.h"

#include "com/wide_text.h"

namespace vnclient::com {

HRESULT ErrorCollector::GetDescription(BSTR* text) { return ReturnText(description_, text); }
HRESULT ErrorCollector::GetSecondText(BSTR* text) { return ReturnText(secondText_, text); }

HRESULT ErrorCollector::GetCode(LONG* code) {
  if (!code) return E_POINTER;
  *code = code_;
  return S_OK;
}

HRESULT ErrorCollector::SetError(LONG code, BSTR description, BSTR secondText) {
  code_ = code;
  description_ = Utf8(description);
  secondText_ = Utf8(secondText);
  return S_OK;
}

HRESULT ErrorCollector::Clear() {
  code_ = 0;
  description_.clear();
  secondText_.clear();
  return S_OK;
}

HRESULT PropertyNameList::GetCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(names_.size());
  return S_OK;
}

HRESULT PropertyNameList::Add(BSTR name) {
  names_.push_back(Utf8(name));
  return S_OK;
}

HRESULT PropertyNameList::Find(BSTR name, LONG* index) {
  if (!index) return E_POINTER;
  const std::string wanted = Utf8(name);
  *index = -1;
  // Add accepts duplicates, and the first match wins: with A, B, A, looking for A gives 0.
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == wanted) {
      *index = static_cast<LONG>(i);
      break;
    }
  return *index >= 0 ? S_OK : S_FALSE;
}

HRESULT PropertyNameList::Remove(LONG index) {
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) return E_INVALIDARG;
  // Later names move down by one, so indexes a caller got from Find before this may be stale.
  names_.erase(names_.begin() + index);
  return S_OK;
}

HRESULT PropertyNameList::GetName(LONG index, BSTR* name) {
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) return E_INVALIDARG;
  return ReturnText(names_[static_cast<size_t>(index)], name);
}

HRESULT PropertyNameList::Clear() {
  names_.clear();
  return S_OK;
}

void ReportError(IUnknown* collector, LONG status, int httpStatus, const std::string& what) {
  if (!collector) return;
  Ref<IErrorCollector> errors;
  // An object that isn't an error collector is passed over silently, as a null one is.
  if (FAILED(collector->QueryInterface(IID_IErrorCollector, reinterpret_cast<void**>(errors.put())))) return;
  std::string description = what + " failed with server status " + std::to_string(status);
  // For "Save", status 5 and HTTP 404 the text is "Save failed with server status 5 (HTTP 404)"
  // and the second text "404". HTTP status 0 leaves out the suffix and makes the second text
  // empty.
  if (httpStatus) description += " (HTTP " + std::to_string(httpStatus) + ")";
  BSTR text = NewBstr(description);
  BSTR second = NewBstr(httpStatus ? std::to_string(httpStatus) : std::string());
  errors->SetError(status, text, second);
  SysFreeString(text);
  SysFreeString(second);
}

}  // namespace vnclient::com
