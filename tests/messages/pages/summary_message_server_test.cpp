// Summary and posted messages of a logged-on store of the sample server: their bodies as
// OpenProperty hands them out, built from the project's client installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "messages/pages/page_values_html.h"
#include "messages/pages/summary_message.h"
#include "platform/mapi/rtf/rtf.h"
#include "server/status_notices.h"
#include "support/wide_strings.h"
#include "tests/common/other_program_window.h"
#include "tests/common/scratch_folder.h"
#include "tests/messages/pages/page_parse.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/support/support_machine_fixture.h"
#include "vnclient/installation.h"
#include "vnclient/simulation.h"

namespace {


// Reads from the stream's present position until a read fails or yields nothing: 5000 bytes arrive
// as 4096, 904 and then 0. A failed read therefore only shortens the result. The reference gained
// here is released here, and the caller's own stays with the caller.
std::string StreamBytes(IUnknown* unknown) {
  IStream* stream = nullptr;
  EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)));
  std::string bytes;
  char piece[4096];
  ULONG read = 0;
  while (stream && SUCCEEDED(stream->Read(piece, sizeof piece, &read)) && read) bytes.append(piece, read);
  if (stream) stream->Release();
  return bytes;
}

// Adds the client installation to the server message fixture, since the bodies are built from its
// templates. A test loads a message from a server item with Load, hands it to Held, and reads its
// bodies as raw bytes with Open, decoding them itself where the tag means UTF-16.
class SummaryMessageServerTest : public vntest::ServerMessageTest {
 protected:
  void SetUp() override {
    vntest::ServerMessageTest::SetUp();
    vnclient::sim::InstallationFolders folders;
    std::string error;
    ASSERT_TRUE(vnclient::sim::WriteClientInstallation(install_.host(), &folders, &error)) << error;
    // Both values must name subfolders of install_, where the installation was just written.
    vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\Location", u"Data.VNClient",
                           install_(u"VNClient"));
    vntest::SetStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", u"Data.OLClient",
                           install_(u"OLClient"));
  }

  // A body through IMessage::OpenProperty.
  std::string Open(IMessage* message, ULONG tag, HRESULT expected = S_OK) {
    // Stays null when the open fails, and the caller then gets an empty string. A test that
    // expects a failure passes its code as expected and needs no further check.
    IUnknown* stream = nullptr;
    EXPECT_EQ(expected, message->OpenProperty(tag, &IID_IStream, 0, 0, &stream)) << std::hex << tag;
    if (!stream) return "";
    std::string bytes = StreamBytes(stream);
    stream->Release();
    return bytes;
  }

  // The returned message carries the reference it was created with, which the caller must release.
  // The server item is released right after loading, so whatever the later body builds need, the
  // message has to keep for itself.
  template <typename Kind>
  Kind* Load(VNMAPIFolder* folder, const char16_t* handle) {
    auto* message = new Kind(folder);
    IItemObj* item = OpenItem(handle);
    EXPECT_EQ(S_OK, message->LoadFromServerItem(item, nullptr, nullptr));
    if (item) item->Release();
    return message;
  }

  // A member rather than a local of SetUp, so that the folder with the templates still exists when
  // a test opens a body.
  vntest::ScratchFolder install_{"vnsummary"};
};

// Opens the HTML, the plain text and the compressed RTF of one summary and looks for the same
// document in each. The three differ in encoding, so each is unpacked in its own way before it is
// searched.
TEST_F(SummaryMessageServerTest, TheThreeBodiesShowTheItemsPage) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  vntest::Held<VNMAPISummaryMessage> summary{Load<VNMAPISummaryMessage>(policies, u"Document-100")};
  IMessage* message = static_cast<IMessage*>(summary.p);
  // Both bits of the mask, 0x20 and 0x01, must be set; other state flags may have any value.
  EXPECT_EQ(0x21u, summary->GetStateFlags() & 0x21u);
  EXPECT_EQ(std::u16string(u"Collection-13"), summary->GetParentHandleW());

  const std::string html = Open(message, PR_HTML);
  const vntest::ParsedPage page(html);
  EXPECT_EQ("Employee handbook", page.Text("title", 0)) << html;
  EXPECT_EQ("https://dms.halvik.example/vncgi/vn.py/Get/Document-100", page.Attribute("a", 0, "href"));
  EXPECT_EQ(html, Open(message, PR_HTML)) << "each open builds the same page anew";

  const std::string text = Open(message, PR_BODY_W);
  // PR_BODY_W comes as UTF-16, two bytes to a unit, so the bytes are copied into a wide string
  // before they are converted. Finding the text at position 0 also shows that nothing, not even a
  // byte order mark, comes before it.
  std::u16string wide(text.size() / 2, u'\0');
  std::memcpy(wide.data(), text.data(), wide.size() * 2);
  EXPECT_EQ(0u, WideToUtf8(wide).find("Rules every employee should know")) << WideToUtf8(wide);

  IUnknown* compressed = nullptr;
  // ASSERT, because the lines below use the pointer. The interface asked for is IStream, which is
  // what makes the cast of the returned IUnknown valid.
  ASSERT_EQ(S_OK, message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, &compressed));
  IStream* rtf = nullptr;
  // The property holds compressed RTF, so it has to be read through this wrapper before any text
  // can be found in it. Flags of 0 open it for reading.
  ASSERT_EQ(S_OK, WrapCompressedRTFStream(static_cast<IStream*>(compressed), 0, &rtf));
  const std::string rtfText = StreamBytes(rtf);
  rtf->Release();
  compressed->Release();
  // The fromhtml1 control word marks RTF that encapsulates an HTML page, from which a reader can
  // get the HTML back.
  EXPECT_EQ(0u, rtfText.find("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1")) << rtfText.substr(0, 80);
  EXPECT_NE(std::string::npos, rtfText.find("Employee handbook"));
}

