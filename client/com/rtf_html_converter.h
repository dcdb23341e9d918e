// The RTF-to-HTML converter (vnclient/rtf_html_converter.h).
#pragma once

#include "com/com_object.h"
#include "vnclient/rtf_html_converter.h"

namespace vnclient::com {

// Declares the COM class behind IRtfHtmlConverter; ComObject supplies the shared object plumbing,
// which leaves ConvertFile as the one interface method to implement here.
class RtfHtmlConverter : public ComObject<RtfHtmlConverter, IRtfHtmlConverter> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IRtfHtmlConverter;
  HRESULT STDMETHODCALLTYPE ConvertFile(VARIANT input, VARIANT output, VARIANT options, LONG* outNumber) override;
};

}  // namespace vnclient::com
