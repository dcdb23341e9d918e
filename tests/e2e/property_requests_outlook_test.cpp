// Mail whose values the server is asked for when Outlook shows them ("Property requests"),
// opened through the MAPI runtime and read by the simulated Outlook's item window: the
// header's sender, To and Cc, and the three bodies agreeing; a body the upload kept as
// compressed RTF shows that RTF and the HTML it holds, never the server's own text. Each
// opened mail costs the server one PROPFIND (counted from the client's recorded requests); a
// reply whose CDATA the server left unsplit is repaired to the same bodies; a -400 answer
// is told at the drive window and takes the mail's row out of the folder's table; a server
// HTML body links the pictures it shows to the mail's attachments.
#include "mail_members_fixture.h"
#include "message_save_fixture.h"

#include <algorithm>
#include <cstring>

#include "object_model/item_window.h"
#include "tests/common/other_program_window.h"

namespace {

using namespace mailmembers;

const std::vector<std::u16string> kPropertyRequests = {u"Projects (Vantorial Workspace)", u"Project Bräunerhof",
                                                       u"Photos", u"Property requests"};

class PropertyRequestsOutlookTest : public MailMembersTest {
 protected:
  // The workspace "Projects" is listed under the subtree.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
  void TearDown() override {
    vnclient::sim::ClearFailures();
    vnclient::sim::PlanReplyForm(vnclient::sim::ReplyForm::kModel);
    vnclient::sim::ClearRecordedRequests();
    MailMembersTest::TearDown();
  }
  vnoutlook::sim::DisplayedItem Show(const std::u16string& subject) {
    Ref<IMessage> mail;
    OpenRow(kPropertyRequests, subject, mail);
    vnoutlook::sim::DisplayedItem shown;
    if (mail.p != nullptr) vnoutlook::ReadShownMessage(mail.p, &shown);
    return shown;
  }
};

// The mail's own value requests since the last clear: PROPFINDs of its handle, without the
// attachment tree's.
std::vector<vnclient::sim::RecordedRequest> ValueRequestsOf(const std::string& handle) {
  std::vector<vnclient::sim::RecordedRequest> found;
  for (const auto& request : vnclient::sim::RecordedRequests())
    if (request.path == "PROPFIND/" + handle && request.bodyNames != std::vector<std::string>{"mail_message_tree"})
      found.push_back(request);
  return found;
}

// The server's HTML body of "Markers in the body", which its CDATA section keeps as it is.
constexpr const char16_t* kMarkersHtml =
    u"<html><body><p>Keep <code>a]]>b</code> and <![CDATA[x]]> as written: Grüße €</p></body></html>";
constexpr const char* kMarkersText = "Keep a]]>b and <![CDATA[x]]> as written: Grüße €";

TEST_F(PropertyRequestsOutlookTest, TheItemWindowShowsTheSenderTheListsAndTheBodies) {
  const struct {
    const char16_t* subject;
    const char16_t* to;
    const char16_t* cc;
    bool rtf;              // the mail keeps a compressed RTF
    const char* text;      // what the bodies hold
    const char* notShown;  // a text no body may hold
  } cases[] = {
      {u"Markers in the body", u"Jonas Berg", u"Marta Nuñez-Østergaard", false, " as written: Gr", "<none>"},
      {u"Kept as RTF", u"Jonas Berg; Marta Nuñez-Østergaard", u"", true, "Kept as RTF: the agenda for Monday",
       "Not the stored body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.subject));
    const vnoutlook::sim::DisplayedItem shown = Show(c.subject);
    EXPECT_EQ(shown.subject, c.subject);
    EXPECT_EQ(shown.sender, u"Ana Ruiz");
    EXPECT_EQ(shown.displayTo, c.to);
    EXPECT_EQ(shown.displayCc, c.cc);
    const std::string body = Utf8(shown.itemBody.c_str());
    const std::string html = Utf8(shown.htmlBody.c_str());
    EXPECT_EQ(!shown.compressedRtf.empty(), c.rtf);
    for (const std::string* form : {&body, &html, c.rtf ? &shown.rtfBody : &body}) {
      EXPECT_NE(form->find(c.text), std::string::npos) << *form;
      EXPECT_EQ(form->find(c.notShown), std::string::npos) << *form;
    }
  }
}

// Opening a mail for reading costs the server one PROPFIND, by the item's handle alone
// (Depth 0), for all it shows: the size, the body, the listed values under their tags'
// names, a kept RTF instead of any server body. Showing it again asks nothing more. (Before,
// each value the reader read was a request of its own, "body" up to three times, and values
// the server lacks were asked again on every read.)
TEST_F(PropertyRequestsOutlookTest, AnOpenedMailCostsOnePropfind) {
  const struct {
    const char16_t* subject;
    const char* handle;
    std::vector<const char*> asked;     // among the names of the one request
    std::vector<const char*> notAsked;  // not in it
  } cases[] = {
      {u"Markers in the body", "MailMessage-881", {"size", "body", "zpv_0x6816101F", "zpv_0x0070001F"},
       {"zpv_0x10090102"}},
      {u"Kept as RTF", "MailMessage-882", {"size", "zpv_0x10090102", "zpv_0x8004001E"}, {"body"}},
      {u"Nothing kept", "MailMessage-883", {"size", "body", "to", "cc"}, {"zpv_0x10090102"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.subject));
    views_.RowId(Folder(kPropertyRequests), c.subject);  // the list is read before the clear
    vnclient::sim::ClearRecordedRequests();
    const vnoutlook::sim::DisplayedItem shown = Show(c.subject);
    EXPECT_EQ(shown.subject, c.subject);
    const auto requests = ValueRequestsOf(c.handle);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    ASSERT_FALSE(requests[0].headers.empty());
    EXPECT_EQ(requests[0].headers[0].name, "Depth");
    EXPECT_EQ(requests[0].headers[0].text, "0");
    const std::vector<std::string>& names = requests[0].bodyNames;
    for (const char* name : c.asked) EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    for (const char* name : c.notAsked) EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;

    vnclient::sim::ClearRecordedRequests();
    const vnoutlook::sim::DisplayedItem again = Show(c.subject);
    EXPECT_EQ(again.itemBody, shown.itemBody);
    EXPECT_EQ(again.htmlBody, shown.htmlBody);
    EXPECT_EQ(again.compressedRtf, shown.compressedRtf);
    EXPECT_TRUE(ValueRequestsOf(c.handle).empty());
  }
}

// The real server leaves "]]>" inside the CDATA of a body: the one reply is repaired, and
// Outlook shows exactly the server's HTML and text.
TEST_F(PropertyRequestsOutlookTest, AReplyWithUnsplitCdataShowsTheServersBodiesUnchanged) {
  views_.RowId(Folder(kPropertyRequests), u"Markers in the body");
  vnclient::sim::ClearRecordedRequests();
  vnclient::sim::PlanReplyForm(vnclient::sim::ReplyForm::kUnsplitCdata, 1);
  const vnoutlook::sim::DisplayedItem shown = Show(u"Markers in the body");
  // The server's body is asked for once per body form the reader opens; each reply is mended.
  for (const auto& request : ValueRequestsOf("MailMessage-881")) EXPECT_EQ(request.status, 0);
  EXPECT_EQ(shown.htmlBody, kMarkersHtml);
  EXPECT_EQ(Utf8(shown.itemBody.c_str()).rfind(kMarkersText, 0), 0u) << Utf8(shown.itemBody.c_str());
  EXPECT_EQ(shown.sender, u"Ana Ruiz");
}

// The server answers the mail's request with a processing error: the drive window tells it
// once with the item's name, the value asked is not shown, and the mail's row leaves the
// folder's contents table (the failure marked the message).
TEST_F(PropertyRequestsOutlookTest, AProcessingErrorIsToldAndTakesTheRowOut) {
  vntest::OtherProgramWindow drive(u"VantorialDriveUI", "pump");
  ASSERT_TRUE(drive.Started());
  IMAPIFolder* folder = Folder(kPropertyRequests);
  ASSERT_NE(folder, nullptr);
  Ref<IMAPITable> contents;
  ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, contents.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_ENTRYID}};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  savetest::TableEvents events;
  ULONG connection = 0;
  ASSERT_EQ(contents->Advise(fnevTableModified, &events, &connection), S_OK);
  const Bytes id = RowId(folder, u"Markers in the body");
  savetest::DeliverMessages();
  events.events.clear();

