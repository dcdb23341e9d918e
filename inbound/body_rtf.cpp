/*
 * Makes PR_RTF_COMPRESSED out of HTML or plain text. For HTML, EncapsulateHtmlInRtf walks the text
 * once, puts markup into groups that RTF readers skip and writes the visible text as escaped ASCII
 * RTF; AddHtmlBodyAsRtf then compresses that through a stream in memory. For plain text nothing is
 * encoded here: AddPlainBodyAsRtf sets the body on a scratch message and has RTFSync produce the
 * RTF. Both end by handing a stream to the caller's MAPIPropValues.
 */
#include "inbound/body_rtf.h"

#include <cstdio>
#include <string>

#include "storekit/cache/standalone_messages.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"
#include "support/interface_refs.h"

namespace {

// Opens the document group, which stays open until EncapsulateHtmlInRtf appends the last brace.
constexpr std::string_view kRtfHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n";
constexpr size_t kMaxEntityLength = 10;  // from the '&' to the ';' of the longest entity read

// RTF text of one character: '\', '{' and '}' escaped, above 127 as \uN with '?' as the
// fallback for readers without Unicode.
void AppendRtfCharacter(std::string& out, char16_t c) {
  switch (c) {
    case u'\\': out += "\\\\"; return;
    case u'{': out += "\\{"; return;
    case u'}': out += "\\}"; return;
    // The space ends the control word and is not shown; without it a following letter would become
    // part of the word.
    case u'\t': out += "\\tab "; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
    return;
  }
  char text[16];
  // RTF takes a signed 16-bit number here: U+20AC is written as 8364, but U+FF01 (65281) as -255.
  // A surrogate pair comes out as two such numbers, one per unit. The longest form, with -32768,
  // has nine characters and fits the buffer.
  std::snprintf(text, sizeof text, "\\u%d?", static_cast<int>(static_cast<int16_t>(c)));
  out += text;
}

void AppendRtfText(std::string& out, std::u16string_view text) {
  for (char16_t c : text) AppendRtfCharacter(out, c);
}

// A piece of HTML that RTF readers do not show: tags, entity references, line breaks.
void AppendHtmlTag(std::string& out, std::u16string_view tag) {
  out += "{\\*\\htmltag0 ";
  for (char16_t c : tag) {
    // The carriage return is dropped and the line feed becomes the break, so a CR LF pair yields
    // one.
    if (c == u'\n') {
      out += "\\par ";
    } else if (c != u'\r') {
      AppendRtfCharacter(out, c);
    }
  }
  out += '}';
}

// The character an entity reference stands for (0 when it is not one of the page's).
char16_t DecodeEntity(std::u16string_view entity) {
  if (entity == u"&amp;") return u'&';
  if (entity == u"&lt;") return u'<';
  if (entity == u"&gt;") return u'>';
  if (entity == u"&quot;") return u'"';
  if (entity == u"&#39;" || entity == u"&apos;") return u'\'';
  if (entity == u"&nbsp;") return 0xA0;
  // More than three characters means at least one digit between "&#" and ";".
  if (entity.size() > 3 && entity[1] == u'#') {
    unsigned value = 0;
    // For "&#8364;" the size is 7, so this takes the four characters "8364". The limit is tested
    // before each multiplication, which keeps the value below 655360 and so free of overflow.
    // Hexadecimal references end at the "x" with 0, and the caller then writes them as ordinary
    // text.
    for (char16_t c : entity.substr(2, entity.size() - 3)) {
      if (c < u'0' || c > u'9' || value > 0xFFFF) return 0;
      value = value * 10 + (c - u'0');
    }
    return value > 0 && value <= 0xFFFF ? static_cast<char16_t>(value) : 0;
  }
  return 0;
}


// Tags after which the RTF rendering breaks the line.
bool EndsBlock(std::u16string_view tag) {
  // These are prefixes, so "</h" covers every heading level, and also the closing head and html
  // tags.
  for (std::u16string_view block : {u"</p", u"</tr", u"</div", u"</li", u"</h", u"</table", u"<br"})
    if (HtmlStartsWithNoCase(tag, block)) return true;
  return false;
}

}  // namespace

bool HtmlStartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char16_t c = text[i];
    // Only the text is folded, so an upper-case letter in the prefix could not match.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

