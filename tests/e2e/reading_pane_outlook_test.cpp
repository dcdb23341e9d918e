// Internet mails kept on the server as documents, selected in the simulated Outlook and shown
// by Item.Display: what the item window reads of each (subject, sender, recipients, sent and
// received times, importance, body, every attachment's name, method, size, content id and
// bytes, in any order) is what Python's email package reads in the original file.
#include "outlook_user_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "object_model/item_window.h"
#include "shown_mail_lines.h"
#include "tests/common/command_line.h"

namespace readingpane {

using namespace outlookuser;

using shownmail::Utf8;

class ReadingPaneTest : public OutlookUserMailboxTest {
 protected:
  // Selects the item of the subject in "Contracts".
  void Select(const std::u16string& subject) {
    const vnoutlook::UiFolder contracts = TreeFolder(u"Vantorial", u"Contracts");
    const Bytes id = ItemId(contracts, subject);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(actions::SelectFolder(host_, contracts.folderHex, contracts.storeHex), S_OK);
    EXPECT_EQ(actions::SelectItems(host_, {actions::EntryIdHex(id)}), S_OK);
  }
  // What Item.Display showed of the item.
  static vnoutlook::sim::DisplayedItem Display(IDispatch* item) {
    if (item == nullptr) return {};
    const size_t before = vnoutlook::sim::DisplayedItems().size();
    EXPECT_EQ(outlooktest::Call(item, u"Display", DISPATCH_METHOD, {}, nullptr), S_OK);
    const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
    EXPECT_EQ(shown.size(), before + 1);
    return shown.size() == before + 1 ? shown.back() : vnoutlook::sim::DisplayedItem{};
  }
  // The item of the subject in "Contracts", selected and shown as the reading pane shows it.
  vnoutlook::sim::DisplayedItem Show(const std::u16string& subject) {
    Select(subject);
    Ref<IDispatch> application, explorer, selection, item;
    EXPECT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown()), S_OK);
    if (application.p == nullptr) return {};
    EXPECT_EQ(outlooktest::CallForObject(application.p, u"ActiveExplorer", DISPATCH_METHOD, {}, explorer), S_OK);
    if (explorer.p == nullptr) return {};
    EXPECT_EQ(outlooktest::CallForObject(explorer.p, u"Selection", DISPATCH_PROPERTYGET, {}, selection), S_OK);
    if (selection.p == nullptr) return {};
    EXPECT_EQ(outlooktest::CallForObject(selection.p, u"Item", DISPATCH_METHOD, {1}, item), S_OK);
    return Display(item.p);
  }
  // The reply to the item of the subject in "Contracts", as its window shows it.
  vnoutlook::sim::DisplayedItem ShowReply(const std::u16string& subject) {
    Select(subject);
    EXPECT_EQ(actions::OpenSelectedItem(host_), S_OK);
    EXPECT_EQ(actions::ReplyToSelectedItem(host_), S_OK);
    Ref<IDispatch> application, inspectors, inspector, reply;
    EXPECT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown()), S_OK);
    if (application.p == nullptr) return {};
    EXPECT_EQ(outlooktest::CallForObject(application.p, u"Inspectors", DISPATCH_PROPERTYGET, {}, inspectors), S_OK);
    if (inspectors.p == nullptr) return {};
    outlooktest::Variant count;
    EXPECT_EQ(outlooktest::Call(inspectors.p, u"Count", DISPATCH_PROPERTYGET, {}, count.out()), S_OK);
    EXPECT_EQ(count.v.vt, VT_I4);
    if (count.v.vt != VT_I4) return {};
    EXPECT_EQ(outlooktest::CallForObject(inspectors.p, u"Item", DISPATCH_METHOD, {count.v.lVal}, inspector), S_OK);
    if (inspector.p == nullptr) return {};
    EXPECT_EQ(outlooktest::CallForObject(inspector.p, u"CurrentItem", DISPATCH_PROPERTYGET, {}, reply), S_OK);
    return Display(reply.p);
  }

  std::string PythonReads(const char* sample) {
    const std::string script = scratch_.hostPath("reading_pane.py");
    std::ofstream(script) << shownmail::kMailFileScript;
    const vntest::CommandOutcome read = vntest::RunCommand(
        "/usr/bin/python3 " + vntest::ShellQuoted(script) + " " +
            vntest::ShellQuoted(std::string(std::getenv("VN_SOURCE_DIR")) + "/samples/server/files/mail/" + sample),
        scratch_.hostPath("python-stderr.txt"));
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    return read.out;
  }
};

