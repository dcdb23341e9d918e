// HTML reduced to the text a reader sees: blocks, breaks and cells, hidden elements, entities,
// markup a hand-written scanner gets wrong, and a document's charset hint that must not
// change how the text is read.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/mapi/rtf/rtf_text.h"

namespace {

using vnp::mapi::PlainTextFromHtml;

TEST(HtmlText, ReadersSeeTheTextOfTheMarkup) {
  struct Case {
    const char16_t* html;
    const char16_t* text;
  } cases[] = {
      {u"", u""},
      {u"plain   words\r\n here", u"plain words here"},
      {u"<p>a &amp; b</p><p>c</p>", u"a & b\r\nc\r\n"},
      {u"one<br>two<br/>three", u"one\r\ntwo\r\nthree"},
      {u"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", u"a\tb\r\nc\r\n"},
      {u"<h2>Title</h2>body", u"Title\r\nbody"},
      {u"<pre>  keep\n  these</pre>", u"  keep\n  these\r\n"},
      {u"<html><head><title>T</title><style>p { color: red }</style></head><body>shown</body></html>", u"shown"},
      {u"before<script>if (a < b) document.write('</p>x');</script>after", u"beforeafter"},
      {u"x<!-- a > b -->y", u"xy"},
      // Every entity HTML defines, numeric ones beyond the basic plane as surrogate pairs.
      {u"caf&eacute; &euro;5 &#x1F600; &#233;", u"caf\u00e9 \u20ac5 \U0001F600 \u00e9"},
      // A '>' inside a quoted attribute does not end the tag.
      {u"<a title=\"a>b\" href=\"x\">link</a>", u"link"},
      {u"<img alt='>' src=\"i.png\">after", u"after"},
      // The document's charset hint does not re-read text that arrived as Unicode.
      {u"<meta charset=\"iso-8859-1\"><p>Br\u00e4unerhof \u2014 \u65e5\u672c</p>", u"Br\u00e4unerhof \u2014 \u65e5\u672c\r\n"},
      // Unclosed markup ends the text, it does not lose it.
      {u"<div><b>bold <i>both", u"bold both\r\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(PlainTextFromHtml(c.html), std::u16string(c.text));
  }
}

// Deep nesting and long runs of markup are read without recursion or quadratic scans.
TEST(HtmlText, DeepNestingAndRunsOfAmpersandsAreRead) {
  std::u16string html;
  for (int i = 0; i < 20000; ++i) html += u"<div><span>";
  html += u"deep";
  std::u16string ampersands(100000, u'&');
  html += ampersands;
  const std::u16string text = PlainTextFromHtml(html);
  ASSERT_GE(text.size(), 4u + ampersands.size());
  EXPECT_EQ(text.substr(text.find(u"deep"), 4 + ampersands.size()), u"deep" + ampersands);
}

}  // namespace
