// Compressed RTF: the published vectors, the stored form, malformed input, the stream
// wrapper, the RTF-to-text conversion and RTFSync.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mapi/rtf/rtf_codec.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/mapi.h"
#include "platform/win32/kernel/utf.h"
#include "tests/platform/mapi/test_objects.h"

namespace {

using vnp::mapi::CompressRtf;
using vnp::mapi::DecompressRtf;
using vnp::mapi::PlainTextFromRtf;
using vnp::mapi::RtfCrc;

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

const std::string kVector1 = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
const std::vector<BYTE> kVector1Compressed = {
    0x2D, 0x00, 0x00, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x4C, 0x5A, 0x46, 0x75, 0xF1, 0xC5, 0xC7, 0xA7,
    0x03, 0x00, 0x0A, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0A, 0xF3, 0x20,
    0x68, 0x65, 0x6C, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xB0, 0x6C, 0x64, 0x7D, 0x0A, 0x80, 0x0F, 0xA0};
const std::string kVector2 = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";
const std::vector<BYTE> kVector2Compressed = {0x1A, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x4C, 0x5A,
                                              0x46, 0x75, 0xE2, 0xD4, 0x4B, 0x51, 0x41, 0x00, 0x04, 0x20,
                                              0x57, 0x58, 0x59, 0x5A, 0x0D, 0x6E, 0x7D, 0x01, 0x0E, 0xB0};

TEST(CompressedRtf, PublishedVectorsCompressByteForByteAndDecompress) {
  EXPECT_EQ(CompressRtf(Bytes(kVector1).data(), kVector1.size()), kVector1Compressed);
  EXPECT_EQ(CompressRtf(Bytes(kVector2).data(), kVector2.size()), kVector2Compressed);
  std::vector<BYTE> rtf;
  ASSERT_EQ(DecompressRtf(kVector1Compressed.data(), kVector1Compressed.size(), &rtf), S_OK);
  EXPECT_EQ(rtf, Bytes(kVector1));
  ASSERT_EQ(DecompressRtf(kVector2Compressed.data(), kVector2Compressed.size(), &rtf), S_OK);
  EXPECT_EQ(rtf, Bytes(kVector2));
  EXPECT_EQ(RtfCrc(kVector1Compressed.data() + 16, kVector1Compressed.size() - 16), 0xA7C7C5F1u);
  EXPECT_EQ(RtfCrc(nullptr, 0), 0u);
}

TEST(CompressedRtf, StoredFormIsReadAndWritten) {
  std::vector<BYTE> stored = vnp::mapi::StoreRtfUncompressed(Bytes(kVector1).data(), kVector1.size());
  const std::vector<BYTE> header = {0x37, 0, 0, 0, 0x2B, 0, 0, 0, 0x4D, 0x45, 0x4C, 0x41, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<BYTE>(stored.begin(), stored.begin() + 16), header);
  stored[12] = 0x55;  // readers ignore the CRC of the stored form
  std::vector<BYTE> rtf;
  ASSERT_EQ(DecompressRtf(stored.data(), stored.size(), &rtf), S_OK);
  EXPECT_EQ(rtf, Bytes(kVector1));
}

TEST(CompressedRtf, RoundTripsLargeAndRepetitiveInput) {
  std::mt19937 random(7);
  std::string text = "{\\rtf1\\ansi ";
  const char* words[] = {"\\par ", "hello ", "world ", "\\b bold\\b0 ", "{\\i x}", "aaaaaaaaaaaaaaaaaaaaaaaa"};
  while (text.size() < 300000) text += words[random() % 6];
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(random() & 0xFF);  // incompressible tail
  const std::vector<BYTE> blob = CompressRtf(Bytes(text).data(), text.size());
  EXPECT_LT(blob.size(), text.size() / 2);
  std::vector<BYTE> rtf;
  ASSERT_EQ(DecompressRtf(blob.data(), blob.size(), &rtf), S_OK);
  EXPECT_EQ(rtf, Bytes(text));
  const std::vector<BYTE> empty = CompressRtf(nullptr, 0);
  ASSERT_EQ(DecompressRtf(empty.data(), empty.size(), &rtf), S_OK);
  EXPECT_TRUE(rtf.empty());
}

// Fixes the CRC after a deliberate change to the contents, so that the decoder itself is tested.
std::vector<BYTE> WithCrc(std::vector<BYTE> blob) {
  const ULONG crc = RtfCrc(blob.data() + 16, blob.size() - 16);
  for (int i = 0; i < 4; ++i) blob[12 + i] = static_cast<BYTE>(crc >> (8 * i));
  return blob;
}

TEST(CompressedRtf, MalformedInputIsCorruptData) {
  auto truncatedBlob = kVector1Compressed;
  truncatedBlob.resize(30);
  auto shortContents = WithCrc(truncatedBlob);
  shortContents[0] = static_cast<BYTE>(shortContents.size() - 4);  // consistent sizes, no end marker
  shortContents = WithCrc(shortContents);
  auto badCrc = kVector1Compressed;
  badCrc[20] ^= 1;
  auto badMagic = kVector1Compressed;
  badMagic[8] = 'X';
  auto compSizeTooBig = kVector1Compressed;
  compSizeTooBig[0] = 0x2E;
  auto rawSizeTooSmall = kVector1Compressed;
  rawSizeTooSmall[4] = 0x2A;  // the output would pass the stated size
  auto rawSizeTooBig = kVector1Compressed;
  rawSizeTooBig[4] = 0x2C;
  auto melaRawTooBig = vnp::mapi::StoreRtfUncompressed(Bytes(kVector2).data(), kVector2.size());
  melaRawTooBig[4] += 1;
  auto compSizeTooSmall = kVector1Compressed;
  compSizeTooSmall[0] = 0x0B;
  const std::pair<const char*, std::vector<BYTE>> cases[] = {
      {"empty", {}},
      {"header only, truncated", std::vector<BYTE>(kVector1Compressed.begin(), kVector1Compressed.begin() + 15)},
      {"truncated blob", truncatedBlob},
      {"ends before the end marker", shortContents},
      {"CRC mismatch", badCrc},
      {"unknown type", badMagic},
      {"COMPSIZE beyond the blob", compSizeTooBig},
      {"COMPSIZE below the header", compSizeTooSmall},
      {"RAWSIZE too small", rawSizeTooSmall},
      {"RAWSIZE too big", rawSizeTooBig},
      {"stored form shorter than RAWSIZE", melaRawTooBig},
  };
  for (const auto& [name, blob] : cases) {
    std::vector<BYTE> rtf = {1, 2, 3};
    EXPECT_EQ(DecompressRtf(blob.data(), blob.size(), &rtf), MAPI_E_CORRUPT_DATA) << name;
    EXPECT_TRUE(rtf.empty()) << name;
  }
}

// A compressed blob of hand-made tokens: the header's sizes and CRC made to match.
std::vector<BYTE> TokenBlob(const std::vector<BYTE>& tokens, size_t rawSize) {
  std::vector<BYTE> blob(16);
  const size_t compSize = tokens.size() + 12;
  for (int i = 0; i < 4; ++i) {
    blob[i] = static_cast<BYTE>(compSize >> (8 * i));
    blob[4 + i] = static_cast<BYTE>(rawSize >> (8 * i));
  }
  const BYTE magic[] = {'L', 'Z', 'F', 'u'};
  std::copy(std::begin(magic), std::end(magic), blob.begin() + 8);
  blob.insert(blob.end(), tokens.begin(), tokens.end());
  return WithCrc(blob);
}

// References that overlap the bytes they make, and one that starts in the preset
// dictionary and runs on into the output (the output starts at ring slot 207).
TEST(CompressedRtf, OverlappingReferencesCopyByteByByte) {
  const struct {
    const char* name;
    std::vector<BYTE> tokens;  // control byte, literals, big-endian references, end marker
    std::string expected;
  } cases[] = {
      {"distance 1", {0x06, 'a', 0x0C, 0xF1, 0x0D, 0x30}, "aaaa"},
      {"distance 2", {0x0C, 'a', 'b', 0x0C, 0xF3, 0x0D, 0x60}, "abababa"},
      {"from the preset into the output", {0x06, 'a', 0x0C, 0xD2, 0x0D, 0x40}, "atxat"},
  };
  for (const auto& c : cases) {
    const std::vector<BYTE> blob = TokenBlob(c.tokens, c.expected.size());
    std::vector<BYTE> rtf;
    ASSERT_EQ(DecompressRtf(blob.data(), blob.size(), &rtf), S_OK) << c.name;
    EXPECT_EQ(rtf, Bytes(c.expected)) << c.name;
  }
}

TEST(CompressedRtf, WrapperReadsAndWritesBothForms) {
  vntest::TestStream compressed;
  compressed.bytes = kVector1Compressed;
  LPSTREAM plain = nullptr;
  ASSERT_EQ(WrapCompressedRTFStream(&compressed, 0, &plain), S_OK);
  std::string read;
  char buffer[7];
  ULONG got = 0;
  do {
    ASSERT_EQ(plain->Read(buffer, sizeof(buffer), &got), S_OK);
    read.append(buffer, got);
  } while (got != 0);
  EXPECT_EQ(read, kVector1);
  LARGE_INTEGER zero{};
  ASSERT_EQ(plain->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(plain->Read(buffer, 6, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "{\\rtf1");
  EXPECT_EQ(plain->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  plain->Release();

  for (ULONG flags : {MAPI_MODIFY, MAPI_MODIFY | STORE_UNCOMPRESSED_RTF}) {
    vntest::TestStream target;
    target.bytes.assign(500, 0xCC);  // old, longer content must not survive
    ASSERT_EQ(WrapCompressedRTFStream(&target, flags, &plain), S_OK);
    ASSERT_EQ(plain->Write(kVector2.data(), static_cast<ULONG>(kVector2.size()), nullptr), S_OK);
    ASSERT_EQ(plain->Commit(0), S_OK);
    plain->Release();
    EXPECT_EQ(target.commits, 1);
    if ((flags & STORE_UNCOMPRESSED_RTF) == 0) {
      EXPECT_EQ(target.bytes, kVector2Compressed);
    } else {
      EXPECT_EQ(target.bytes, vnp::mapi::StoreRtfUncompressed(Bytes(kVector2).data(), kVector2.size()));
    }
    EXPECT_EQ(target.refs, 1u);
  }
  vntest::TestStream broken;
  broken.bytes = {1, 2, 3};
  plain = reinterpret_cast<LPSTREAM>(1);
  EXPECT_EQ(WrapCompressedRTFStream(&broken, 0, &plain), MAPI_E_CORRUPT_DATA);
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(WrapCompressedRTFStream(&broken, 0x100, &plain), MAPI_E_UNKNOWN_FLAGS);
}

TEST(RtfText, PlainTextFromRtfCases) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"{\\rtf1\\ansi hello\\par world}", u"hello\r\nworld"},
      {"{\\rtf1 a\\tab b\\line c}", u"a\tb\r\nc"},
      {"{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", u"caf\u00e9 \u20ac"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", u"\u041f\u0440\u0438"},
      {"{\\rtf1 \\u8364?\\uc2\\u8212\\'97\\'97!}", u"\u20ac\u2014!"},
      {"{\\rtf1 {\\uc0\\u65 B}}", u"AB"},
      {"{\\rtf1 \\u-3913?}", u"\uF0B7"},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator x;}text}", u"text"},
      {"{\\rtf1{\\info{\\title secret}}{\\*\\unknown stuff}shown\\{\\}\\\\}", u"shown{}\\"},
      {"{\\rtf1 a\\~b\\_c\\-d\\emdash}", u"a\u00a0b-cd\u2014"},
      {"{\\rtf1 x{\\pict 0102}y\\bin3 \x01\x02\x03z}", u"xyz"},
      {"{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag1 <p>Hello \\{world\\} \\\\ caf\\'e9</p> }}",
       u"Hello {world} \\ caf\u00e9\r\n"},
      {"{\\rtf1\\fromhtml1{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head><title>T</title></head>}"
       "{\\*\\htmltag50 <body>}\\htmlrtf {\\b RTF only}\\htmlrtf0 A &amp; B{\\*\\htmltag116 <br>}"
       "\\htmlrtf \\line\\htmlrtf0 C{\\*\\htmltag58 </body>}}",
       u"A & B\r\nC"},
      {"{\\rtf1 unterminated {\\b group", u"unterminated group"},
      {"}}}{\\", u""},
  };
  for (const auto& [rtf, text] : cases) {
    EXPECT_EQ(PlainTextFromRtf(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size()), text) << rtf;
  }
}

