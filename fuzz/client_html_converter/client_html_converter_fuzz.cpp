// The client's HTML converter's encoding of outside HTML (mode 9 by an even first byte, mode
// 10 by an odd one): a refusal only where mode 9 may refuse, and RTF that is balanced and
// gives the HTML back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/balanced_rtf.h"
#include "com/html_converter.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/win32/kernel/codepages.h"

namespace {

constexpr UINT kHtmlCodePage = 1252;

std::u16string Widened(const std::string& bytes) {
  if (bytes.empty()) return {};
  std::u16string wide(bytes.size(), u'\0');
  const int n = MultiByteToWideChar(kHtmlCodePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    reinterpret_cast<LPWSTR>(wide.data()), static_cast<int>(wide.size()));
  if (n <= 0) abort();
  wide.resize(static_cast<size_t>(n));
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool wholeInTags = (data[0] & 1) != 0;
  const std::string html(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string rtf;
  const LONG answer = vnclient::com::EncapsulateHtml(html, wholeInTags, &rtf);
  if (answer != vnclient::kHtmlDone) {
    const bool unclosed = html.rfind('<') != std::string::npos && html.find('>', html.rfind('<')) == std::string::npos;
    const bool zero = html.find('\0') != std::string::npos;
    const bool mayRefuse = !wholeInTags && ((answer == vnclient::kHtmlUnclosedTag && unclosed) ||
                                            (answer == vnclient::kHtmlUnmapped && zero));
    if (!mayRefuse) abort();
    return 0;
  }
  CheckBalanced(rtf);
  std::u16string back;
  if (!vnp::mapi::HtmlFromRtf(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size(), &back)) abort();
  // Line ends come back as CR LF; NUL bytes (mode 10 only) as they are.
  std::string expected;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '\r' || html[i] == '\n') {
      if (html[i] == '\r' && i + 1 < html.size() && html[i + 1] == '\n') ++i;
      expected += "\r\n";
    } else {
      expected += html[i];
    }
  }
  if (back != Widened(expected)) abort();
  return 0;
}
