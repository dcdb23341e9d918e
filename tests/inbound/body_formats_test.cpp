// Bodies encoded as RTF: the plain-text and HTML forms byte for byte, their framing, the
// header scanners, and the HTML coming back out of what was written.
#include <gtest/gtest.h>

#include <string>

#include "inbound/body_converters.h"
#include "inbound/body_formats.h"
#include "platform/win32/kernel/codepages.h"

namespace {

std::string Encoded(std::u16string_view text, bool textMode) {
  AStringRtf rtf;
  EXPECT_EQ(S_OK, rtf.EncodeToRtf(text, textMode));
  return rtf.Text();
}

// Rows marked "mended" differ from the encoder this one replaces: tags are recognised up to
// the text's end, groups left open are closed, runs carry \uc0 so that readers eat nothing
// after a \uN, and misread UTF-8 punctuation becomes the character it meant.
TEST(RtfBodyEncodingTest, TextAndHtmlFormsByteForByte) {
  struct Row {
    const char16_t* text;
    bool textMode;
    const char* encoded;
  } rows[] = {
      {u"Hello", true, "Hello"},
      {u"a\r\nb\tc", true, "a\\par b\\tab c"},
      {u"x {y}", true, "x \\{y\\}"},
      {u"back\\slash", true, "back\\\\slash"},
      {u"caf\u00E9 au lait", true, "caf{\\uc0\\u233} au lait"},           // mended: \uc0
      {u"ab  \u00E9", true, "ab {\\uc0\\u233}"},                           // one blank before the run
      {u"\u20AC\uFFFD", true, "{\\uc0\\u8364\\u-3}"},                      // signed 16-bit \uN
      {u"a \r\nb", true, "a\\par b"},                                          // blanks before a break go
      {u"<html><body>Hi</body></html>", false,
       "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}Hi{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}"},
      {u"<b>Hi</b>", false, "{\\*\\htmltag0 <b>}Hi{\\*\\htmltag0 </b>}"},  // mended: every tag is markup
      {u"<!DOCTYPE html>", false, "{\\*\\htmltag18 <!DOCTYPE html>}"},         // mended: '>' at the end closes
      {u"<!doctype html><html>", false, "{\\*\\htmltag18 <!doctype html>}{\\*\\htmltag19 <html>}"},
      {u"<html><body><pre>x</pre>", false,
       "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}{\\*\\htmltag121 <pre>}x{\\*\\htmltag0 </pre>}"},
      {u"<html><body><p>x</p>", false,                                            // mended: "</p>" at the end
       "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}{\\*\\htmltag121 <p>}x{\\*\\htmltag122 </p>}"},
      {u"<html><body><p class=\"a\"", false,                                      // mended: open groups closed
       "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}{\\*\\htmltag121 <p class=\"a\"}"},
      {u"a\r\nb", false, "a{\\*\\htmltag0 \\par }b"},  // mended: the line end stays
      {u"<!--a\r\nb-->", false, "{\\*\\htmltag241 <!--a\\par b-->}"},
      {u"<html><head><title>T</title><style>p {}</style></head>", false,
       "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag241 <title>}T{\\*\\htmltag249 </title>}"
       "{\\*\\htmltag241 <style>}{\\*\\htmltag241 p \\{\\}}{\\*\\htmltag249 </style>}{\\*\\htmltag41 </head>}"},
      {u"<html><body><font a><font b>x</font></font>", false,                     // nested fonts alternate
       "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}{\\*\\htmltag123 <font a>}{\\*\\htmltag0 <font b>}x"
       "{\\*\\htmltag123 </font>}{\\*\\htmltag0 </font>}"},
      {u"<meta charset=x><link rel=y>", false, "{\\*\\htmltag161 <meta charset=x>}{\\*\\htmltag161 <link rel=y>}"},
      // UTF-8 punctuation read as Windows-1252: the character meant (mended: not a plain quote).
      {u"{\u00E2\u20AC\u0153q\u00E2\u20AC\u009D \u00C2\u00A0x", false,
       "\\{{\\uc0\\u8220}q{\\uc0\\u8221} {\\uc0\\u160}x"},
      {u"{\u00E2\u20AC\u02DCa\u00E2\u20AC\u2122 b\u00E2\u20AC\u00A6", false,
       "\\{{\\uc0\\u8216}a{\\uc0\\u8217} b{\\uc0\\u8230}"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.encoded, Encoded(row.text, row.textMode)) << (row.textMode ? "text" : "html");
}

TEST(RtfBodyEncodingTest, EightBitHtmlIsDecodedByItsCharset) {
  // Mended: UTF-8 bytes C3 A9 are one character, not two.
  struct Row {
    const char* bytes;
    UINT codePage;
    const char* encoded;
  } rows[] = {
      {"caf\xC3\xA9", CP_UTF8, "caf{\\uc0\\u233}"},
      {"caf\xE9", 1252, "caf{\\uc0\\u233}"},
      {"{x}", CP_UTF8, "\\{x\\}"},
  };
  for (const Row& row : rows) {
    AStringRtf rtf;
    ASSERT_EQ(S_OK, rtf.EncodeAnsiText(row.bytes, row.codePage));
    EXPECT_EQ(row.encoded, rtf.Text()) << row.bytes;
  }
}

TEST(RtfBodyEncodingTest, HtmlDocumentFrame) {
  struct Row {
    const char* text;
    const char* framed;
  } rows[] = {
      {"<b>Hi</b>", "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}<b>Hi</b>{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}"},
      {"", "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}"},
      {"{\\*\\htmltag50 <BODY>}x", "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}x{\\*\\htmltag27 </HTML>}"},
      {"< body>x", "{\\*\\htmltag19 <HTML>}< body>x{\\*\\htmltag27 </HTML>}"},
      {"<Html><p>", "<Html><p>"},
  };
  for (const Row& row : rows) {
    AStringRtf rtf;
    rtf.Text() = row.text;
    rtf.EnsureHtmlDocument();
    EXPECT_EQ(row.framed, rtf.Text());
  }
}

TEST(RtfBodyEncodingTest, TargetTags) {
  AStringRtf toText;
  EXPECT_EQ(S_FALSE, toText.BuildFromText(u"x", u"text/plain", PR_BODY_W, nullptr));
  EXPECT_EQ(nullptr, toText.CompressedStream());
  AStringRtf subject;
  EXPECT_EQ(E_INVALIDARG, subject.BuildFromText(u"x", u"text/plain", PR_SUBJECT_W, nullptr));
  AStringRtf html;
  ASSERT_EQ(S_OK, html.BuildFromText(u"x", u"TEXT/HTML; charset=utf-8", PR_BODY_A, nullptr));
  EXPECT_EQ(ULONG(PR_RTF_COMPRESSED), html.TargetTag());
  EXPECT_GT(html.CompressedSize(), 16u);
}

// Every encoded document de-encapsulates to its HTML (line ends as CR LF); a tag-less text
// gets its frame.
TEST(RtfBodyEncodingTest, EncapsulatedHtmlComesBack) {
  struct Row {
    const char16_t* html;
    const char16_t* back;
  } rows[] = {
      {u"<html><body><p>caf\u00E9 {x} \\ y</p></body></html>", nullptr},
      {u"<!DOCTYPE html>\r\n<html><head><style>p { color: red; }</style></head>\r\n<body>a\r\nb\tc</body></html>",
       nullptr},
      {u"<b>\u4E2D\u6587 &amp; \U0001F600</b>", u"<HTML><BODY><b>\u4E2D\u6587 &amp; \U0001F600</b></BODY></HTML>"},
      {u"<html><body><!-- saved \r\n {tag} --><img src=\"cid:a\"\r\n width=5></body></html>", nullptr},
      {u"<html><body><pre>\r\n  two  blanks\r\n</pre><p>last</p>", nullptr},
  };
  for (const Row& row : rows) {
    const std::string rtf = EncapsulateHtmlInRtf(row.html);
    std::u16string html;
    ASSERT_EQ(S_OK, ExtractHtmlFromRtf(rtf, &html)) << rtf;
    EXPECT_EQ(row.back ? row.back : row.html, html) << rtf;
  }
}

TEST(RtfHeaderScanTest, FromHtmlAndCodePage) {
  struct Row {
    const char* rtf;
    int fromHtml;
    size_t offset;
    UINT codePage;
  } rows[] = {
      {"{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}", 1, 22, 1252},
      {"{\\fromhtml1 \r\n<HTML><BODY>x</BODY></HTML>}", 1, 0, 0},  // mended: no nested group needed
      {"{\\rtf1\\ansi{\\fonttbl}\\fromhtml1 x}", 0, 0, 0},
      {"{\\rtf1\\ansi\\deff0 x}", 0, 0, 0},
      {"\\rtf1\\fromhtml1", 0, 0, 0},
      {"{\\rtf1\\ansicpg1251{\\fonttbl}", 0, 0, 1251},  // mended: a '{' ends the number too
      {"{\\rtf1\\ansicpg99999999\\fromhtml1", 1, 21, 0},
      {"{\\rtf1\\fromhtml10 x}", 0, 0, 0},
      {"{", 0, 0, 0},
  };
  for (const Row& row : rows) {
    const std::string_view rtf(row.rtf);
    size_t offset = 0;
    EXPECT_EQ(row.fromHtml, FindFromHtmlGroup(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size(), &offset))
        << row.rtf;
    if (row.fromHtml) {
      EXPECT_EQ(row.offset, offset) << row.rtf;
    }
    EXPECT_EQ(row.codePage, GetRtfCodePage(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size())) << row.rtf;
  }
  std::u16string html;
  EXPECT_EQ(S_FALSE, ExtractHtmlFromRtf("{\\rtf1\\ansi x}", &html));
}

TEST(HtmlToPlainTextTest, TaglessTextStaysAndTagsGo) {
  std::u16string text;
  ASSERT_EQ(S_OK, ConvertHtmlToPlainText(u"no tags & <", &text, false));
  EXPECT_EQ(u"no tags &", text);
  ASSERT_EQ(S_OK, ConvertHtmlToPlainText(u"no tags & more", &text, true));
  EXPECT_EQ(u"no tags & more", text);
  ASSERT_EQ(S_OK, ConvertHtmlToPlainText(u"<p>a &amp; b</p><p>c</p>", &text, true));
  EXPECT_EQ(u"a & b\r\nc\r\n", text);
}

}  // namespace
