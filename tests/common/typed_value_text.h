// A MAPI value shown as its type and content, for comparing values of every type against a
// table of expected texts: "text ...", "long ...", "bool ...", "double ...", "time HIGH:LOW",
// "bytes HEX", "texts A B", else the type and the error code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "platform/win32/kernel/utf.h"

namespace vntest {

inline std::string TypedValueText(const SPropValue& value) {
  auto utf8 = [](const char16_t* text) { return vnp::Utf16ToUtf8(text ? text : u""); };
  char buffer[64];
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE: return "text " + utf8(value.Value.lpszW);
    case PT_LONG: return "long " + std::to_string(value.Value.l);
    case PT_BOOLEAN: return value.Value.b ? "bool true" : "bool false";
    case PT_DOUBLE:
      std::snprintf(buffer, sizeof buffer, "double %g", value.Value.dbl);
      return buffer;
    case PT_SYSTIME:
      std::snprintf(buffer, sizeof buffer, "time %08X:%08X", static_cast<unsigned>(value.Value.ft.dwHighDateTime),
                    static_cast<unsigned>(value.Value.ft.dwLowDateTime));
      return buffer;
    case PT_BINARY: {
      std::string shown = "bytes ";
      for (ULONG i = 0; i < value.Value.bin.cb; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X", value.Value.bin.lpb[i]);
        shown += buffer;
      }
      return shown;
    }
    case PT_MV_UNICODE: {
      std::string shown = "texts";
      for (ULONG i = 0; i < value.Value.MVszW.cValues; ++i) shown += " " + utf8(value.Value.MVszW.lppszW[i]);
      return shown;
    }
    default:
      std::snprintf(buffer, sizeof buffer, "type 0x%04X error 0x%08X", static_cast<unsigned>(PROP_TYPE(value.ulPropTag)),
                    static_cast<unsigned>(value.Value.err));
      return buffer;
  }
}

// The sample mail MailMessage-871 ("Address lists") keeps a value of every type under its
// own "zpv_" name: each tag with the text TypedValueText gives for it.
struct ValueKeptAsText {
  ULONG tag;
  std::string shown;
};
inline const std::vector<ValueKeptAsText> kSampleValuesKeptAsText = {
    {0x6810001F, "text Bell\x07 \xE6\x97\xA5\xE6\x9C\xAC"},
    {0x68110003, "long -5"},
    {0x6812000B, "bool true"},
    {0x68130005, "double 2.5"},
    {0x68140040, "time 014F36D7:68AB6000"},  // 1899-12-31 12:00 UTC
    {0x68150102, "bytes 003CFF26"},
    {0x6816101F, "texts Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC"},
};

}  // namespace vntest
