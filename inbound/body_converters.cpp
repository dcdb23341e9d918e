#include "inbound/body_converters.h"

#include "platform/mapi/rtf/rtf_text.h"

namespace {

constexpr std::string_view kFromHtml = "\\fromhtml1";
constexpr std::string_view kAnsiCodePage = "\\ansicpg";

bool IsLetter(BYTE c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

int FindFromHtmlGroup(const BYTE* rtf, size_t size, size_t* offset) {
  if (!rtf || size == 0 || rtf[0] != '{') return 0;
  const std::string_view text(reinterpret_cast<const char*>(rtf), size);
  size_t words = 0;
  for (size_t at = 1; at < size && words < kRtfHeaderControlWords;) {
    const char c = text[at];
    if (c == '{' || c == '}') return 0;
    if (c != '\\' || at + 1 >= size || !IsLetter(static_cast<BYTE>(text[at + 1]))) {
      ++at;
      continue;
    }
    // One control word: letters, an optional number.
    size_t end = at + 1;
    while (end < size && IsLetter(static_cast<BYTE>(text[end]))) ++end;
    if (end < size && text[end] == '-') ++end;
    while (end < size && text[end] >= '0' && text[end] <= '9') ++end;
    if (text.substr(at, end - at) == kFromHtml) {
      if (offset) *offset = at - 1;
      return 1;
    }
    ++words;
    at = end;
  }
  return 0;
}

UINT GetRtfCodePage(const BYTE* rtf, size_t size) {
  if (!rtf || size == 0 || rtf[0] != '{') return 0;
  const std::string_view text(reinterpret_cast<const char*>(rtf), size);
  for (size_t at = 1; at < size; ++at) {
    const char c = text[at];
    if (c == '{' || c == '}') return 0;
    if (c != '\\' || text.substr(at, kAnsiCodePage.size()) != kAnsiCodePage) continue;
    UINT codePage = 0;
    constexpr UINT kMaxCodePage = 65535;
    for (size_t digit = at + kAnsiCodePage.size(); digit < size && text[digit] >= '0' && text[digit] <= '9'; ++digit) {
      codePage = codePage * 10 + static_cast<UINT>(text[digit] - '0');
      if (codePage > kMaxCodePage) return 0;
    }
    return codePage;
  }
  return 0;
}

HRESULT ExtractHtmlFromRtf(std::string_view rtf, std::u16string* html) {
  if (!html) return E_POINTER;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(rtf.data());
  if (!FindFromHtmlGroup(bytes, rtf.size(), nullptr)) return S_FALSE;
  try {
    return vnp::mapi::HtmlFromRtf(bytes, rtf.size(), html) ? S_OK : S_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ConvertHtmlToPlainText(std::u16string_view html, std::u16string* text, bool keepTagless) {
  if (!text) return E_POINTER;
  try {
    if (keepTagless && html.find(u'<') == std::u16string_view::npos) {
      text->assign(html);
      return S_OK;
    }
    *text = vnp::mapi::PlainTextFromHtml(std::u16string(html));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
