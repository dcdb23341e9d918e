// Bodies into RTF and back, chosen by the first byte; the rest is the input, each byte one
// UTF-16 unit for the wide forms (so seeds stay readable):
//   0 plain text encoded (text mode)
//   1 HTML encoded, framed, scanned for images; then de-encapsulated again (mode 8)
//   2 the bytes as RTF: header scanners and de-encapsulation, its UTF-8 form the UTF-16
//     one converted (to its first NUL)
//   3 HTML to text
//   4 8-bit HTML in UTF-8 encoded
// Every encoding is balanced RTF whose header marks it as HTML when it is, and the image scan
// never makes the text longer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/balanced_rtf.h"
#include "inbound/body_converters.h"
#include "inbound/body_formats.h"
#include "inbound/inline_images.h"
#include "platform/win32/kernel/utf.h"

namespace {

enum Selector : uint8_t { kText, kHtml, kRtf, kHtmlText, kUtf8Html, kSelectors };

void Html(const std::u16string& text) {
  AStringRtf rtf;
  if (rtf.EncodeToRtf(text, false) != S_OK) abort();
  rtf.EnsureHtmlDocument();
  CheckBalanced(rtf.Text());
  std::vector<HtmlImgSrcToAttachMap> images;
  const size_t before = rtf.Text().size();
  ParseHtmlImageMap(rtf.Text(), &images);
  if (rtf.Text().size() != before) abort();
  const std::string document = EncapsulateHtmlInRtf(text);
  std::u16string html;
  if (ExtractHtmlFromRtf(document, &html) != S_OK) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] >= kSelectors) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::u16string wide(bytes.begin(), bytes.end());
  switch (data[0]) {
    case kText: {
      AStringRtf rtf;
      if (rtf.EncodeToRtf(wide, true) != S_OK) abort();
      CheckBalanced(rtf.Text());
      break;
    }
    case kHtml:
      Html(wide);
      break;
    case kRtf: {
      const BYTE* rtf = reinterpret_cast<const BYTE*>(bytes.data());
      size_t offset = 0;
      if (FindFromHtmlGroup(rtf, bytes.size(), &offset) && offset >= bytes.size()) abort();
      GetRtfCodePage(rtf, bytes.size());
      std::u16string html;
      const HRESULT wide = ExtractHtmlFromRtf(bytes, &html);
      std::string utf8;
      if (ExtractHtmlUtf8FromRtf(bytes, &utf8) != wide) abort();
      if (wide == S_OK && utf8 != vnp::Utf16ToUtf8(std::u16string_view(html).substr(0, html.find(u'\0')))) abort();
      break;
    }
    case kHtmlText: {
      std::u16string text;
      ConvertHtmlToPlainText(wide, &text, true);
      break;
    }
    case kUtf8Html: {
      AStringRtf rtf;
      if (rtf.EncodeAnsiText(bytes, CP_UTF8) != S_OK) abort();
      CheckBalanced(rtf.Text());
      break;
    }
    default:
      break;
  }
  return 0;
}