TEST_F(SummaryMessageServerTest, APostedMessageLeadsWithItsOutlookFolder) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  vntest::Held<VNMAPIPostedMessage> posted{Load<VNMAPIPostedMessage>(policies, u"Document-100")};
  IMessage* message = static_cast<IMessage*>(posted.p);
  // The mask covers the summary's bits 0x20 and 0x01 as well as 0x10, so this demands that 0x10 is
  // set and that both summary bits are clear.
  EXPECT_EQ(0x10u, posted->GetStateFlags() & 0x31u);
  const std::string html = Open(message, PR_HTML);
  const vntest::ParsedPage page(html);
  // The note stands before the item's own page, so its link is the first one; in a plain summary
  // that place belongs to the title link.
  const std::string link = page.Attribute("a", 0, "href");
  EXPECT_EQ(0u, link.find("outlook://")) << html;
  EXPECT_EQ("outlook://Vantorial%20-%20Sample%20Server/Policies/", link);
  EXPECT_EQ(std::string::npos, link.find(' ')) << "every segment is percent-encoded: " << link;
  EXPECT_NE(std::string::npos, html.find("<body>\r\n<table border=\"1\"")) << "the note is inside the body";
  // 0x1000 is the property id of the message body. With the type PT_STRING8 it asks for 8-bit
  // text, which can be searched without the UTF-16 conversion.
  const std::string text = Open(message, PROP_TAG(PT_STRING8, 0x1000));
  EXPECT_EQ(0u, text.find("Outlook folder path: outlook://")) << text;
  // The note ends in an empty line, and the item's own text follows directly after it.
  EXPECT_NE(std::string::npos, text.find("Policies/\r\n\r\nRules every employee should know")) << text;
}

// The three bodies of a posted message agree: each carries the note with the Outlook folder's
// address, and the RTF keeps the note's link inside the encapsulated HTML's body.
TEST_F(SummaryMessageServerTest, APostedMessagesThreeBodiesCarryTheNote) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  vntest::Held<VNMAPIPostedMessage> posted{Load<VNMAPIPostedMessage>(policies, u"Document-100")};
  IMessage* message = static_cast<IMessage*>(posted.p);
  // The encoded form, expected in the HTML and in the RTF. The plain text is compared with the
  // readable folder names instead.
  const std::string address = "outlook://Vantorial%20-%20Sample%20Server/Policies/";
  const std::string html = Open(message, PR_HTML);
  EXPECT_NE(std::string::npos, html.find("<a href=\"" + address + "\">here</a>")) << html;

  const std::string text = Open(message, PR_BODY_W);
  // Half as many units as bytes, since the body is UTF-16.
  std::u16string wide(text.size() / 2, u'\0');
  std::memcpy(wide.data(), text.data(), wide.size() * 2);
  // The text names the folders as the user reads them; only the link's segments are encoded.
  EXPECT_EQ(0u, WideToUtf8(wide).find("Outlook folder path: outlook://Vantorial - Sample Server/Policies/\r\n\r\n"))
      << WideToUtf8(wide);

  IUnknown* compressed = nullptr;
  ASSERT_EQ(S_OK, message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, &compressed));
  IStream* rtf = nullptr;
  ASSERT_EQ(S_OK, WrapCompressedRTFStream(static_cast<IStream*>(compressed), 0, &rtf));
  const std::string rtfText = StreamBytes(rtf);
  rtf->Release();
  compressed->Release();
  // Each HTML tag stands in its own RTF group.
  const size_t body = rtfText.find("<body>");
  const size_t link = rtfText.find("<a href=\"" + address + "\">");
  ASSERT_NE(std::string::npos, body) << rtfText;
  // This check cannot be left to the comparison below: npos is the largest size_t, so a missing
  // link would still count as standing after the body tag.
  EXPECT_NE(std::string::npos, link) << rtfText;
  EXPECT_LT(body, link) << "the note stands inside the body, which the RTF keeps";
  EXPECT_NE(std::string::npos, rtfText.find("Rules every employee should know"));
}

