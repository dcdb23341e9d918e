/*
 * Prepares text and markup for the generated pages: it escapes plain text, tests URLs by their
 * scheme and rebuilds HTML fragments from a parse tree. A fragment is wrapped in a body and parsed
 * by libxml2; EmitChildren and EmitElement then call each other down the tree and append to one
 * UTF-8 string, which becomes UTF-16 at the end. The output is written anew from the tree, not cut
 * out of the input. The functions share no mutable state and need no order of calls.
 */
#include "messages/pages/page_values_html.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <array>
#include <cstring>

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/utf.h"

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// Works on single code units of UTF-8 or UTF-16: the five characters are ASCII, and no unit of a
// multi-byte sequence or surrogate pair has such a value. Text that is already escaped gets
// escaped again, so a value should pass through once.
template <typename Char>
void AppendEscaped(std::basic_string<Char>& out, std::basic_string_view<Char> text) {
  for (Char c : text) {
    switch (c) {
      case '&': for (char e : std::string_view("&amp;")) out += static_cast<Char>(e); break;
      case '<': for (char e : std::string_view("&lt;")) out += static_cast<Char>(e); break;
      case '>': for (char e : std::string_view("&gt;")) out += static_cast<Char>(e); break;
      case '"': for (char e : std::string_view("&quot;")) out += static_cast<Char>(e); break;
      case '\'': for (char e : std::string_view("&#39;")) out += static_cast<Char>(e); break;
      default: out += c; break;
    }
  }
}

// Elements kept with the attributes of their row (besides the common ones); everything
// else is dropped, its text kept unless it is in kDroppedWithContent.
struct AllowedElement {
  const char* name;
  bool isVoid;
  // Unused slots are null and IsAllowedAttribute skips them; a row with more than six names does
  // not compile.
  std::array<const char*, 6> attributes;
};
constexpr AllowedElement kAllowedElements[] = {
    {"a", false, {"href", "name", "target"}},
    {"abbr", false, {}},
    {"b", false, {}},
    {"blockquote", false, {}},
    {"br", true, {}},
    {"caption", false, {}},
    {"cite", false, {}},
    {"code", false, {}},
    {"col", true, {"span", "width"}},
    {"colgroup", false, {"span", "width"}},
    {"dd", false, {}},
    {"del", false, {}},
    {"div", false, {}},
    {"dl", false, {}},
    {"dt", false, {}},
    {"em", false, {}},
    {"font", false, {"color", "face", "size"}},
    {"h1", false, {}},
    {"h2", false, {}},
    {"h3", false, {}},
    {"h4", false, {}},
    {"h5", false, {}},
    {"h6", false, {}},
    {"hr", true, {"size", "width", "noshade"}},
    {"i", false, {}},
    {"img", true, {"src", "alt", "width", "height", "border"}},
    {"ins", false, {}},
    {"kbd", false, {}},
    {"li", false, {}},
    {"ol", false, {"start", "type"}},
    {"p", false, {}},
    {"pre", false, {}},
    {"q", false, {}},
    {"s", false, {}},
    {"small", false, {}},
    {"span", false, {}},
    {"strike", false, {}},
    {"strong", false, {}},
    {"sub", false, {}},
    {"sup", false, {}},
    {"table", false, {"border", "cellpadding", "cellspacing", "width", "bgcolor"}},
    {"tbody", false, {}},
    {"td", false, {"colspan", "rowspan", "width", "height", "bgcolor", "nowrap"}},
    {"tfoot", false, {}},
    {"th", false, {"colspan", "rowspan", "width", "height", "bgcolor", "nowrap"}},
    {"thead", false, {}},
    {"tr", false, {"bgcolor"}},
    {"tt", false, {}},
    {"u", false, {}},
    {"ul", false, {"type"}},
    {"var", false, {}},
};
constexpr const char* kCommonAttributes[] = {"title", "align", "valign", "dir", "lang"};
// An attribute that holds a URL has to be listed here as well as in its element's row, or
// EmitElement writes its value without the scheme test.
constexpr const char* kUrlAttributes[] = {"href", "src"};
// Looked up before kAllowedElements, so a name in both tables is dropped with its content.
constexpr const char* kDroppedWithContent[] = {"script", "style", "iframe", "frame", "frameset", "object",
                                               "embed", "applet", "noscript", "noframes", "template", "head",
                                               "title", "svg", "math", "form", "textarea", "select", "xml",
                                               "meta", "link", "base"};

// The comparison is case-sensitive; it works because libxml2's HTML parser turns element and
// attribute names into lower case, as the tables have them.
bool Is(const xmlChar* name, const char* wanted) {
  return name != nullptr && std::strcmp(reinterpret_cast<const char*>(name), wanted) == 0;
}

const AllowedElement* FindAllowed(const xmlChar* name) {
  for (const AllowedElement& element : kAllowedElements)
    if (Is(name, element.name)) return &element;
  return nullptr;
}

bool IsDroppedWithContent(const xmlChar* name) {
  for (const char* dropped : kDroppedWithContent)
    if (Is(name, dropped)) return true;
  return false;
}

bool IsAllowedAttribute(const AllowedElement& element, const xmlChar* name) {
  for (const char* common : kCommonAttributes)
    if (Is(name, common)) return true;
  for (const char* own : element.attributes)
    if (own != nullptr && Is(name, own)) return true;
  return false;
}

