// The upload's rewriting of a body's images, object marks and underlined URLs. One walk over
// the HTML, copying unchanged runs whole; an img tag ends at its first '>' outside quotes, as
// a browser reads it, and a search for an end that is not there is not made again, so that
// many starts without an end keep the walk linear.
#include "upload/upload_image_markup.h"

#include <cstdio>

#include "inbound/inline_images.h"

namespace {

constexpr std::string_view kUploadImgStart = "<img";
constexpr std::string_view kUnderlineStart = "<U>";
constexpr std::string_view kUnderlineEnd = "</U>";
// The schemes an underlined text becomes a link for, tried in this order.
constexpr std::string_view kLinkSchemes[] = {"http://", "https://", "ftp://", "mailto:"};
// The walk looks for marks only where more than this many bytes remain.
constexpr size_t kUploadScanTail = 21;
constexpr std::string_view kAltWhenEmpty = "...";
// "&lt;&lt;" alt "&gt;&gt;" and the numbered source comment.
constexpr std::string_view kPlaceholderOpen = "&lt;&lt;";
constexpr std::string_view kPlaceholderClose = "&gt;&gt;";
constexpr const char* kPlaceholderSource = "<!--VNIMGSRC%03d-->";
constexpr size_t kMarkupNumberRoom = 32;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCaseAt(std::string_view text, size_t at, std::string_view prefix) {
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[at + i]) != LowerAscii(prefix[i])) return false;
  return true;
}

// The next occurrence of a text at or after a position, remembered for later asks.
class MarkupFinder {
 public:
  MarkupFinder(std::string_view text, std::string_view what) : text_(text), what_(what) {}
  size_t From(size_t from) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = text_.find(what_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view what_;
  size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

// An img tag at the position: its attribute text (leading blanks skipped) and the position
// behind its '>', the first one outside quotes, as a browser reads the tag. A quote left
// open runs to the end of the text: then no tag ends, there or later (`open` is cleared).
bool UploadImgTagAt(std::string_view html, size_t at, bool& open, std::string_view* attributes, size_t* end) {
  if (!open || !StartsNoCaseAt(html, at, kUploadImgStart)) return false;
  size_t content = at + kUploadImgStart.size();
  while (content < html.size() && static_cast<unsigned char>(html[content]) <= 0x20 && html[content] != 0) ++content;
  char quote = 0;
  for (size_t p = content; p < html.size(); ++p) {
    const char c = html[p];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      *attributes = html.substr(content, p - content);
      *end = p + 1;
      return true;
    }
  }
  open = false;
  return false;
}

// Whether the attribute text can be kept in a marker comment: "--" could end it early.
bool FitsInComment(std::string_view attributes) { return attributes.find("--") == std::string_view::npos; }

std::string NarrowInCodePage(const std::u16string& text, UINT codePage) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// A URL fit for href: one of the link schemes, no blank, control character, quote or markup.
bool IsPlainUrl(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == 0x7F)
      return false;
  return !url.empty();
}

std::string FormattedNumber(const char* format, long number) {
  char text[kMarkupNumberRoom];
  const int length = std::snprintf(text, sizeof text, format, number);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

void AppendImageReference(std::string& out, const ImgAttributes& tag, ULONG index, const std::string& uploadName,
                 const std::string& alt) {
  const std::string number = std::to_string(index);
  const std::string source = EscapeHtmlAttribute(uploadName);
  if (tag.width != -1 && tag.height != -1 && !tag.id.empty()) {
    out += "<IMG BODER=\"" + std::to_string(tag.border) + "\" WIDTH=\"" + std::to_string(tag.width) + "\" HEIGHT=\"" +
           std::to_string(tag.height) + "\" ID=\"" + EscapeHtmlAttribute(tag.id) + "\" NAME=\"VNAttach_" + number +
           "\" SRC=\"?attachment=" + source + "\" ALT=\"" + alt + "\">";
  } else {
    out += "<IMG NAME=\"VNAttach_" + number + "\" SRC=\"?attachment=" + source + "\" ALT=\"" + alt + "\">";
  }
}

// The object mark's number: a '(' right behind the mark, an optional '-', digits and ')'.
// false when the mark has no such number (it is then only dropped).
bool ObjectMarkNumber(std::string_view html, size_t at, long long* number, size_t* end) {
  if (at >= html.size() || html[at] != '(') return false;
  size_t p = at + 1;
  const bool negative = p < html.size() && html[p] == '-';
  if (negative) ++p;
  const size_t digits = p;
  long long value = 0;
  while (p < html.size() && html[p] >= '0' && html[p] <= '9') {
    if (value < (1LL << 40)) value = value * 10 + (html[p] - '0');
    ++p;
  }
  if (p == digits || p >= html.size() || html[p] != ')') return false;
  *number = negative ? -value : value;
  *end = p + 1;
  return true;
}

}  // namespace

