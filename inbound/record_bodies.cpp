/*
 * Builds the rich text or plain body of an item from its description and, for some kinds, its
 * summary or URL. AddRecordBody first branches on the asked tag, then on the kind of item: the
 * rich text path composes HTML and hands it to AddBodyAsRtf, while the plain path converts or
 * copies the text and appends it in the tag's string width. S_FALSE means that no value was
 * appended.
 */
#include "inbound/record_bodies.h"

#include "inbound/body_converters.h"
#include "inbound/body_formats.h"
#include "inbound/body_properties.h"
#include "storekit/properties/prop_values.h"
#include "support/wide_strings.h"

namespace {

constexpr UINT IDS_URL_ITEM_BODY = 1219;
constexpr std::u16string_view kWeblogSeparator = u"\r\n----------------------\r\n";
constexpr std::u16string_view kWebSchemes[] = {u"http://", u"https://"};

// The format must hold two "%s" marks. Both are located before anything is inserted, so a "%s"
// inside the summary or description stays plain text. In the weblog format the marks stand at 12
// and 18, which leaves the four characters from 14 as the middle part.
std::u16string Fill(std::u16string_view format, std::u16string_view first, std::u16string_view second) {
  std::u16string out;
  const size_t at = format.find(u"%s");
  const size_t next = format.find(u"%s", at + 2);
  out.append(format.substr(0, at));
  out.append(first);
  out.append(format.substr(at + 2, next - at - 2));
  out.append(second);
  out.append(format.substr(next + 2));
  return out;
}

HRESULT AddPlainText(ULONG tag, std::u16string_view text, MAPIPropValues& out) {
  // A view need not end in a null, which the string calls below rely on, hence the copy.
  const std::u16string terminated(text);
  const WCHAR* wide = reinterpret_cast<const WCHAR*>(terminated.c_str());
  return PROP_TYPE(tag) == PT_UNICODE ? out.AddStringW(tag, wide) : out.AddWideAsString(tag, wide);
}

HRESULT PlainOf(std::u16string_view html, std::u16string* text) { return ConvertHtmlToPlainText(html, text, true); }

}  // namespace

std::u16string EscapeHtml(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::u16string FormatUrlItemHtml(std::u16string_view description, std::u16string_view url) {
  bool web = false;
  for (std::u16string_view scheme : kWebSchemes) web = web || HtmlStartsWithNoCase(url, scheme);
  const std::u16string shown = EscapeHtml(url);
  WString text;
  const std::u16string body(description);
  if (!web) return u"<html><body>\r\n" + body + u"\r\n<hr>\r\n" + shown + u"\r\n</body></html>";
  // A failed format gives an empty string, which AddRecordBody turns into S_FALSE.
  if (!text.FormatResource(IDS_URL_ITEM_BODY, body.c_str(), shown.c_str(), shown.c_str())) return {};
  return text.GetTextOrEmpty();
}

HRESULT AddRecordBody(ULONG tag, const WCHAR* description, const WCHAR* summary, const RecordBodyFacts& facts,
                      MAPIPropValues& out) {
  // A link's page shows its address also when it has no description.
  const bool linkPage = tag == PR_RTF_COMPRESSED && facts.baseType == kBaseTypeUrl && !facts.url.empty();
  // Null and empty differ here: an empty description still produces a body, a null one only for a
  // link page.
  if (!description && !linkPage) return S_FALSE;
  const std::u16string_view text(description ? description : u"");
  if (tag == PR_RTF_COMPRESSED) {
    std::u16string html;
    // Tested before the base type, so this option wins over the link page.
    if (facts.appointmentRtfFromText && facts.family == kFamilyCodeAppointment) {
      std::u16string plain;
      const HRESULT hr = PlainOf(text, &plain);
      if (FAILED(hr)) return hr;
      return AddBodyAsRtf(out, plain, u"text/plain");
    }
    if (facts.baseType == kBaseTypeUrl) {
      if (facts.url.empty()) return S_FALSE;
      html = FormatUrlItemHtml(text, facts.url);
    } else if (facts.weblogEntry) {
      html = Fill(u"<html><body>%s<hr>%s</body></html>", summary ? summary : u"", text);
    } else {
      html = u"<html><body>" + std::u16string(text) + u"</body></html>";
    }
    if (html.empty()) return S_FALSE;
    return AddBodyAsRtf(out, html, u"text/html");
  }
  if (PROP_ID(tag) != PROP_ID(PR_BODY_W) || (PROP_TYPE(tag) != PT_UNICODE && PROP_TYPE(tag) != PT_STRING8))
    return S_FALSE;
  if (facts.family == kFamilyCodeAppointment) {
    std::u16string plain;
    // Without a "<" the text is taken as plain already and kept unchanged, character entities
    // included.
    if (text.find(u'<') == std::u16string_view::npos) return AddPlainText(tag, text, out);
    if (FAILED(PlainOf(text, &plain))) return S_FALSE;
    return AddPlainText(tag, plain, out);
  }
  if (facts.weblogEntry) {
    std::u16string first, second;
    // A null summary counts as empty, and the separator is still written before the description.
    if (FAILED(PlainOf(summary ? summary : u"", &first)) || FAILED(PlainOf(text, &second))) return S_FALSE;
    return AddPlainText(tag, first + std::u16string(kWeblogSeparator) + second, out);
  }
  return AddPlainText(tag, text, out);
}
