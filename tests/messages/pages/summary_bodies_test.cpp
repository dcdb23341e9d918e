// The bodies of summary and posted messages: encodings, the note, and the HTML encapsulated
// in compressed RTF, read back by outside readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "inbound/body_formats.h"
#include "storekit/cache/standalone_messages.h"
#include "messages/pages/page_values_html.h"
#include "messages/pages/summary_bodies.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"
#include "tests/messages/pages/page_parse.h"
#include "tests/messages/pages/summary_fixture.h"
#include "tests/common/outside_readers.h"

namespace {

namespace fs = std::filesystem;
using vntest::ItemRef;

using vntest::U8;

// Reads from the stream's present position to its end without rewinding, so a stream handed over
// must already stand at its start. The reference released here is the one from QueryInterface; the
// caller keeps its own.
std::string Bytes(IUnknown* unknown) {
  IStream* stream = nullptr;
  EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)));
  std::string bytes;
  char piece[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(piece, sizeof piece, &read)) && read) bytes.append(piece, read);
  stream->Release();
  return bytes;
}

// Line ends may change on the way through RTF and back, so both sides of that comparison drop
// their carriage returns.
std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

TEST(RtfEncapsulationTest, EscapesBracesBackslashesAndNonAscii) {
  const std::string rtf =
      EncapsulateHtmlInRtf(u"<html><style>p { color: red; }</style><p>a {b} \\ \u20AC</p></html>");
  EXPECT_EQ(0u, rtf.find("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 ")) << rtf;
  EXPECT_NE(std::string::npos, rtf.find("p \\{ color: red; \\}")) << rtf;
  EXPECT_NE(std::string::npos, rtf.find("a \\{b\\} \\\\ {\\uc0\\u8364}")) << rtf;
  // The bytes must be taken as unsigned: where char is signed, one above 0x7F would be negative
  // and pass the comparison.
  for (unsigned char c : rtf) EXPECT_LT(c, 0x80u) << rtf;
  // Every unescaped brace opens or closes a group: they balance.
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      // Steps over the character after a backslash, so an escaped \{ or \} does not count as a
      // group.
      ++i;
      continue;
    }
    depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
    // A negative depth means that a group was closed before it was opened, which the sum at the
    // end could hide.
    ASSERT_GE(depth, 0) << rtf;
  }
  EXPECT_EQ(0, depth) << rtf;
}

TEST(RtfEncapsulationTest, AStreamWithAUtf16MarkIsReadAsUtf16) {
  const std::u16string html = u"<p>\u00DCber {x}</p>";
  const std::string utf8 = WideToUtf8(html);
  std::string utf16 = "\xFF\xFE";
  // The string's code units are copied as they lie in memory, two bytes each, which matches the FF
  // FE mark on a little-endian machine.
  utf16.append(reinterpret_cast<const char*>(html.data()), html.size() * 2);
  std::string converted[2];
  const std::string* inputs[] = {&utf8, &utf16};
  for (int i = 0; i < 2; ++i) {
    IStream* in = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &in));
    // The write leaves the position at the end and nothing here rewinds it, so the conversion has
    // to go back to the start of its input itself.
    in->Write(inputs[i]->data(), static_cast<ULONG>(inputs[i]->size()), nullptr);
    IStream* out = nullptr;
    ASSERT_EQ(S_OK, ConvertHtmlToRtfStream(in, &out));
    converted[i] = Bytes(out);
    out->Release();
    in->Release();
  }
  EXPECT_EQ(converted[0], converted[1]);
  // U+00DC is 220 in decimal; the same escape must come out of both encodings.
  EXPECT_NE(std::string::npos, converted[0].find("{\\uc0\\u220}ber \\{x\\}")) << converted[0];
}

TEST(BodyNoteTest, TheNoteGoesInsideTheBody) {
  // The note goes right behind the ">" of the body tag, after a line break. The tag is found in
  // any case and with attributes, but "bodyx" is another element: there the note goes in front of
  // the whole page. An empty note changes nothing.
  EXPECT_EQ("<html><body>\r\nN<p>x</p></body></html>", U8(InsertBodyNote(u"<html><body><p>x</p></body></html>", u"N")));
  EXPECT_EQ("<html><BODY class=\"a\">\r\nN</BODY>", U8(InsertBodyNote(u"<html><BODY class=\"a\"></BODY>", u"N")));
  EXPECT_EQ("N<html><bodyx></bodyx>", U8(InsertBodyNote(u"<html><bodyx></bodyx>", u"N")));
  EXPECT_EQ("<p>x</p>", U8(InsertBodyNote(u"<p>x</p>", u"")));
}

