// The text a reader sees of HTML, read by libxml2's HTML parser through SAX callbacks: no tree
// is built, nothing is fetched from the network, the document's own charset hint is ignored
// (the text arrives as UTF-16 and goes in as UTF-8), and every entity HTML knows is decoded by
// the parser.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/mapi/rtf/rtf_text.h"
#include "platform/win32/kernel/codepages.h"

namespace vnp::mapi {
namespace {

// Given before the document so that text outside any element is body text: the parser then
// implies no paragraph around it, and the document's own <html> and <body> merge into these.
constexpr std::string_view kBodyPrefix = "<html><body>";
constexpr int kParseOptions =
    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | HTML_PARSE_RECOVER;

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void IgnoreMessage(void*, const char*, ...) {}

bool IsHtmlSpace(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n' || ch == u'\f'; }

bool Is(const xmlChar* name, const char* expected) { return std::strcmp(reinterpret_cast<const char*>(name), expected) == 0; }

// Elements whose content is no body text.
bool IsHidden(const xmlChar* name) { return Is(name, "head") || Is(name, "script") || Is(name, "style") || Is(name, "title"); }

// Elements that start and end on a line of their own.
bool IsBlock(const xmlChar* name) {
  static constexpr const char* kBlocks[] = {"p", "div", "tr", "li", "table", "hr", "pre", "blockquote"};
  for (const char* block : kBlocks)
    if (Is(name, block)) return true;
  return name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == '\0';
}

class TextCollector {
 public:
  explicit TextCollector(size_t sizeHint) { out_.reserve(sizeHint); }

  static void OnStart(void* self, const xmlChar* name, const xmlChar**) { static_cast<TextCollector*>(self)->Element(name, false); }
  static void OnEnd(void* self, const xmlChar* name) { static_cast<TextCollector*>(self)->Element(name, true); }
  static void OnText(void* self, const xmlChar* text, int length) {
    static_cast<TextCollector*>(self)->Text(text, static_cast<size_t>(length));
  }

  std::u16string Take() { return std::move(out_); }

 private:
  void Element(const xmlChar* name, bool closing) {
    if (!name) return;
    if (IsHidden(name)) {
      hidden_ += closing ? (hidden_ > 0 ? -1 : 0) : 1;
      return;
    }
    if (Is(name, "pre")) pre_ += closing ? (pre_ > 0 ? -1 : 0) : 1;
    if (Is(name, "br")) {
      if (!closing) LineBreak(true);
    } else if (IsBlock(name)) {
      LineBreak(false);
    } else if ((Is(name, "td") || Is(name, "th")) && !closing && !AtLineStart() && hidden_ == 0) {
      out_.push_back(u'\t');
      pendingSpace_ = false;
    }
  }

  // The parser hands over valid UTF-8.
  void Text(const xmlChar* text, size_t length) {
    if (hidden_ > 0) return;
    for (size_t i = 0; i < length;) {
      const unsigned char lead = text[i];
      char32_t code = lead;
      size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
      if (extra > 0) code = lead & (0x3F >> extra);
      if (i + extra >= length) extra = length - i - 1;
      for (size_t k = 1; k <= extra; ++k) code = (code << 6) | (text[i + k] & 0x3F);
      i += extra + 1;
      if (code >= 0x10000) {
        Char(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
        Char(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
      } else {
        Char(static_cast<char16_t>(code));
      }
    }
  }

  void Char(char16_t ch) {
    if (IsHtmlSpace(ch) && pre_ == 0) {
      pendingSpace_ = true;
      return;
    }
    if (pendingSpace_ && !out_.empty() && !AtLineStart()) out_.push_back(u' ');
    pendingSpace_ = false;
    out_.push_back(ch);
  }

  bool AtLineStart() const { return out_.empty() || out_.back() == u'\n' || out_.back() == u'\t'; }

  void LineBreak(bool always) {
    if (hidden_ > 0) return;
    pendingSpace_ = false;
    if (always || !AtLineStart()) out_.append(u"\r\n");
  }

  int hidden_ = 0;
  int pre_ = 0;
  bool pendingSpace_ = false;
  std::u16string out_;
};

}  // namespace

std::u16string PlainTextFromHtml(std::u16string_view html) {
  if (html.empty()) return {};
  InitialiseOnce();
  // The prefix and the text as UTF-8 in one buffer of the exact length: no copy of the text
  // in either form on the way, no regrowth.
  if (html.size() > static_cast<size_t>(INT_MAX)) return {};
  const LPCWSTR wide = reinterpret_cast<LPCWSTR>(html.data());
  const int units = static_cast<int>(html.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
  if (length <= 0 || static_cast<size_t>(length) > INT_MAX - kBodyPrefix.size()) return {};
  std::string utf8(kBodyPrefix.size() + static_cast<size_t>(length), '\0');
  std::copy(kBodyPrefix.begin(), kBodyPrefix.end(), utf8.begin());
  if (WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8.data() + kBodyPrefix.size(), length, nullptr, nullptr) != length)
    return {};
  htmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = &TextCollector::OnStart;
  sax.endElement = &TextCollector::OnEnd;
  sax.characters = &TextCollector::OnText;
  sax.ignorableWhitespace = &TextCollector::OnText;
  sax.cdataBlock = &TextCollector::OnText;
  TextCollector collector(html.size());
  htmlParserCtxtPtr context = htmlCreatePushParserCtxt(&sax, &collector, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!context) return {};
  htmlCtxtUseOptions(context, kParseOptions);
  // The options clear the message handlers; messages about broken markup are not wanted either.
  context->sax->warning = &IgnoreMessage;
  context->sax->error = &IgnoreMessage;
  context->sax->fatalError = &IgnoreMessage;
  htmlParseChunk(context, utf8.data(), static_cast<int>(utf8.size()), 1);
  htmlFreeParserCtxt(context);
  return collector.Take();
}

}  // namespace vnp::mapi