// The encapsulated HTML written straight as UTF-8, beside the UTF-16 reading of the same
// document: where the one-pass writer could part from it (code pages, escapes split across
// groups, \uN and \ucN, surrogates, suppressed runs, breaks in tags, long words, truncation).
TEST(RtfText, EncapsulatedHtmlAsUtf8Cases) {
  const std::string head = "{\\rtf1\\ansi\\fromhtml1 ";
  const std::string tag = "{\\*\\htmltag64 <p>}";
  const std::pair<std::string, std::string> cases[] = {
      {head + "\\ansicpg1252 " + tag + "caf\\'e9 \\'80 \\'81}", "<p>caf\xC3\xA9 \xE2\x82\xAC \xC2\x81"},
      {head + "\\ansicpg1251 " + tag + "\\'cf\\'f0\\'e8 plain}", "<p>\xD0\x9F\xD1\x80\xD0\xB8 plain"},
      {head + "\\ansicpg1253 " + tag + "\\'e1b\\'e2}", "<p>\xCE\xB1" "b\xCE\xB2"},
      {head + "\\mac " + tag + "\\'8e}", "<p>\xC3\xA9"},
      // A page the system cannot convert reads as the default one.
      {head + "\\ansicpg9999 " + tag + "\\'e9}", "<p>\xC3\xA9"},
      // UTF-8 bytes: a character whole, split by a group (each half alone), cut by ASCII.
      {head + "\\ansicpg65001 " + tag + "\\'c3\\'a9|\\'c3{\\'a9}|\\'c3a}",
       "<p>\xC3\xA9|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD" "a"},
      // A double-byte page: the lead byte escaped, the trail byte a plain letter.
      {head + "\\ansicpg932 " + tag + "\\'83A\\'82\\'a0 x}", "<p>\xE3\x82\xA2\xE3\x81\x82 x"},
      // \uN and its fallbacks, counted by \ucN across escapes, symbols and plain runs.
      {head + tag + "\\u8364?x\\uc2\\u8212\\'97\\'97!\\uc3\\u8364 abcdef\\uc0\\u65 B}",
       "<p>\xE2\x82\xAC" "x\xE2\x80\x94!\xE2\x82\xAC" "defAB"},
      {head + tag + "\\u8364\\~\\tab y}", "<p>\xE2\x82\xAC\ty"},
      // Surrogates: a pair is one character; a lone half, also at the end, is U+FFFD.
      {head + tag + "\\u-10179?\\u-8704?.\\u-10179?a\\u-8704?.\\u-10179?}",
       "<p>\xF0\x9F\x98\x80.\xEF\xBF\xBD" "a\xEF\xBF\xBD.\xEF\xBF\xBD"},
      // RTF-only runs are left out; breaks and tabs inside a tag are the tag's own.
      {head + tag + "\\htmlrtf {\\b bold \\'e9}\\htmlrtf0 shown\\par {\\*\\htmltag72 </p>\\par\\tab }}",
       "<p>shown\n</p>\r\n\t"},
      {head + tag + "{\\*\\unknown skipped}{\\*\\htmlrtf skipped}after}", "<p>after"},
      // A control word longer than RTF allows: its letters beyond that are text.
      {head + tag + "\\" + std::string(40, 'a') + " x}", "<p>" + std::string(8, 'a') + " x"},
      // Truncated documents: an escape, a control word, an open group, a lone backslash.
      {head + tag + "abc\\'", "<p>abc"},
      {head + tag + "abc\\par", "<p>abc\n"},
      {head + tag + "abc{\\b de", "<p>abcde"},
      {head + tag + "abc\\", "<p>abc"},
      // The text ends at a NUL, as a terminated string's.
      {head + tag + "a\\'00b}", "<p>a"},
  };
  for (const auto& [rtf, html] : cases) {
    std::string utf8 = "untouched";
    ASSERT_TRUE(vnp::mapi::HtmlUtf8FromRtf(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size(), &utf8)) << rtf;
    EXPECT_EQ(utf8, html) << rtf;
    std::u16string wide;
    ASSERT_TRUE(vnp::mapi::HtmlFromRtf(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size(), &wide)) << rtf;
    EXPECT_EQ(vnp::Utf16ToUtf8(wide.substr(0, wide.find(u'\0'))), html) << rtf;
  }
  const std::string plain = "{\\rtf1\\ansi plain}";
  std::string utf8 = "untouched";
  EXPECT_FALSE(vnp::mapi::HtmlUtf8FromRtf(reinterpret_cast<const BYTE*>(plain.data()), plain.size(), &utf8));
  EXPECT_EQ(utf8, "untouched");
}

