// Helpers of the tests that drive the client through its COM interfaces.
#pragma once

#include <string>

#include "com/com_object.h"
#include "com/wide_text.h"
#include "platform/ole.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vnclient::testing {

using com::Ref;

// A BSTR for the length of one expression.
class Bstr {
 public:
  explicit Bstr(const std::string& utf8) : text_(com::NewBstr(utf8)) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

// Takes a BSTR handed out and frees it.
inline std::string Take(BSTR text) {
  std::string out = com::Utf8(text);
  SysFreeString(text);
  return out;
}

inline VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT NoValue() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

}  // namespace vnclient::testing