namespace {

// & only when asked: markup keeps its entities.
std::string EscapedHtml(std::string_view text, bool ampersand) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += ampersand ? "&amp;" : "&"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeHtmlText(std::string_view text) { return EscapedHtml(text, true); }

std::string EscapeHtmlAttribute(std::string_view markup) { return EscapedHtml(markup, false); }

size_t FindUnderlineEnd(std::string_view text, size_t from, size_t limit) {
  if (limit > text.size()) limit = text.size();
  if (from >= limit) return std::string_view::npos;
  const size_t found = text.substr(0, limit).find(kUnderlineEnd, from);
  return found;
}

HRESULT MarkCidImagesForUpload(std::string_view html, std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  bool tagsOpen = true;
  size_t written = 0;
  int replaced = 0;
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    std::string_view attributes;
    size_t end = 0;
    if (!UploadImgTagAt(html, at, tagsOpen, &attributes, &end)) continue;
    ImgAttributes tag;
    if (!ParseImgAttributes(attributes, &tag) || tag.contentId.empty() || !FitsInComment(attributes)) {
      at = end - 1;
      continue;
    }
    if (replaced == 0) out->reserve(html.size());
    out->append(html.substr(written, at - written));
    out->append(kSavedImgTagStart).append(attributes).append(kSavedImgTagEnd);
    out->append(kPlaceholderOpen)
        .append(tag.alt.empty() ? std::string(kAltWhenEmpty) : EscapeHtmlAttribute(tag.alt))
        .append(kPlaceholderClose)
        .append(FormattedNumber(kPlaceholderSource, ++replaced));
    written = end;
    at = end - 1;
  }
  if (replaced == 0) return S_FALSE;
  out->append(html.substr(written));
  return S_OK;
}

HRESULT RewriteImagesForUpload(std::string_view html, const ImageRewriteMode& mode, UploadImageAttachments& attachments,
                               std::string* out, std::vector<ContentIdProp>* cids) {
  if (!out || !cids) return E_POINTER;
  out->clear();
  out->reserve(html.size() + html.size() / 8);
  const bool links = mode.converted && !mode.extracted;
  const size_t limit = html.size() > kUploadScanTail ? html.size() - kUploadScanTail : 0;
  bool tagsOpen = true;
  MarkupFinder underlineEnd(html, kUnderlineEnd);
  size_t written = 0;
  size_t at = 0;
  while (at < limit) {
    const char c = html[at];
    if (c != '<' && c != '_') {
      ++at;
      continue;
    }
    // a. An underlined URL of converted HTML becomes a link; the text before the URL stays.
    if (links && html.compare(at, kUnderlineStart.size(), kUnderlineStart) == 0) {
      const size_t close = underlineEnd.From(at + kUnderlineStart.size());
      if (close != std::string_view::npos) {
        const std::string_view inner = html.substr(at + kUnderlineStart.size(), close - at - kUnderlineStart.size());
        size_t scheme = std::string_view::npos;
        for (std::string_view candidate : kLinkSchemes)
          if ((scheme = inner.find(candidate)) != std::string_view::npos) break;
        if (scheme != std::string_view::npos) {
          std::string_view url = inner.substr(scheme);
          while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
          if (IsPlainUrl(url)) {
            out->append(html.substr(written, at - written));
            out->append(inner.substr(0, scheme));
            out->append("<a href=\"").append(url).append("\">").append(url).append("</a>");
            written = at = close + kUnderlineEnd.size();
            continue;
          }
        }
      }
    }
    // b. An object mark becomes the picture of its OLE attachment.
    if (mode.hasObjectMarks && c == '_' && html.compare(at + 1, kObjectMark.size(), kObjectMark) == 0) {
      out->append(html.substr(written, at - written));
      const size_t behind = at + 1 + kObjectMark.size();
      long long number = 0;
      size_t end = 0;
      if (!ObjectMarkNumber(html, behind, &number, &end)) {
        written = at = behind;
        continue;
      }
      if (number < 0 || static_cast<unsigned long long>(number) >= attachments.Count()) return E_UNEXPECTED;
      const ULONG index = static_cast<ULONG>(number);
      std::string uploadName;
      std::u16string name;
      const HRESULT uploaded = attachments.UploadObjectPicture(index, &uploadName, &name);
      if (FAILED(uploaded)) return uploaded;
      out->append("<P>\r\n<IMG NAME=VNAttach_" + std::to_string(index) + " SRC=\"?attachment=" +
                  EscapeHtmlAttribute(uploadName) + "\" ALT=\"" + EscapeHtmlText(NarrowInCodePage(name, mode.codePage)) +
                  "\">\r\n</P>\r\n");
      written = at = end;
      continue;
    }
    // c. A cid image of extracted HTML becomes a reference to its attachment.
    std::string_view attributes;
    size_t end = 0;
    if (mode.extracted && c == '<' && UploadImgTagAt(html, at, tagsOpen, &attributes, &end)) {
      ImgAttributes tag;
      tag.border = 0;
      if (ParseImgAttributes(attributes, &tag) && !tag.contentId.empty() && FitsInComment(attributes)) {
        ULONG index = 0;
        std::string uploadName;
        std::u16string name;
        if (SUCCEEDED(attachments.FindForImage(tag.contentId, &index, &uploadName, &name))) {
          const std::string attachName = NarrowInCodePage(name, mode.codePage);
          out->append(html.substr(written, at - written));
          out->append(kSavedImgTagStart).append(attributes).append(kSavedImgTagEnd);
          AppendImageReference(*out, tag, index, uploadName,
                      tag.alt.empty() ? EscapeHtmlText(attachName) : EscapeHtmlAttribute(tag.alt));
          cids->push_back({index, tag.contentId, uploadName, attachName, tag.alt});
          written = end;
        }
      }
      at = end;
      continue;
    }
    ++at;
  }
  out->append(html.substr(written));
  return S_OK;
}
