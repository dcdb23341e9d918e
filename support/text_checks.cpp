/*
 * Answers yes-or-no questions about content types and text by plain comparison, with null giving
 * 0.
 */
#include "support/text_checks.h"

#include <string_view>

namespace {

constexpr std::u16string_view kHtmlContentType = u"text/html";
constexpr std::u16string_view kUtf8Upper = u"UTF-8";
constexpr std::u16string_view kUtf8Lower = u"utf-8";
constexpr unsigned kFirstBeyondLatin1 = 256;

WCHAR AsciiLower(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; }

}  // namespace

int IsHtmlContentType(const WCHAR* text) {
  if (!text) return 0;
  for (size_t i = 0; i < kHtmlContentType.size(); ++i) {
    // Only the beginning counts, so "Text/HTML; charset=utf-8" passes; the zero test ends a
    // shorter text.
    if (text[i] == 0 || AsciiLower(text[i]) != kHtmlContentType[i]) return 0;
  }
  return 1;
}

int IsUtf8Charset(const WCHAR* text) {
  if (!text) return 0;
  const std::u16string_view view(text);
  return view.find(kUtf8Upper) != view.npos || view.find(kUtf8Lower) != view.npos ? 1 : 0;
}

int HasNonLatin1Chars(const WCHAR* text) {
  if (!text) return 0;
  for (const WCHAR* c = text; *c; ++c) {
    // Code 255 still passes, 256 is the first to answer 1.
    if (*c >= kFirstBeyondLatin1) return 1;
  }
  return 0;
}
