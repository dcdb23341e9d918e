// The RTF-to-HTML converter: converts an RTF file into an HTML file. RTF that encapsulates
// HTML gives that HTML back; other RTF is rendered by pandoc (run sandboxed, without a
// shell, bounded in time and memory). The out number is 0 when HTML was written, 1 when the
// input could not be converted (no output file then).
#pragma once

#include "platform/ole.h"

constexpr CLSID CLSID_RtfHtmlConverter = {0xEEE49993, 0x594E, 0x4432, {0xA4, 0x9F, 0x3F, 0xDE, 0x5E, 0xCD, 0x3E, 0x95}};
constexpr IID IID_IRtfHtmlConverter = {0x111E636B, 0x1C67, 0x492A, {0xAC, 0x0B, 0x43, 0xE4, 0xEF, 0xFE, 0x66, 0x81}};

namespace vnclient {
inline constexpr LONG kRtfHtmlConverted = 0;
inline constexpr LONG kRtfHtmlNotConverted = 1;
}  // namespace vnclient

struct IRtfHtmlConverter : public IDispatch {
  // Paths in the system's form (VT_BSTR); `options` is VT_EMPTY. E_INVALIDARG for other
  // arguments; the out number otherwise.
  virtual HRESULT STDMETHODCALLTYPE ConvertFile(VARIANT input, VARIANT output, VARIANT options, LONG* outNumber) = 0;
};

namespace vnclient::sim {
// The next `count` conversions report success but write no output file.
void PlanRtfHtmlWithoutOutput(int count);
}  // namespace vnclient::sim