class SummaryBodiesTest : public vntest::PageMachineTest {
 protected:
  // The session is opened after the base class has set up its surroundings and closed before they
  // are taken down, so it never outlives them.
  void SetUp() override {
    vntest::PageMachineTest::SetUp();
    ASSERT_EQ(S_OK, session_.Open(nullptr));
  }
  void TearDown() override {
    session_.Close();
    vntest::PageMachineTest::TearDown();
  }
  // Fetches the item anew on each call and returns all bytes of the body built for the tag. A
  // failed build is reported as a test failure and gives "", so callers that index into the result
  // check its size first.
  std::string Body(const char* handle, ULONG tag, std::u16string_view note = {}) {
    ItemRef item(Item(handle));
    LONG code = 0;
    // The builder is told the item's class code; it is read from the item here, so the helper
    // works for any handle.
    item->GetBaseClassCode(&code);
    IUnknown* stream = nullptr;
    EXPECT_EQ(S_OK, BuildSummaryBodyStream(item.get(), code, tag, note, 1, &session_, nullptr, &stream)) << handle;
    if (!stream) return "";
    std::string bytes = Bytes(stream);
    stream->Release();
    return bytes;
  }

  MAPIMsgSession session_;
};

TEST_F(SummaryBodiesTest, PostedNoteEncodesTheFolderAddress) {
  const std::u16string note = MakePostedNoteHtml(u"outlook://Lab \"Store\"/Reports <&> 'x'/%2F\u00DC/");
  const vntest::ParsedPage page(U8(note));
  ASSERT_EQ(1u, page.Count("a"));
  EXPECT_EQ(1u, page.Count("table"));
  // Slashes stay as separators and the %2F already in the address is not encoded again to %252F.
  // Other special characters are encoded from their UTF-8 bytes: a blank gives %20 and U-umlaut
  // %C3%9C.
  EXPECT_EQ("outlook://Lab%20%22Store%22/Reports%20%3C%26%3E%20%27x%27/%2F%C3%9C/", page.Attribute("a", 0, "href"));
  EXPECT_EQ("Outlook folder path: outlook://a/b/\r\n\r\n", U8(MakePostedNoteText(u"outlook://a/b/")));
}

TEST_F(SummaryBodiesTest, TextBodiesAreEncodedOnceForTheirType) {
  const std::string wide = Body("Document-100", PR_BODY_W, u"Note\r\n");
  ASSERT_GE(wide.size(), 2u);
  EXPECT_FALSE(static_cast<unsigned char>(wide[0]) == 0xFF && static_cast<unsigned char>(wide[1]) == 0xFE)
      << "a MAPI Unicode stream carries no byte-order mark";
  // Each character takes two bytes. Copying them into a u16string avoids reading the byte buffer
  // through a pointer of another type.
  std::u16string text(wide.size() / 2, u'\0');
  std::memcpy(text.data(), wide.data(), text.size() * 2);
  EXPECT_EQ(0u, U8(text).find("Note\r\n<b>Bold</b><script>")) << "text bodies take the summary as it is";
  EXPECT_NE(std::string::npos, U8(text).find(std::string(vntest::kPageServerUrl) + "Get/Document-100"));

  // The HTML body is UTF-8, the non-ASCII title intact.
  const std::string html = Body("Document-100", PR_HTML);
  EXPECT_TRUE(IsWellFormedUtf8(html));
  EXPECT_NE(std::string::npos, html.find("\xC3\x9C")) << html;
  EXPECT_NE(std::string::npos, html.find("charset=utf-8")) << "the page says how it is encoded";
  // This is the body's property number with the 8-bit string type, so the same summary is asked
  // for as narrow text.
  const std::string narrow = Body("Document-101", PROP_TAG(PT_STRING8, 0x1000));
  EXPECT_NE(std::string::npos, narrow.find("Plain summary")) << narrow;
}