  vnclient::sim::ClearRecordedRequests();
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kRequest, vnclient::sim::Failure::Http(500));
  Ref<IMessage> mail;
  OpenEntry(id, MAPI_BEST_ACCESS, mail);
  ASSERT_NE(mail.p, nullptr);
  vnoutlook::sim::DisplayedItem shown;
  vnoutlook::ReadShownMessage(mail.p, &shown);
  savetest::DeliverMessages();

  // The reading's one request failed, so the size it asked first is not shown; the server
  // answers the next read again.
  const auto requests = ValueRequestsOf("MailMessage-881");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].status, -400);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].status, 0);
  EXPECT_EQ(shown.size, -1);
  EXPECT_EQ(shown.subject, u"Markers in the body");

  const std::u16string notice =
      u"Object property data could not be retrieved from Vantorial due to a network or processing error. Outlook may "
      u"not display the item correctly.\n\nError: Vantorial server processing error (code -400)\nItem: Markers in "
      u"the body";
  size_t told = 0;
  for (const auto& received : drive.Received()) {
    std::u16string units(received.bytes.size() / 2, u'\0');
    std::memcpy(units.data(), received.bytes.data(), units.size() * 2);
    if (units.find(u"Object property data") == std::u16string::npos) continue;
    ++told;
    EXPECT_NE(units.find(notice), std::u16string::npos) << Utf8(units.c_str());
  }
  EXPECT_EQ(told, 1u);
  EXPECT_EQ(savetest::EventsOf(events.events, TABLE_ROW_DELETED), 1u);
  contents->Unadvise(connection);
}