TEST_F(ReadingPaneTest, TheItemWindowShowsWhatPythonReadsInTheMailFile) {
  const struct {
    const char16_t* subject;
    const char* file;
    long codePage;  // the HTML body is kept as UTF-8 whatever its charset; a plain body as Unicode needs none
  } mails[] = {
      {u"Rechnung März – Fensterreinigung", "invoice-march.eml", -1},
      // windows-1251 texts, a picture by content id with an RFC 2231 name, an enclosed 8-bit mail.
      {u"Ремонт крыши – график", "roof-notice-1251.eml", 65001},
      // iso-2022-jp header words and text; To names a group of two.
      {u"会議の議事録 第3四半期", "minutes-iso-2022-jp.eml", -1},
      // Opaque S/MIME: no body section, the signed whole kept as the attachment "smime.p7m".
      {u"Signed: roof contract Bräunerhof", "roof-contract-signed.eml", -1},
  };
  for (const auto& mail : mails) {
    SCOPED_TRACE(mail.file);
    const vnoutlook::sim::DisplayedItem shown = Show(mail.subject);
    EXPECT_EQ(shownmail::MailFileLines(shown), PythonReads(mail.file));
    EXPECT_EQ(shown.codePage, mail.codePage);
  }
}

// A link kept on the server, opened by its entry identifier through the namespace (as another
// program hands Outlook an item): the window shows the link's page, its description above the
// address, the address in a quoted, escaped attribute in the HTML and in the RTF that carries
// it; the text is the description, else the address. (Before, a link without a description
// showed no body at all.)
TEST_F(ReadingPaneTest, ALinkOpenedByItsEntryIdShowsItsDescriptionAndAddress) {
  const struct {
    const char16_t* folder;
    const char16_t* subject;
    const char* description;  // the server's HTML, as it stands
    const char* address;      // as the HTML's attribute holds it
    const char* text;         // Body
  } links[] = {
      {u"Project Bräunerhof", u"Vendor portal", "Where suppliers upload their offers",
       "https://vendors.example.com/halvik", "Where suppliers upload their offers"},
      {u"Contracts", u"Cleaning schedule", "", "https://intranet.halvik.example/cleaning",
       "https://intranet.halvik.example/cleaning"},
      {u"Project Bräunerhof", u"Site search", "Plans and offers by kind",
       "https://intranet.halvik.example/search?q=plans&amp;kind=&quot;offer&quot;&gt;", "Plans and offers by kind"},
  };
  Ref<IDispatch> application, nameSpace;
  ASSERT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown()), S_OK);
  ASSERT_EQ(outlooktest::CallForObject(application.p, u"GetNamespace", DISPATCH_METHOD, {u"MAPI"}, nameSpace), S_OK);
  for (const auto& link : links) {
    SCOPED_TRACE(Utf8(link.subject));
    const vnoutlook::UiFolder folder = TreeFolder(u"Vantorial", link.folder);
    const Bytes id = ItemId(folder, link.subject);
    ASSERT_FALSE(id.empty()) << "the link is listed in its folder";
    const std::u16string entryHex = actions::EntryIdHex(id);
    Ref<IDispatch> item;
    ASSERT_EQ(outlooktest::CallForObject(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD,
                                         {entryHex.c_str(), folder.storeHex.c_str()}, item),
              S_OK);
    const vnoutlook::sim::DisplayedItem shown = Display(item.p);
    EXPECT_EQ(shown.subject, link.subject);
    const std::string anchor = std::string("<a href=\"") + link.address + "\">" + link.address + "</a>";
    const std::string html = Utf8(shown.htmlBody);
    EXPECT_EQ(html, std::string("<html><body>\r\n") + link.description + "\r\n<hr>\r\n" + anchor + "\r\n</body></html>");
    EXPECT_NE(shown.rtfBody.find("{\\*\\htmltag0 <a href=\"" + std::string(link.address) + "\">}"), std::string::npos)
        << shown.rtfBody;
    std::string text;
    for (char c : Utf8(shown.itemBody))
      if (c != '\r') text.push_back(c);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text, link.text);
  }
}

// A reply to a stored mail goes to its sender alone: neither its To nor its Cc recipients.
TEST_F(ReadingPaneTest, AReplyToAStoredMailGoesToItsSenderAlone) {
  const struct {
    const char16_t* subject;
    const char16_t* sender;
    const char16_t* address;
  } mails[] = {
      {u"Rechnung März – Fensterreinigung", u"Vienna Clean GmbH", u"office@viennaclean.example"},  // To and Cc
      {u"Ремонт крыши – график", u"Иван Петров", u"ivan.petrov@halvik.example"},
  };
  for (const auto& mail : mails) {
    SCOPED_TRACE(Utf8(mail.subject));
    const vnoutlook::sim::DisplayedItem reply = ShowReply(mail.subject);
    ASSERT_EQ(reply.recipients.size(), 1u);
    EXPECT_EQ(reply.recipients[0].type, long{MAPI_TO});
    EXPECT_EQ(reply.recipients[0].name, mail.sender);
    // A one-off entry of the sender's address.
    const std::u16string address = mail.address;
    EXPECT_NE(reply.recipients[0].entryId.find(std::string(reinterpret_cast<const char*>(address.data()),
                                                           address.size() * sizeof(char16_t))),
              std::string::npos);
  }
}

}  // namespace readingpane