TEST(RtfText, PlainTextSurvivesARoundTripThroughRtf) {
  const std::u16string text = u"Line one\r\n\tTabbed {braces} back\\slash\r\nUnicode: \u20ac \u4e2d\u6587 caf\u00e9";
  const std::vector<BYTE> rtf = vnp::mapi::RtfFromPlainText(text);
  EXPECT_EQ(PlainTextFromRtf(rtf.data(), rtf.size()), text);
}

TEST(RtfSync, RegeneratesTheBodyFromChangedRtf) {
  vntest::FakeMessage message;
  const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 Dear caf\\'e9,\\par See you.}";
  message.binaries[PR_RTF_COMPRESSED] = CompressRtf(Bytes(rtf).data(), rtf.size());
  message.strings[PR_BODY_W] = u"stale";
  BOOL updated = FALSE;
  ASSERT_EQ(RTFSync(&message, RTF_SYNC_RTF_CHANGED, &updated), S_OK);
  EXPECT_TRUE(updated);
  EXPECT_EQ(message.strings[PR_BODY_W], u"Dear caf\u00e9,\r\nSee you.");
  EXPECT_EQ(message.numbers[PR_RTF_IN_SYNC], 1u);
  const int writes = message.setPropsCalls;
  ASSERT_EQ(RTFSync(&message, RTF_SYNC_RTF_CHANGED, &updated), S_OK);
  EXPECT_FALSE(updated);  // already in step: nothing written
  EXPECT_EQ(message.setPropsCalls, writes);
}

TEST(RtfSync, RegeneratesTheRtfFromAChangedBody) {
  vntest::FakeMessage message;
  message.strings[PR_BODY_W] = u"New text\r\nsecond line \u20ac";
  BOOL updated = FALSE;
  ASSERT_EQ(RTFSync(&message, RTF_SYNC_BODY_CHANGED, &updated), S_OK);
  EXPECT_TRUE(updated);
  const auto& blob = message.binaries[PR_RTF_COMPRESSED];
  std::vector<BYTE> rtf;
  ASSERT_EQ(DecompressRtf(blob.data(), blob.size(), &rtf), S_OK);
  EXPECT_EQ(PlainTextFromRtf(rtf.data(), rtf.size()), message.strings[PR_BODY_W]);
  EXPECT_EQ(RTFSync(&message, 0x80, &updated), MAPI_E_UNKNOWN_FLAGS);
  message.binaries[PR_RTF_COMPRESSED] = {1, 2, 3, 4};
  EXPECT_EQ(RTFSync(&message, RTF_SYNC_RTF_CHANGED, &updated), MAPI_E_CORRUPT_DATA);
}

}  // namespace
