// The client's HTML converter (vnclient/html_converter.h).
#pragma once

#include <string>

#include "com/com_object.h"
#include "vnclient/html_converter.h"

namespace vnclient::com {

class HtmlConverter : public ComObject<HtmlConverter, IHtmlConverter> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IHtmlConverter;
  LONG STDMETHODCALLTYPE HtmlToText(LPCWSTR html, HGLOBAL* text, DWORD flags) override;
  LONG STDMETHODCALLTYPE SetInput(HGLOBAL block, DWORD bytes) override;
  LONG STDMETHODCALLTYPE GetOutput(HGLOBAL* block, DWORD* bytes) override;
  LONG STDMETHODCALLTYPE Convert(DWORD mode, DWORD flags) override;

 private:
  std::string input_;
  bool hasInput_ = false;
  std::string output_;
  bool hasOutput_ = false;
};

// The RTF that encapsulates 8-bit HTML of code page 1252: tags in \*\htmltag groups, the
// text between them as RTF text, or (`wholeInTags`) in tag groups too. kHtmlUnclosedTag for
// a '<' that no '>' closes and kHtmlUnmapped for a zero byte, unless `wholeInTags`.
LONG EncapsulateHtml(std::string_view html, bool wholeInTags, std::string* rtf);

}  // namespace vnclient::com
