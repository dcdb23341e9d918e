/*
 * Builds the address of a server item from the server's base URL and two handles. MakeMessageUrl
 * normalizes the base through ServerSiteRoot, puts the script path back and adds both handles as
 * EncodePathSegment escapes them. The functions work on their arguments alone and share no state.
 */
#include "messages/message_urls.h"

namespace {

constexpr std::u16string_view kUrlScriptPath = u"vncgi/vn.py/";

bool IsUnreserved(char32_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'_' || c == u'~';
}

void AppendEscapedByte(std::u16string& out, unsigned byte) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out += u'%';
  out += kHex[(byte >> 4) & 0xF];
  out += kHex[byte & 0xF];
}

}  // namespace

std::u16string ServerSiteRoot(std::u16string_view baseUrl) {
  if (baseUrl.empty()) return std::u16string();
  std::u16string root(baseUrl);
  if (root.size() >= kUrlScriptPath.size() &&
      root.compare(root.size() - kUrlScriptPath.size(), kUrlScriptPath.size(), kUrlScriptPath) == 0)
    root.resize(root.size() - kUrlScriptPath.size());
  // A URL that was only the script path is empty by now, so the size is tested before back().
  if (root.empty() || root.back() != u'/') root += u'/';
  return root;
}

std::u16string EncodePathSegment(std::u16string_view segment) {
  std::u16string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    char32_t c = segment[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < segment.size() && segment[i + 1] >= 0xDC00 && segment[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as
      // %F0%9F%98%80.
      c = 0x10000 + ((c - 0xD800) << 10) + (segment[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (IsUnreserved(c)) {
      out += static_cast<char16_t>(c);
    } else if (c < 0x80) {
      AppendEscapedByte(out, c);
    } else if (c < 0x800) {
      // U+00E9 gives 0xC3 and 0xA9, so %C3%A9.
      AppendEscapedByte(out, 0xC0 | (c >> 6));
      AppendEscapedByte(out, 0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      AppendEscapedByte(out, 0xE0 | (c >> 12));
      AppendEscapedByte(out, 0x80 | ((c >> 6) & 0x3F));
      AppendEscapedByte(out, 0x80 | (c & 0x3F));
    } else {
      AppendEscapedByte(out, 0xF0 | (c >> 18));
      AppendEscapedByte(out, 0x80 | ((c >> 12) & 0x3F));
      AppendEscapedByte(out, 0x80 | ((c >> 6) & 0x3F));
      AppendEscapedByte(out, 0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string MakeMessageUrl(std::u16string_view baseUrl, std::u16string_view folderHandle,
                              std::u16string_view itemHandle) {
  std::u16string url = ServerSiteRoot(baseUrl);
  url += kUrlScriptPath;
  url += EncodePathSegment(folderHandle);
  // Brackets inside a handle come out as %5B and %5D, so these two stay the only literal ones
  // after the script path.
  url += u'[';
  url += EncodePathSegment(itemHandle);
  url += u']';
  return url;
}