// The first folder lies directly under the store and the second four levels down, which shows that
// each level adds a segment, in order from the top. Spaces are encoded within a segment, the
// slashes between segments stay, and the address ends in a slash.
TEST_F(SummaryMessageServerTest, ThePostedNoteNamesEveryFolderFromTheTopDown) {
  struct Case {
    const char16_t* folder;
    const char16_t* document;
    const char* link;
  } const cases[] = {
      {u"Collection-13", u"Document-100", "outlook://Vantorial%20-%20Sample%20Server/Policies/"},
      {u"Collection-18", u"Document-102",
       "outlook://Vantorial%20-%20Sample%20Server/Projects/Project%20Aurora/Design/Specifications/"},
  };
  for (const Case& c : cases) {
    // Held releases the message at the end of each round, before the next one is loaded.
    vntest::Held<VNMAPIPostedMessage> posted{Load<VNMAPIPostedMessage>(ServerFolder(c.folder), c.document)};
    const vntest::ParsedPage page(Open(static_cast<IMessage*>(posted.p), PR_HTML));
    EXPECT_EQ(c.link, page.Attribute("a", 0, "href"));
  }
}

TEST_F(SummaryMessageServerTest, APostedMessageWithoutASourceFolderHasNoNote) {
  VNMAPIFolder* projects = ServerFolder(u"Workspace-11");
  // The root workspace sits in no container: there is no folder to point at.
  vntest::Held<VNMAPIPostedMessage> posted{Load<VNMAPIPostedMessage>(projects, u"Workspace-10")};
  // Starts with text in it, so that an empty note afterwards proves that the call cleared it and
  // did not merely leave it alone.
  std::u16string note = u"left";
  // Having no folder to name is not an error: the answer is S_OK with an empty note.
  ASSERT_EQ(S_OK, posted->AppendBodyNote(PR_HTML, &note));
  EXPECT_TRUE(note.empty());
  const std::string html = Open(static_cast<IMessage*>(posted.p), PR_HTML);
  EXPECT_EQ(std::string::npos, html.find("outlook://"));
  // The page itself is still built; only the note is left out.
  EXPECT_NE(std::string::npos, html.find("Enterprise")) << html;
}

}  // namespace

namespace {

// 65001 is the code page number of UTF-8. An ordinary message of the same document serves as the
// counter-example, so the value is shown to come from the summary kinds and not from the item.
TEST_F(SummaryMessageServerTest, SummaryMessagesDeclareTheirHtmlAsUtf8) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  vntest::Held<VNMAPISummaryMessage> summary{Load<VNMAPISummaryMessage>(policies, u"Document-100")};
  vntest::Held<VNMAPIPostedMessage> posted{Load<VNMAPIPostedMessage>(policies, u"Document-100")};
  VNMAPIMessage* plain = LoadMessage(policies, u"Document-100");
  struct Case {
    IMessage* message;
    bool utf8;
  } const cases[] = {{static_cast<IMessage*>(summary.p), true},
                     {static_cast<IMessage*>(posted.p), true},
                     {static_cast<IMessage*>(plain), false}};
  for (const Case& c : cases) {
    SPropValue* value = Get(c.message, PR_INTERNET_CPID);
    ASSERT_NE(nullptr, value);
    // The tag is compared first, because MAPI can return a property it does not have under an
    // error type, and then Value.l is not a code page. The plain message thus passes whether the
    // property is absent or names another code page.
    EXPECT_EQ(c.utf8, value->ulPropTag == PR_INTERNET_CPID && value->Value.l == 65001) << std::hex << value->ulPropTag;
    MAPIFreeBuffer(value);
  }
  // The plain message is not in a Held, so its reference is given back by hand.
  static_cast<IMessage*>(plain)->Release();
}

