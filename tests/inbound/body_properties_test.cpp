// Body properties made from a body text: the compressed RTF, the plain bodies, typed texts
// in their charsets, and the bodies derived from a stored compressed RTF.
#include <gtest/gtest.h>

#include <string>

#include "inbound/body_formats.h"
#include "inbound/body_properties.h"
#include "storekit/cache/standalone_messages.h"

namespace {

std::string Rtf(const SPropValue& value) {
  std::string rtf;
  EXPECT_EQ(S_OK, ReadCompressedRtf(value.Value.bin.lpb, value.Value.bin.cb, &rtf));
  return rtf;
}

TEST(BodyAsRtfTest, FormsAndTargetTags) {
  MAPIPropValues values(8);
  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"Hello", u"text/plain"));
  ASSERT_EQ(ULONG(PR_RTF_COMPRESSED), values[0].ulPropTag);
  EXPECT_EQ("{\\rtf1\\ansi\\ansicpg1252\\pard\\plain Hello}", Rtf(values[0]));

  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"Hello", u"text/plain", PR_BODY_W));
  ASSERT_EQ(ULONG(PR_BODY_W), values[1].ulPropTag);
  EXPECT_EQ(u"Hello", std::u16string(reinterpret_cast<const char16_t*>(values[1].Value.lpszW)));

  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"<p>x</p>", u"text/html", PR_BODY_A));
  ASSERT_EQ(ULONG(PR_RTF_COMPRESSED), values[2].ulPropTag);
  EXPECT_EQ(std::string(kRtfHtmlHeader) + "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}{\\*\\htmltag0 <p>}x{\\*\\htmltag0 </p>}{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}}", Rtf(values[2]));

  EXPECT_EQ(E_INVALIDARG, AddBodyAsRtf(values, u"x", u"text/plain", PR_SUBJECT_W));
  EXPECT_EQ(3u, values.Count());
  // An empty body is still a document.
  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"", u"text/html"));
  EXPECT_EQ(std::string(kRtfHtmlHeader) + "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}}", Rtf(values[3]));
}

TEST(BodyAsRtfTest, Utf8HtmlKeepsItsCharacters) {
  MAPIPropValues values(1);
  ASSERT_EQ(S_OK, AddAnsiBodyAsRtf(values, "<p>caf\xC3\xA9</p>", CP_UTF8));
  EXPECT_EQ(std::string(kRtfHtmlHeader) + "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}{\\*\\htmltag0 <p>}caf{\\uc0\\u233}{\\*\\htmltag0 </p>}{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}}", Rtf(values[0]));
}

TEST(PlainBodyTest, ContentTypes) {
  struct Row {
    const char16_t* body;
    const char16_t* contentType;
    std::u16string text;
  } rows[] = {
      {u"<p>a</p><p>b</p>", u"text/html", u"a\r\nb\r\n"},
      {u"no tags", u"text/html", u"no tags"},
      {u"{\\rtf1 x}", u"application/rtf", std::u16string(kRtfAsTextWarning) + u"{\\rtf1 x}"},
      {u"{\\rtf1 x}", u"APPLICATION/MSWORD", std::u16string(kRtfAsTextWarning) + u"{\\rtf1 x}"},
      {u"<p>", u"text/plain", u"<p>"},
      {u"", nullptr, u""},
  };
  for (const Row& row : rows) {
    MAPIPropValues values(2);
    ASSERT_EQ(S_OK, AddPlainBody(values, row.body, row.contentType ? row.contentType : u""));
    ASSERT_EQ(ULONG(PR_BODY_W), values[0].ulPropTag);
    EXPECT_EQ(row.text, std::u16string(reinterpret_cast<const char16_t*>(values[0].Value.lpszW)));
    ASSERT_EQ(S_OK, AddPlainBodyA(values, "<p>a</p>", row.contentType ? row.contentType : u""));
    EXPECT_EQ(ULONG(PR_BODY_A), values[1].ulPropTag);
  }
}

