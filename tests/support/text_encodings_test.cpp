#include "support/text_encodings.h"

#include "platform/ole/bstr.h"
#include "platform/win32/kernel/errors.h"
#include "support_machine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(UrlEncodingTest, EscapeTable) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  for (const Case& c : {Case{"a b/c~", "a%20b%2Fc~"}, Case{"", ""}, Case{"A-Z.a_z~09", "A-Z.a_z~09"},
                        Case{"\xC3\xA9%", "%C3%A9%25"}, Case{"?&=", "%3F%26%3D"}}) {
    size_t length = 99;
    char out[64];
    ASSERT_EQ(UrlEscape(c.text, out, sizeof(out), &length), 1);
    EXPECT_STREQ(out, c.escaped);
    EXPECT_EQ(length, std::strlen(c.escaped));
    size_t measured = 0;
    EXPECT_EQ(UrlEscape(c.text, nullptr, 0, &measured), 1);
    EXPECT_EQ(measured, length);
    // Every escaped text decodes back to its source.
    char back[64];
    EXPECT_EQ(UrlUnescape(out, back, sizeof(back)), std::strlen(c.text));
    EXPECT_STREQ(back, c.text);
  }
}

TEST(UrlEncodingTest, EscapeNeverWritesPastTheBuffer) {
  char out[8];
  std::memset(out, 'Z', sizeof(out));
  size_t length = 0;
  EXPECT_EQ(UrlEscape("a b c", out, 7, &length), 0);  // needs 9 + 1
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[7], 'Z');
  EXPECT_EQ(UrlEscape("a b", out, 8, nullptr), 1);  // exactly 7 + 1
  EXPECT_STREQ(out, "a%20b");
}

TEST(UrlEncodingTest, UnescapeTable) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  for (const Case& c : {Case{"a%20b", "a b"}, Case{"100%%", "100%"}, Case{"%zz", "zz"}, Case{"%4G", "\x04"},
                        Case{"%00x", "0x"}, Case{"end%", "end%"}, Case{"end%4", "end%4"}, Case{"%ff", "\xff"}}) {
    char out[32];
    const size_t produced = UrlUnescape(c.text, out, sizeof(out));
    EXPECT_EQ(std::string(out, produced), c.decoded) << c.text;
    EXPECT_EQ(UrlUnescape(c.text, nullptr, 0), c.decoded.size());
  }
}

