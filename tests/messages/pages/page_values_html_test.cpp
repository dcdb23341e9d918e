// The safe forms of server values in pages, template decoding and placeholder filling.
#include <gtest/gtest.h>

#include <string>

#include "messages/pages/page_values_html.h"
#include "messages/pages/page_values_templates.h"
#include "tests/messages/pages/page_parse.h"

namespace {

using vntest::U8;
// Inputs are written as UTF-8 and widened here, and results come back through U8, so expectations
// compare as plain bytes and a failure prints readable text.
std::u16string W(const std::string& utf8) { return Utf8ToWide(utf8); }

TEST(PageHtmlTest, EscapingCoversTextAndBothAttributeQuotes) {
  // The pair C3 9C is U-umlaut, which passes through as it is; the single quote becomes a numeric
  // entity, so the result also fits an attribute in single quotes.
  EXPECT_EQ("a &amp; b &lt;i&gt; &quot;q&quot; &#39;s&#39; \xC3\x9C", U8(HtmlEscapeText(W("a & b <i> \"q\" 's' \xC3\x9C"))));
}

TEST(PageHtmlTest, OnlyHttpHttpsAndFileUrlsAreKept) {
  struct Case {
    const char16_t* url;
    bool allowed;
  } cases[] = {
      {u"https://h/vncgi/vn.py/Get/Document-1", true},
      {u"HTTP://h/x", true},
      {u"file:///C|/Data/x.gif", true},
      {u"  https://h/", true},
      {u"javascript:alert(1)", false},
      {u"JaVaScRiPt:alert(1)", false},
      {u" javascript:alert(1)", false},
      {u"java\tscript:alert(1)", false},
      {u"https://h/\nx", false},
      {u"data:text/html,<script>", false},
      {u"vbscript:x", false},
      {u"outlook://Store/Folder", false},
      {u"relative/path", false},
      {u"//h/x", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.allowed, IsAllowedPageUrl(c.url)) << U8(c.url);
    // An empty result is how SafeUrlAttribute reports a refused address, so both functions must
    // agree on each row.
    EXPECT_EQ(c.allowed, !SafeUrlAttribute(c.url).empty()) << U8(c.url);
  }
  EXPECT_EQ("https://h/?a=1&amp;b=&quot;2&quot;", U8(SafeUrlAttribute(u"https://h/?a=1&b=\"2\"")));
}

TEST(PageHtmlTest, SanitiserKeepsAllowedMarkupOnly) {
  // Elements leave in two ways: script, style, iframe, object and svg take their content with
  // them, while an unknown one such as blink loses its tags and keeps its text. A refused
  // attribute goes alone, so a link with a script address stays as a bare <a>.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"<b>Bold</b> and <i>it</i>", "<b>Bold</b> and <i>it</i>"},
      {"<script>alert(1)</script>after", "after"},
      {"<p onclick=\"x()\" title=\"t\">p</p>", "<p title=\"t\">p</p>"},
      {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"https://h/a?b=1&amp;c=2\">x</a>", "<a href=\"https://h/a?b=1&amp;c=2\">x</a>"},
      {"<img src=x onerror=alert(1)>", "<img>"},
      {"<div style=\"background:url(javascript:x)\">d</div>", "<div>d</div>"},
      {"<iframe src=\"https://evil\"></iframe><object>o</object>t", "t"},
      {"<style>body{}</style><blink>kept text</blink>", "kept text"},
      {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
      {"<!-- comment --><svg><script>x</script></svg>z", "z"},
      {"</body></html><script>late()</script>", ""},
      {"<table border=\"1\"><tr><td colspan=\"2\">c</td></tr></table>",
       "<table border=\"1\"><tr><td colspan=\"2\">c</td></tr></table>"},
      {"\xE2\x82\xAC {brace} \\", "\xE2\x82\xAC {brace} \\"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, U8(SanitizeHtmlFragment(W(c.in)))) << c.in;
}

TEST(PageTemplateTest, TemplatesAreReadAsUtf8OrUtf16WithAMark) {
  // The length 6 is needed because the text holds zero bytes: without it the string would end
  // after FF FE DC. The units are the mark, U+00DC and x.
  const std::string utf16("\xFF\xFE\xDC\x00x\x00", 6);
  EXPECT_EQ("\xC3\x9Cx", U8(DecodeTemplateBytes(utf16)));
  EXPECT_EQ("\xC3\x9Cx", U8(DecodeTemplateBytes("\xEF\xBB\xBF\xC3\x9Cx")));
  EXPECT_EQ("\xC3\x9Cx", U8(DecodeTemplateBytes("\xC3\x9Cx")));
  // Not UTF-8: the ANSI code page (1252), where 0xDC is U-umlaut too.
  EXPECT_EQ("\xC3\x9Cx", U8(DecodeTemplateBytes("\xDCx")));
  EXPECT_EQ("", U8(DecodeTemplateBytes("")));
}

TEST(PageTemplateTest, PlaceholdersAreFilledInOnePass) {
  const PageValues values = {{u"__A__", u"[__B__]"}, {u"__B__", u"b"}, {u"__AB__", u"never"}};
  // Text that was filled in is not searched again, so the __B__ that came from __A__ stays. In
  // "__A___" the first five characters match and one underscore is left over; the unknown __C__ is
  // kept as written.
  EXPECT_EQ("x [__B__] b [__B__]_ __C__ ___", U8(FillPlaceholders(u"x __A__ __B__ __A___ __C__ ___", values)));
  EXPECT_EQ("", U8(FillPlaceholders(u"", values)));
  EXPECT_EQ("__", U8(FillPlaceholders(u"__", values)));
}

}  // namespace