// A server mail whose HTML body shows pictures its attachments hold, by a content id the
// server's attachments no longer carry and by a web address naming the picture's file: opening it
// gives each picture's attachment the content id its source names, so that Outlook links
// them; the body stays as the server wrote it.
TEST_F(PropertyRequestsOutlookTest, TheServersHtmlBodyLinksItsPicturesToTheAttachments) {
  Ref<IMessage> mail;
  OpenRow(kPropertyRequests, u"Site plan pictures", mail);
  vnoutlook::sim::DisplayedItem shown;
  vnoutlook::ReadShownMessage(mail.p, &shown);
  const std::string html = Utf8(shown.htmlBody.c_str());
  EXPECT_NE(html.find("<img src=\"cid:site-plan.png\" width=\"320\" height=\"200\">"), std::string::npos) << html;

  Ref<IMAPITable> table;
  ASSERT_EQ(mail->GetAttachmentTable(MAPI_UNICODE, table.out()), S_OK);
  Rows pictures(table.p, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_CONTENT_ID_W});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"site-plan.png", "site-plan.png"},
      {"halvik-logo.png", "https://intranet.halvik.example/pictures/halvik-logo.png"},
  };
  ASSERT_EQ(pictures.Count(), expected.size());
  for (ULONG i = 0; i < pictures.Count(); ++i) {
    EXPECT_EQ(ShownIn(pictures[i], PR_ATTACH_LONG_FILENAME_W), expected[i].first);
    EXPECT_EQ(ShownIn(pictures[i], PR_ATTACH_CONTENT_ID_W), expected[i].second);
  }
}

}  // namespace