TEST_F(SummaryMessageServerTest, DisplaySummaryLoadsTheSummaryOfTheMessagesItem) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  VNMAPIMessage* message = LoadMessage(policies, u"Document-100");
  // No Outlook runs here: the display is skipped, the answer is the summary's load.
  struct Case {
    // Bit 1 decides: 0 and 2 lack it and are refused, while 1 and 3 have it and succeed. Bit 2
    // makes no difference to the answer.
    ULONG flags;
    HRESULT expected;
  } const cases[] = {{0, E_INVALIDARG}, {2, E_INVALIDARG}, {1, S_OK}, {3, S_OK}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, message->DisplaySummary(c.flags)) << c.flags;
  static_cast<IMessage*>(message)->Release();
}

}  // namespace

namespace {

// The message text of a status notice as the network-drive program receives it: after the
// 24 zero bytes, the caption and the message, each ending in a zero.
std::u16string NoticeMessage(const std::vector<BYTE>& bytes) {
  // A buffer shorter than the lead gives zero units, because min keeps the unsigned subtraction
  // from wrapping round. For example, 34 bytes with caption "A" and message "Hi" leave (34 - 24) /
  // 2 = 5 units.
  std::u16string units((bytes.size() - std::min(bytes.size(), kStatusNoticeLeadBytes)) / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes.data() + kStatusNoticeLeadBytes, units.size() * 2);
  const size_t captionEnd = units.find(u'\0');
  // Without a zero after the caption there is no message to find, and the empty result matches no
  // expected notice.
  if (captionEnd == std::u16string::npos) return u"";
  const size_t messageEnd = units.find(u'\0', captionEnd + 1);
  // In the example the zeros are at 1 and 4, so this takes 4 - 1 - 1 = 2 units from index 2, which
  // is "Hi". If the last zero is missing, the rest of the buffer is taken.
  return units.substr(captionEnd + 1, messageEnd == std::u16string::npos ? std::u16string::npos : messageEnd - captionEnd - 1);
}

// DisplaySummary fetches the item before the summary is made; when the server cannot answer,
// the user is told with the server's code and the item's name, and the summary still loads.
TEST_F(SummaryMessageServerTest, AFailedFetchOfTheItemSendsTheNoticeAndStillLoadsTheSummary) {
  // Stands in for the network-drive program by its window class and collects what is sent to it.
  // It has to be up before the first DisplaySummary, or a notice would have no window to go to.
  vntest::OtherProgramWindow drive(kDriveUiWindowClass, "pump");
  ASSERT_TRUE(drive.Started());
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  VNMAPIMessage* message = LoadMessage(policies, u"Document-100");
  // The first case has zero times and injects nothing, so it is the good fetch. A server status
  // appears in the notice as it is (-201), whereas the HTTP failure 503 is reported as -400.
  struct Case {
    vnclient::sim::Failure failure;
    const char16_t* notice;  // null: none
  } const cases[] = {
      {vnclient::sim::Failure::Status(0, 0), nullptr},
      {vnclient::sim::Failure::Status(-201),
       u"Object property data could not be retrieved from Vantorial due to a network or processing error. Outlook may "
       u"not display the item correctly.\n\nError Code: -201\nItem: Employee handbook"},
      {vnclient::sim::Failure::Http(503),
       u"Object property data could not be retrieved from Vantorial due to a network or processing error. Outlook may "
       u"not display the item correctly.\n\nError Code: -400\nItem: Employee handbook"},
  };
  // The notices about the item so far (the store may send others of its own).
  const auto itemNotices = [&] {
    std::vector<std::u16string> texts;
    for (const auto& received : drive.Received()) {
      const std::u16string text = NoticeMessage(received.bytes);
      // Filters by kind and by the opening words, so that other notices do not disturb the
      // comparison.
      if (received.kind == kStatusNoticeKind && text.find(u"Object property data") == 0) texts.push_back(text);
    }
    return texts;
  };
  // Grows along with the window's list, which is never emptied: no texts after the first case, one
  // after the second, two after the third. A repeated or late notice would therefore show up too.
  std::vector<std::u16string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.status);
    if (c.failure.times) vnclient::sim::InjectFailure(vnclient::sim::Operation::kFetch, c.failure);
    EXPECT_EQ(S_OK, message->DisplaySummary(1));
    // Drops whatever is left of the injected failure, so that it cannot reach the next case.
    vnclient::sim::ClearFailures();
    if (c.notice) expected.push_back(c.notice);
    EXPECT_EQ(expected, itemNotices()) << "a notice for each failed fetch, none for a good one";
  }
  static_cast<IMessage*>(message)->Release();
}

}  // namespace