bool IsUrlAttribute(const xmlChar* name) {
  for (const char* url : kUrlAttributes)
    if (Is(name, url)) return true;
  return false;
}

void AppendEscapedUtf8(std::string& out, const xmlChar* text) {
  if (text != nullptr) AppendEscaped<char>(out, reinterpret_cast<const char*>(text));
}

void EmitChildren(xmlDocPtr document, xmlNodePtr parent, std::string& out);

void EmitElement(xmlDocPtr document, xmlNodePtr node, std::string& out) {
  if (IsDroppedWithContent(node->name)) return;
  const AllowedElement* allowed = FindAllowed(node->name);
  if (allowed == nullptr) {
    // The tag goes but its children are still walked: a bold word inside an unlisted center
    // element comes out as the bold word.
    EmitChildren(document, node, out);
    return;
  }
  out += '<';
  out += allowed->name;
  for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    if (!IsAllowedAttribute(*allowed, attribute->name)) continue;
    // Returns a new string with the character references resolved, which xmlFree must release, or
    // null for an attribute without a value; a bare nowrap therefore comes out with an empty
    // value.
    xmlChar* value = xmlNodeListGetString(document, attribute->children, 1);
    const std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    // The test sees the decoded value, as a browser would, so a scheme spelled with character
    // references is recognised. A refused URL costs the element just this attribute: an image with
    // a relative source stays, without its src.
    if (IsUrlAttribute(attribute->name) && !IsAllowedPageUrl(Utf8ToWide(text))) continue;
    out += ' ';
    out += reinterpret_cast<const char*>(attribute->name);
    out += "=\"";
    AppendEscaped<char>(out, text);
    out += '"';
  }
  out += '>';
  if (allowed->isVoid) return;
  EmitChildren(document, node, out);
  out += "</";
  out += allowed->name;
  out += '>';
}

void EmitChildren(xmlDocPtr document, xmlNodePtr parent, std::string& out) {
  for (xmlNodePtr node = parent->children; node != nullptr; node = node->next) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: AppendEscapedUtf8(out, node->content); break;
      case XML_ELEMENT_NODE: EmitElement(document, node, out); break;
      default: break;  // comments, processing instructions, DTD nodes
    }
  }
}

xmlNodePtr FindBody(xmlNodePtr node) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (Is(node->name, "body")) return node;
    if (xmlNodePtr inner = FindBody(node->children)) return inner;
  }
  return nullptr;
}

bool IsSchemeCharacter(char16_t c, bool first) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return letter;
  return letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// The second argument has to be lower-case ASCII already, as just the first is folded. Folding is
// limited to A to Z, so U+017F, the long s, does not match the s of https.
bool EqualsAsciiNoCase(std::u16string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string HtmlEscapeText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  AppendEscaped<char16_t>(out, text);
  return out;
}

bool IsAllowedPageUrl(std::u16string_view url) {
  size_t start = 0;
  while (start < url.size() && url[start] <= u' ') ++start;
  const std::u16string_view rest = url.substr(start);
  // A browser drops tabs and line breaks inside a scheme ("java\tscript:"); such URLs are
  // not wanted at all.
  for (char16_t c : rest)
    if (c < u' ' || c == 0x7F) return false;
  // Measures the scheme: in "HTTPS:" the scan stops at the colon, index 5, and the scheme passes.
  // "page.htm" runs to its end and "a/b:c" stops at the slash, so both are refused as relative. A
  // drive path such as "C:" has the scheme C, which is not accepted.
  size_t colon = 0;
  while (colon < rest.size() && IsSchemeCharacter(rest[colon], colon == 0)) ++colon;
  if (colon == 0 || colon >= rest.size() || rest[colon] != u':') return false;
  const std::u16string_view scheme = rest.substr(0, colon);
  return EqualsAsciiNoCase(scheme, "http") || EqualsAsciiNoCase(scheme, "https") || EqualsAsciiNoCase(scheme, "file");
}

std::u16string SafeUrlAttribute(std::u16string_view url) {
  return IsAllowedPageUrl(url) ? HtmlEscapeText(url) : std::u16string();
}

std::u16string SanitizeHtmlFragment(std::u16string_view html) {
  if (html.empty()) return {};
  // With the wrapper the parser has a body to put the fragment in, even when it is bare text, and
  // FindBody can then pick out the content without the head.
  const std::string wrapped = "<html><body>" + WideToUtf8(html) + "</body></html>";
  xmlDocPtr document =
      htmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, "UTF-8",
                     HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  // Without a tree the fragment still appears, as plain text with its markup visible.
  if (document == nullptr) return HtmlEscapeText(html);
  std::string out;
  if (xmlNodePtr body = FindBody(xmlDocGetRootElement(document))) EmitChildren(document, body, out);
  xmlFreeDoc(document);
  return Utf8ToWide(out);
}

std::string WideToUtf8(std::u16string_view text) { return vnp::Utf16ToUtf8(text); }

std::u16string Utf8ToWide(std::string_view text) { return vnp::Utf8ToUtf16(text); }

bool IsWellFormedUtf8(std::string_view bytes) {
  // MultiByteToWideChar returns 0 for a length of 0 just as it does for ill-formed input under
  // MB_ERR_INVALID_CHARS, so empty input is answered here. With no output buffer the call below
  // just counts the UTF-16 units.
  if (bytes.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             0) > 0;
}