// Each branch moves `at` forward, so the walk ends. As an example, "A&amp;B" becomes A, a skipped
// group holding "&amp;", then "\htmlrtf &\htmlrtf0 " and B: an RTF reader shows A&B, and a reader
// restoring the HTML gets the reference back.
std::string EncapsulateHtmlInRtf(std::u16string_view html) {
  std::string out(kRtfHeader);
  size_t at = 0;
  while (at < html.size()) {
    const char16_t c = html[at];
    if (c == u'<') {
      size_t end = html.find(u'>', at);
      // A tag without its closing bracket takes the rest of the text.
      end = end == std::u16string_view::npos ? html.size() : end + 1;
      std::u16string_view tag = html.substr(at, end - at);
      // The content of style and script elements is no text to show.
      for (std::u16string_view raw : {u"<style", u"<script"}) {
        if (!HtmlStartsWithNoCase(tag, raw)) continue;
        const std::u16string close = u"</" + std::u16string(raw.substr(1));
        // The search stops in front of the closing tag, which the next round handles as a tag of
        // its own; without one, everything to the end is hidden.
        size_t closing = end;
        while (closing < html.size() && !HtmlStartsWithNoCase(html.substr(closing), close)) ++closing;
        end = closing;
        tag = html.substr(at, end - at);
      }
      AppendHtmlTag(out, tag);
      // What stands between \htmlrtf and \htmlrtf0 is for RTF readers alone, so the break does not
      // turn up in the restored HTML.
      if (EndsBlock(tag)) out += "\\htmlrtf \\par \\htmlrtf0 ";
      at = end;
    } else if (c == u'&') {
      // The ';' is looked for only as far as an entity can reach, so text full of '&' stays linear.
      const size_t semicolon = html.substr(at, kMaxEntityLength + 1).find(u';');
      const size_t end = semicolon == std::u16string_view::npos ? semicolon : at + semicolon;
      const char16_t decoded = end != std::u16string_view::npos ? DecodeEntity(html.substr(at, end - at + 1)) : 0;
      if (decoded) {
        AppendHtmlTag(out, html.substr(at, end - at + 1));
        out += "\\htmlrtf ";
        AppendRtfCharacter(out, decoded);
        out += "\\htmlrtf0 ";
        at = end + 1;
      } else {
        // Only the '&' is consumed; what follows it is read again as normal input.
        AppendRtfCharacter(out, c);
        ++at;
      }
    } else if (c == u'\r' || c == u'\n') {
      size_t end = at;
      while (end < html.size() && (html[end] == u'\r' || html[end] == u'\n')) ++end;
      AppendHtmlTag(out, html.substr(at, end - at));
      at = end;
    } else {
      size_t end = at;
      while (end < html.size() && html[end] != u'<' && html[end] != u'&' && html[end] != u'\r' && html[end] != u'\n')
        ++end;
      AppendRtfText(out, html.substr(at, end - at));
      at = end;
    }
  }
  out += "}";
  return out;
}

HRESULT AddHtmlBodyAsRtf(MAPIPropValues& values, std::u16string_view html) {
  const std::string rtf = EncapsulateHtmlInRtf(html);
  HeldRef<IStream> compressed;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, compressed.out());
  if (FAILED(hr)) return hr;
  HeldRef<IStream> plain;
  hr = WrapCompressedRTFStream(compressed.get(), MAPI_MODIFY, plain.out());
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = plain->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &written);
  if (FAILED(hr)) return hr;
  // Compared with the full size, so a text too long for the ULONG passed above fails here too.
  if (written != rtf.size()) return E_OUTOFMEMORY;
  // The wrapper completes the compressed data only on commit; reading the stream earlier would
  // give an unfinished value.
  hr = plain->Commit(STGC_DEFAULT);
  if (FAILED(hr)) return hr;
  const LARGE_INTEGER start{};
  // The position is at the end after writing, and the value has to be read from its first byte.
  hr = compressed->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  return values.AddFromStream(PR_RTF_COMPRESSED, compressed.get());
}

HRESULT AddPlainBodyAsRtf(MAPIPropValues& values, MAPIMsgSession& session, std::u16string_view text) {
  HeldRef<IMessage> scratch;
  HRESULT hr = session.CreateMessageOnMemory(scratch.out());
  if (FAILED(hr)) return hr;
  // The property value wants a writable, terminated string; this copy has to outlive the
  // HrSetOneProp call that reads it.
  std::u16string body(text);
  SPropValue value{};
  value.ulPropTag = PR_BODY_W;
  value.Value.lpszW = body.data();
  hr = HrSetOneProp(scratch.get(), &value);
  if (FAILED(hr)) return hr;
  BOOL updated = FALSE;
  // Names the plain body as the side that changed, so MAPI writes the RTF from it and not the
  // reverse.
  hr = RTFSync(scratch.get(), RTF_SYNC_BODY_CHANGED, &updated);
  if (FAILED(hr)) return hr;
  HeldRef<IStream> rtf;
  hr = scratch->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(rtf.out()));
  if (FAILED(hr)) return hr;
  return values.AddFromStream(PR_RTF_COMPRESSED, rtf.get());
}
