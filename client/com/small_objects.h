// The client's small objects: the error collector and the property-name list.
#pragma once

#include <string>
#include <vector>

#include "com/com_object.h"
#include "vnclient/error_collector.h"
#include "vnclient/property_names.h"

namespace vnclient::com {

class ErrorCollector : public ComObject<ErrorCollector, IErrorCollector> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IErrorCollector;

  HRESULT GetDescription(BSTR* text) override;
  HRESULT GetSecondText(BSTR* text) override;
  HRESULT GetCode(LONG* code) override;
  HRESULT SetError(LONG code, BSTR description, BSTR secondText) override;
  HRESULT Clear() override;

 private:
  LONG code_ = 0;
  std::string description_;
  std::string secondText_;
};

class PropertyNameList : public ComObject<PropertyNameList, IPropertyNameList> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IPropertyNameList;

  HRESULT GetCount(LONG* count) override;
  HRESULT Add(BSTR name) override;
  HRESULT Find(BSTR name, LONG* index) override;
  HRESULT Remove(LONG index) override;
  HRESULT GetName(LONG index, BSTR* name) override;
  HRESULT Clear() override;

  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// Records a failed operation in an item's or request's error collector, when it has one.
void ReportError(IUnknown* collector, LONG status, int httpStatus, const std::string& what);

}  // namespace vnclient::com
