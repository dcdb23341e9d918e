// The CDATA repair of PROPFIND replies (see README.md): a value put into a reply unescaped
// comes back exactly after the repair, and any reply text is repaired or left alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/dom_bytes.h"
#include "inbound/propfind_reply_text.h"
#include "platform/msxml.h"
#include "platform/win32/kernel/utf.h"
#include "server/reply_dom_walkers.h"
#include "support/interface_refs.h"

namespace {

// The head leaves a CDATA section open and the tail closes it, so the value between them stands in
// the reply exactly as given.
constexpr std::string_view kReplyHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus><response><href>h</href><propstat><prop><body>"
    "<![CDATA[";
constexpr std::string_view kReplyTail = "]]></body></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                                        "</multistatus>\n";

// Whether the bytes are UTF-8 of characters XML text may hold.
bool IsXmlText(std::string_view bytes) {
  // Each round decodes one character. For example E2 82 AC has two extra bytes: the lead gives 2,
  // the next byte makes 0x82 and the last makes 0x20AC.
  for (size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t extra = 0;
    char32_t c = lead;
    // The lead byte sets how many bytes follow and which of its bits count. C0, C1, F5 and above,
    // and a continuation byte in lead position, fall through to the refusal.
    if (lead >= 0xF0 && lead <= 0xF4) extra = 3, c = lead & 0x07;
    else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, c = lead & 0x0F;
    else if (lead >= 0xC2 && lead <= 0xDF) extra = 1, c = lead & 0x1F;
    else if (lead >= 0x80) return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + extra >= bytes.size()) return false;
    for (size_t i = 1; i <= extra; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Indexed by the number of extra bytes, this refuses overlong forms: E0 80 80 decodes to 0,
    // below the 0x800 that three bytes must reach.
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < smallest[extra] || c > 0x10FFFF) return false;
    // Leaves out the control characters other than tab, LF and CR, the surrogates, and FFFE and
    // FFFF.
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                         c >= 0x10000;
    if (!allowed) return false;
    at += extra + 1;
  }
  return true;
}

std::string_view Text(AString& text) { return {text.GetTextOrEmpty(), text.GetStoredLength()}; }

// The repaired text loaded into a new document; null when the DOM refuses it.
IXMLDOMDocument* Load(AStringMailMessagePropfindXML2& text) {
  IXMLDOMDocument* fresh = vnfuzz::NewDomDocument();
  IXMLDOMDocument* loaded = nullptr;
  const HRESULT hr = text.LoadIntoDocument(&loaded, fresh);
  fresh->Release();
  // Success and a returned document must go together. The new document's own reference is already
  // released, so the caller releases only the one returned.
  if (SUCCEEDED(hr) != (loaded != nullptr)) abort();
  return loaded;
}

// The hard case is a value that holds the end mark of a CDATA section: in "a]]>b" the section
// would close after "a", yet the body must read back as the whole value.
void CheckValue(std::string_view value) {
  std::string reply(kReplyHead);
  reply.append(value).append(kReplyTail);
  AStringMailMessagePropfindXML2 text;
  if (!text.Append(reply.data(), static_cast<int64_t>(reply.size()))) abort();
  if (text.EscapeElementCDATA("body") != S_OK) abort();
  IXMLDOMDocument* document = Load(text);
  if (!document) {
    // The DOM may refuse a value only when it is not valid XML text; refusing a valid one means
    // the repair failed.
    if (IsXmlText(value)) abort();
    return;
  }
  // A parser turns CR LF into LF: such a value reads back otherwise, by the rules of XML.
  if (value.find('\r') != std::string_view::npos) {
    document->Release();
    return;
  }
  IXMLDOMElement* root = nullptr;
  IXMLDOMElement* body = nullptr;
  if (document->get_documentElement(&root) != S_OK ||
      FindDomNodeByPath(u"response/propstat/prop/body", root, &body) != S_OK)
    abort();
  BSTR read = nullptr;
  if (body->get_text(&read) != S_OK) abort();
  if (vnp::Utf16ToUtf8(std::u16string_view(read, SysStringLen(read))) != value) abort();
  SysFreeString(read);
  body->Release();
  root->Release();
  document->Release();
}

void CheckReply(std::string_view reply) {
  AStringMailMessagePropfindXML2 text;
  if (!text.Append(reply.data(), static_cast<int64_t>(reply.size()))) abort();
  const HRESULT hr = text.EscapeElementCDATA("body");
  const std::string_view repaired = Text(text);
  if (hr != S_OK) {
    // Without S_OK the text must be left exactly as it was.
    if (repaired != reply) abort();
    return;
  }
  // Only what lies between the first opening tag and the last closing tag may change. The tail is
  // measured from the end because the repair can change the length: in "<p><body>x</body></p>"
  // start is 9, end is 10, and the last 11 characters must match.
  const size_t start = reply.find("<body>") + 6;
  const size_t end = reply.rfind("</body>");
  if (repaired.substr(0, start) != reply.substr(0, start) ||
      repaired.substr(repaired.size() - (reply.size() - end)) != reply.substr(end))
    abort();
  // An arbitrary reply need not be well formed even after the repair, so a null document is
  // accepted here.
  if (IXMLDOMDocument* document = Load(text)) document->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const HRESULT initialised = CoInitializeEx(nullptr, 0);
  (void)initialised;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte only picks the check by its parity and is not part of the text.
  if (data[0] % 2 == 0) CheckValue(rest);
  else CheckReply(rest);
  return 0;
}