TEST_F(SummaryBodiesTest, EachOpenBuildsTheBodyAfresh) {
  const std::string first = Body("Document-101", PR_HTML);
  ItemRef item(Item("Document-101"));
  BSTR summary = SysAllocString(u"Changed summary");
  item->SetSummary(summary);
  SysFreeString(summary);
  LONG status = 0;
  // The new summary has to reach the server with Update, because Body fetches its own item and
  // would not see a change kept in this object.
  ASSERT_EQ(S_OK, item->Update(&status));
  const std::string second = Body("Document-101", PR_HTML);
  EXPECT_EQ(std::string::npos, first.find("Changed summary"));
  EXPECT_NE(std::string::npos, second.find("Changed summary"));
}

TEST_F(SummaryBodiesTest, RtfBodyDecompressesAndDeEncapsulatesToTheHtml) {
  const std::u16string note = MakePostedNoteHtml(u"outlook://Lab/Reports/");
  const std::string compressed = Body("Document-100", PR_RTF_COMPRESSED, note);
  ASSERT_FALSE(compressed.empty());
  std::u16string html;
  ItemRef item(Item("Document-100"));
  // Takes the same item, note and tag as the compressed body above, with 3 as the class code of a
  // document, so this is the very HTML the outside reader should get back.
  ASSERT_EQ(S_OK, BuildSummaryBodyText(item.get(), 3, PR_RTF_COMPRESSED, note, 1, &html));
  const std::string expected = U8(html);
  EXPECT_NE(std::string::npos, expected.find("<body>\r\n<table border=\"1\"")) << "the note is inside the body";

  const char* modules = std::getenv("VN_NODE_MODULES");
  const char* source = std::getenv("VN_SOURCE_DIR");
  VN_REQUIRE_OUTSIDE_READER(modules && fs::exists(fs::path(modules) / "rtf-stream-parser") && source &&
                                std::system("node --version > /dev/null 2>&1") == 0,
                            "node and the npm readers (VN_NODE_MODULES)");
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vn_summary_rtf_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The unnamed stream closes at the end of this statement, so the file is complete before node
  // reads it.
  std::ofstream(dir / "body.bin", std::ios::binary) << compressed;
  const std::string command = "node '" + std::string(source) + "/tests/messages/pages/rtf_html_check.mjs' '" +
                              (dir / "body.bin").string() + "' '" + (dir / "body.htm").string() + "'";
  ASSERT_EQ(0, std::system(command.c_str()));
  std::ifstream in(dir / "body.htm", std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  EXPECT_EQ(WithoutCarriageReturns(expected), WithoutCarriageReturns(read));
}

TEST_F(SummaryBodiesTest, TheTemporaryMessageIsSynchronisedAndReopenedReadOnly) {
  IMessage* message = nullptr;
  ASSERT_EQ(S_OK, session_.CreateMessageOnMemory(&message));
  const std::string rtf = EncapsulateHtmlInRtf(u"<html><body><p>Hello {x}</p></body></html>");
  IStream* in = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &in));
  in->Write(rtf.data(), static_cast<ULONG>(rtf.size()), nullptr);
  LARGE_INTEGER start = {};
  // The write above left the position at the end; without this step reading on from there would
  // find nothing.
  in->Seek(start, STREAM_SEEK_SET, nullptr);
  IStream* compressed = nullptr;
  ASSERT_EQ(S_OK, WriteCompressedRtfBody(message, in, &compressed));
  // Read-only: a write is refused.
  ULONG written = 0;
  EXPECT_TRUE(FAILED(compressed->Write("x", 1, &written)));
  IStream* plain = nullptr;
  ASSERT_EQ(S_OK, WrapCompressedRTFStream(compressed, 0, &plain));
  // The text must come back byte for byte, which also shows that the refused write changed
  // nothing.
  EXPECT_EQ(rtf, Bytes(plain));
  plain->Release();
  compressed->Release();
  // RTFSync gave the message its plain body.
  SPropTagArray tags = {1, {PR_BODY_W}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_TRUE(SUCCEEDED(message->GetProps(&tags, 0, &count, &values)));
  // GetProps still succeeds, with a warning, when a property is missing and then returns an error
  // type in its tag. Without this check the string pointer below could be read from an error
  // value.
  ASSERT_EQ(PR_BODY_W, values[0].ulPropTag);
  EXPECT_NE(std::string::npos, U8(values[0].Value.lpszW).find("Hello {x}"));
  MAPIFreeBuffer(values);
  in->Release();
  message->Release();
}

}  // namespace
