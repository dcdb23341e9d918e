// Links and wiki pages in their folders' contents tables, as Outlook's message list reads them:
// a collection loaded by PROPFIND (whose class scope is mail and documents) lists its links
// beside its documents, and a wiki lists its pages. (Before, the server's document scope left
// links out, and a wiki was never loaded: both showed no such row.)
#include "mail_members_fixture.h"

namespace linkwikilisting {

using namespace mailmembers;

class LinkAndWikiListingTest : public MailMembersTest {
 protected:
  // The workspaces' collections are listed under the subtree.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
};

TEST_F(LinkAndWikiListingTest, CollectionsListTheirLinksAndAWikiItsPages) {
  const struct {
    std::vector<std::u16string> folder;
    std::vector<std::pair<std::u16string, std::string>> rows;  // subject and message class, among the rows
  } folders[] = {
      {{u"Projects (Vantorial Workspace)", u"Project Bräunerhof"}, {{u"Vendor portal", "IPM.Note.VNLink"}}},
      {{u"Finance (Vantorial Workspace)", u"Contracts"},
       {{u"Cleaning schedule", "IPM.Note.VNLink"}, {u"Cleaning contract", "IPM.Document.AcroExch.Document"}}},
      {{u"Handbook wiki (Vantorial Wiki)"},
       {{u"Getting started", "IPM.Document"}, {u"Onboarding", "IPM.Document"}, {u"Security", "IPM.Document"}}},
  };
  for (const auto& folder : folders) {
    SCOPED_TRACE(Utf8(folder.folder.back().c_str()));
    IMAPIFolder* opened = Folder(folder.folder);
    ASSERT_NE(opened, nullptr);
    Ref<IMAPITable> table;
    ASSERT_EQ(opened->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    Rows rows(table.p, {PR_SUBJECT_W, PR_MESSAGE_CLASS_W});
    for (const auto& [subject, messageClass] : folder.rows) {
      size_t found = 0;
      for (ULONG i = 0; i < rows.Count(); ++i) {
        if (ShownIn(rows[i], PR_SUBJECT_W) != Utf8(subject.c_str())) continue;
        ++found;
        EXPECT_EQ(ShownIn(rows[i], PR_MESSAGE_CLASS_W), messageClass);
      }
      EXPECT_EQ(found, 1u) << Utf8(subject.c_str());
    }
  }
}

}  // namespace linkwikilisting
