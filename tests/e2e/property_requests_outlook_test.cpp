// Mail whose values the server is asked for when Outlook shows them ("Property requests"),
// opened through the MAPI runtime and read by the simulated Outlook's item window: the
// header's sender, To and Cc, and the three bodies agreeing; a body the upload kept as
// compressed RTF shows that RTF and the HTML it holds, never the server's own text.
#include "mail_members_fixture.h"

#include "object_model/item_window.h"

namespace {

using namespace mailmembers;

const std::vector<std::u16string> kPropertyRequests = {u"Projects (Vantorial Workspace)", u"Project Bräunerhof",
                                                       u"Photos", u"Property requests"};

class PropertyRequestsOutlookTest : public MailMembersTest {
 protected:
  // The workspace "Projects" is listed under the subtree.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
  vnoutlook::sim::DisplayedItem Show(const std::u16string& subject) {
    Ref<IMessage> mail;
    OpenRow(kPropertyRequests, subject, mail);
    vnoutlook::sim::DisplayedItem shown;
    if (mail.p != nullptr) vnoutlook::ReadShownMessage(mail.p, &shown);
    return shown;
  }
};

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

}  // namespace