TEST(TypedTextTest, Charsets) {
  // The server hands UTF-8 text as its bytes widened one by one.
  const std::u16string widenedUtf8 = u"caf\u00C3\u00A9";
  MAPIPropValues values(8);
  ASSERT_EQ(S_OK, AddTypedText(values, PR_SUBJECT_A, widenedUtf8, u"text/html; charset=utf-8"));
  EXPECT_EQ("caf\xC3\xA9", std::string(values[0].Value.lpszA));
  ASSERT_EQ(S_OK, AddTypedText(values, PR_SUBJECT_W, widenedUtf8, u"text/html; charset=UTF-8"));
  EXPECT_EQ(u"caf\u00E9", std::u16string(reinterpret_cast<const char16_t*>(values[1].Value.lpszW)));
  ASSERT_EQ(S_OK, AddTypedText(values, PR_SUBJECT_A, u"caf\u00E9", u"text/plain"));
  EXPECT_EQ("caf\xC3\xA9", std::string(values[2].Value.lpszA));
  ASSERT_EQ(S_OK, AddTypedText(values, PR_SUBJECT_W, u"caf\u00E9", u""));
  EXPECT_EQ(u"caf\u00E9", std::u16string(reinterpret_cast<const char16_t*>(values[3].Value.lpszW)));
  ASSERT_EQ(S_OK, AddTypedText(values, PR_HTML, u"<p>", u""));
  EXPECT_EQ("<p>", std::string(reinterpret_cast<const char*>(values[4].Value.bin.lpb), values[4].Value.bin.cb));
  EXPECT_EQ(E_INVALIDARG, AddTypedText(values, PR_IMPORTANCE, u"1", u""));
  EXPECT_EQ(5u, values.Count());
}

class DerivedBodiesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, session_.Open(nullptr)); }
  void TearDown() override { session_.Close(); }
  MAPIMsgSession session_;
};

TEST_F(DerivedBodiesTest, HtmlAndTextOfAStoredRtf) {
  MAPIPropValues rtf(1);
  ASSERT_EQ(S_OK, AddBodyAsRtf(rtf, u"<html><body><p>caf\u00E9 {1}</p></body></html>", u"text/html"));
  MAPIPropValues derived(2);
  ASSERT_EQ(S_OK, DeriveBodiesFromCompressedRtf(derived, &session_, rtf[0].Value.bin.lpb, rtf[0].Value.bin.cb,
                                                PR_BODY_W, PR_HTML));
  ASSERT_EQ(2u, derived.Count());
  EXPECT_EQ(ULONG(PR_HTML), derived[0].ulPropTag);
  EXPECT_EQ("<html><body><p>caf\xC3\xA9 {1}</p></body></html>",
            std::string(reinterpret_cast<const char*>(derived[0].Value.bin.lpb), derived[0].Value.bin.cb));
  EXPECT_EQ(ULONG(PR_BODY_W), derived[1].ulPropTag);
  EXPECT_EQ(u"caf\u00E9 {1}\r\n", std::u16string(reinterpret_cast<const char16_t*>(derived[1].Value.lpszW)));
}

TEST_F(DerivedBodiesTest, NativeRtfGivesNoHtmlAndCorruptRtfNothing) {
  MAPIPropValues rtf(1);
  ASSERT_EQ(S_OK, AddBodyAsRtf(rtf, u"plain {text}", u"text/plain"));
  MAPIPropValues derived(2);
  EXPECT_EQ(S_FALSE, DeriveBodiesFromCompressedRtf(derived, &session_, rtf[0].Value.bin.lpb, rtf[0].Value.bin.cb, 0,
                                                   PR_HTML));
  EXPECT_EQ(0u, derived.Count());
  const BYTE corrupt[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  std::string out;
  EXPECT_TRUE(FAILED(ReadCompressedRtf(corrupt, sizeof corrupt, &out)));
  EXPECT_TRUE(FAILED(DeriveBodiesFromCompressedRtf(derived, &session_, corrupt, sizeof corrupt, 0, PR_HTML)));
  EXPECT_EQ(0u, derived.Count());
}

}  // namespace