TEST(UrlEncodingTest, UnescapeStopsAtTheBuffer) {
  char out[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(UrlUnescape("abcdef", out, 3), 2u);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(out[3], 'Z');
}

TEST(HexTextTest, BytesToHexBstr) {
  const BYTE bytes[] = {0x00, 0xAB, 0x7F};
  BSTR text = nullptr;
  ASSERT_EQ(BytesToHexBstr(bytes, 3, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"00AB7F");
  EXPECT_EQ(SysStringLen(text), 6u);
  SysFreeString(text);
  EXPECT_EQ(BytesToHexBstr(bytes, 0, &text), E_INVALIDARG);
  EXPECT_EQ(BytesToHexBstr(nullptr, 2, &text), E_INVALIDARG);
}

TEST(ControlCharTest, EscapeAndUnescapeRoundTrips) {
  const std::u16string texts[] = {std::u16string(u"a\x01" u"b"), std::u16string(u"\x00z", 2),
                                  std::u16string(u"x\x1f\x0b\x0c" u"end"), std::u16string(u"\x08\x0e")};
  for (const std::u16string& text : texts) {
    const std::u16string source = text[0] == 0 ? std::u16string(u"\x1f") + text.substr(1) : text;
    ControlCharEncoder encoder(source.c_str());
    ASSERT_EQ(encoder.NeedsEscape(), 1);
    const int escaped = encoder.Escape();
    ASSERT_GT(escaped, 0);
    EXPECT_EQ(IsEscapedText(encoder.Result().GetText()), 1);
    ControlCharDecoder decoder(encoder.Result().GetText());
    EXPECT_EQ(decoder.Unescape(), escaped);
    EXPECT_EQ(std::u16string(decoder.Result().GetText()), source);
  }
}

TEST(ControlCharTest, ExactFormAndMismatches) {
  ControlCharEncoder encoder(u"a\x01" u"b");
  ASSERT_EQ(encoder.Escape(), 1);
  EXPECT_EQ(std::u16string(encoder.Result().GetText()), u"|$|3|1|01@1|a.b");
  ControlCharEncoder plain(u"tab\tcr\rlf\n");
  EXPECT_EQ(plain.NeedsEscape(), 0);
  EXPECT_EQ(plain.Escape(), 0);
  EXPECT_EQ(plain.Result().GetText(), nullptr);
  for (const char16_t* broken : {u"|$|4|1|01@1|a.b", u"|$|3|1|01@3|a.b", u"|$|3|1|01@0|a.b", u"|$|3|0|a.b",
                                 u"|$|3|2|01@1|a.b", u"no marker"}) {
    ControlCharDecoder decoder(broken);
    EXPECT_EQ(decoder.Unescape(), 0);
  }
  EXPECT_EQ(IsEscapedText(nullptr), 0);
}

TEST(SplitUrlTest, SchemeHostAndPath) {
  WCHAR scheme[kUrlSchemeChars], host[kUrlHostChars], path[kUrlPathChars];
  EXPECT_EQ(SplitUrl(u"x://h/a/b", scheme, host, path), 1);
  EXPECT_EQ(std::u16string(scheme), u"x://");
  EXPECT_EQ(std::u16string(host), u"h");
  EXPECT_EQ(std::u16string(path), u"/a/b");
  EXPECT_EQ(SplitUrl(u"x://h", nullptr, host, path), 1);
  EXPECT_EQ(std::u16string(path), u"/");
  EXPECT_EQ(SplitUrl(u"no scheme", scheme, host, path), 0);
  EXPECT_EQ(scheme[0] | host[0] | path[0], 0);
  const std::u16string longHost = u"http://" + std::u16string(300, u'h') + u"/p";
  EXPECT_EQ(SplitUrl(longHost.c_str(), scheme, host, path), 1);
  EXPECT_EQ(std::char_traits<char16_t>::length(host), kUrlHostChars - 1);
}

class MimeTypeTest : public vntest::SupportMachineTest {};

TEST_F(MimeTypeTest, RegistryFirstThenTheTable) {
  struct Case {
    const char16_t* type;
    HRESULT result;
    const char16_t* extension;
  };
  for (const Case& c : {Case{u"TEXT/HTML", S_OK, u".htm"}, Case{u"image/pjpeg", S_OK, u".jpeg"},
                        Case{u"application/x-none", E_FAIL, u""}, Case{u"", E_INVALIDARG, u""},
                        Case{u"Application/Octet-Stream", S_FALSE, u""}, Case{u"message/rfc822", S_OK, u".eml"}}) {
    WCHAR extension[kExtensionChars] = u"junk";
    EXPECT_EQ(MimeTypeToExtension(c.type, extension), c.result);
    EXPECT_EQ(std::u16string(extension), c.extension);
  }
  vntest::SetStringValue(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\text/html", u"Extension", u".html");
  vntest::SetStringValue(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\text/plain", u"Extension", u"txt");
  WCHAR extension[kExtensionChars];
  EXPECT_EQ(MimeTypeToExtension(u"text/html", extension), S_OK);
  EXPECT_EQ(std::u16string(extension), u".html");
  EXPECT_EQ(MimeTypeToExtension(u"text/plain", extension), S_OK);  // no leading '.': the table decides
  EXPECT_EQ(std::u16string(extension), u".txt");
  const std::u16string tooLong(240, u'x');
  EXPECT_EQ(MimeTypeToExtension(tooLong.c_str(), extension), E_UNEXPECTED);
}

TEST(MimeTypeTableTest, ExtensionToTypeTakesTheFirstRow) {
  WCHAR type[80];
  EXPECT_EQ(ExtensionToMimeType(u".XLS", type, 80), S_OK);
  EXPECT_EQ(std::u16string(type), u"application/ms-excel");
  EXPECT_EQ(ExtensionToMimeType(u".msg", type, 80), S_OK);
  EXPECT_EQ(std::u16string(type), u"application/octet-stream");
  EXPECT_EQ(ExtensionToMimeType(u".none", type, 80), E_FAIL);
}

}  // namespace
