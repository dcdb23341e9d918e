// Server values on their way into the summary and folder pages, chosen by the first byte:
//   0 HTML by design (a description or summary), sanitised; each byte one UTF-16 unit
//   1 a URL for an attribute
//   2 plain text escaped for HTML
//   3 template bytes decoded and filled with a value that spells a placeholder
//   4 an HTML page with a note inserted after its body tag, then converted to RTF
// A sanitised fragment holds no script element, an escaped text no markup character, a URL
// attribute only what the allow-list passes, and a filled value is never filled again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messages/pages/page_values_html.h"
#include "messages/pages/page_values_templates.h"
#include "messages/pages/summary_bodies.h"
#include "platform/ole.h"

namespace {

enum Selector : uint8_t { kFragment, kUrl, kText, kTemplate, kBodyNote, kSelectors };
constexpr std::u16string_view kPlaceholder = u"__VnTitle__";

bool HasScript(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text.find(u"<script") != std::u16string::npos;
}

void BodyNote(std::u16string_view html) {
  const std::u16string page = InsertBodyNote(html, u"<p>note</p>");
  IStream* source = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &source))) __builtin_trap();
  ULONG written = 0;
  source->Write(page.data(), static_cast<ULONG>(page.size() * sizeof(char16_t)), &written);
  const LARGE_INTEGER start{};
  source->Seek(start, STREAM_SEEK_SET, nullptr);
  IStream* rtf = nullptr;
  if (SUCCEEDED(ConvertHtmlToRtfStream(source, &rtf)) && rtf) rtf->Release();
  source->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::u16string text(data + 1, data + size);
  switch (data[0] % kSelectors) {
    case kFragment:
      if (HasScript(SanitizeHtmlFragment(text))) __builtin_trap();
      break;
    case kUrl: {
      const std::u16string attribute = SafeUrlAttribute(text);
      if (!attribute.empty() && !IsAllowedPageUrl(text)) __builtin_trap();
      break;
    }
    case kText:
      if (HtmlEscapeText(text).find_first_of(u"<>\"'") != std::u16string::npos) __builtin_trap();
      break;
    case kTemplate: {
      const std::u16string decoded =
          DecodeTemplateBytes(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
      const std::u16string filled = FillPlaceholders(decoded, {{kPlaceholder, std::u16string(kPlaceholder)}});
      if (filled.size() < decoded.size()) __builtin_trap();
      break;
    }
    case kBodyNote:
      BodyNote(text);
      break;
  }
  return 0;
}
