// Owners of the OLE values the desktop client hands out: a BSTR freed with SysFreeString
// and a VARIANT cleared with VariantClear when they go out of scope.
#pragma once

#include <string>

#include "platform/ole.h"

// The whole text of a BSTR, by its counted length (embedded nulls kept); empty for null.
inline std::u16string CountedBstrText(BSTR text) {
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

class OwnedBstr {
 public:
  OwnedBstr() = default;
  explicit OwnedBstr(const WCHAR* text) : text_(text ? SysAllocString(text) : nullptr) {}
  ~OwnedBstr() { SysFreeString(text_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;

  BSTR* Out() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  BSTR Get() const { return text_; }
  std::u16string Text() const { return text_ ? std::u16string(text_) : std::u16string(); }
  bool Empty() const { return !text_ || !*text_; }
  // A VT_BSTR VARIANT that borrows the text for a call: this owner frees it, so the VARIANT
  // is never cleared.
  VARIANT AsVariant() const {
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = text_;
    return value;
  }

 private:
  BSTR text_ = nullptr;
};

class OwnedVariant {
 public:
  OwnedVariant() { VariantInit(&value_); }
  ~OwnedVariant() { VariantClear(&value_); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;

  VARIANT* Out() {
    VariantClear(&value_);
    return &value_;
  }
  VARIANT& Get() { return value_; }
  const VARIANT& Get() const { return value_; }

 private:
  VARIANT value_;
};
