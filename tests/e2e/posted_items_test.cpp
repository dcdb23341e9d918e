// What the server posts to its user, through the MAPI runtime: the desktop client's mail
// component, told by the profile's server-map entry that the server's inbound mail goes to the
// store's service, delivers the posted item into the store's receive folder (the Inbox) as a
// transport's delivery would. Outlook then finds it in the Inbox's contents table, and the
// message opened from there shows the item's summary: its plain-text, HTML and compressed RTF
// bodies agree, and each leads with the note that points at the Outlook folder of the item.
#include "store_logon_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "profile_key.h"
#include "rtf_html_reader.h"
#include "tests/common/hex_text.h"
#include "tests/common/stream_bytes.h"
#include "tests/messages/pages/page_parse.h"
#include "vnclient/inbound_delivery.h"
#include "vnclient/item_requests.h"
#include "platform/win32/kernel/utf.h"
#include "tests/common/outside_readers.h"

namespace {

using rttest::Ref;
using namespace storetest;

using Bytes = std::vector<BYTE>;
typedef LONG (*PostedItemFolderFunction)(LPCWSTR, LPCWSTR, BSTR*, IMAPISession*);

// The folder a renamed collection of the sample server shows: markup, quotes and an ampersand.
constexpr const char* kRenamedCollection = "Collection-18";
constexpr const char* kHostileFolderName = "Plans & \"Q1\" <draft>";

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// One Inbox row: the message's entry identifier, subject and flags.
struct InboxRow {
  Bytes entryId;
  std::u16string subject;
  LONG flags = 0;
};

class PostedItemsTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    // The desktop client's installation: the summary templates and the images they link.
    InstallClientTemplates(install_);
    StartOutlook(host_, store_, subtree_);
  }
  void TearDown() override {
    inbox_.reset();
    subtree_.reset();
    store_.reset();
    host_.Stop();
    ForgetClientTemplates();
    StoreLogonTest::TearDown();
  }
  // The client posts the server item to the user of Outlook's profile.
  HRESULT Post(const std::string& handle) {
    return vnclient::sim::DeliverPostedItem(host_.Session(), serverId_, e2etest::WrittenProfileKey(), handle);
  }
  // The store's receive folder, as Outlook finds its Inbox.
  void OpenInbox() {
    ULONG size = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(store_->GetReceiveFolder(nullptr, 0, &size, &id, nullptr), S_OK);
    ULONG type = 0;
    const HRESULT opened = store_->OpenEntry(size, id, nullptr, MAPI_BEST_ACCESS, &type, inbox_.out_unknown());
    MAPIFreeBuffer(id);
    ASSERT_EQ(opened, S_OK);
  }
  std::vector<InboxRow> InboxRows() {
    std::vector<InboxRow> found;
    Ref<IMAPITable> table;
    EXPECT_EQ(inbox_->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    if (!table.p) return found;
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_FLAGS}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      InboxRow row;
      if (values[0].ulPropTag == PR_ENTRYID)
        row.entryId.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
      if (values[1].ulPropTag == PR_SUBJECT_W) row.subject = values[1].Value.lpszW;
      if (values[2].ulPropTag == PR_MESSAGE_FLAGS) row.flags = values[2].Value.l;
      found.push_back(row);
    }
    FreeProws(rows);
    return found;
  }
  void OpenMessage(const Bytes& id, Ref<IMessage>& message) {
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                                nullptr, MAPI_BEST_ACCESS, &type, message.out_unknown()),
              S_OK);
    EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
  }
  // A body as OpenProperty hands it out.
  static std::string Body(IMessage* message, ULONG tag) {
    Ref<IUnknown> opened;
    EXPECT_EQ(message->OpenProperty(tag, &IID_IStream, 0, 0, opened.out()), S_OK) << std::hex << tag;
    if (!opened.p) return "";
    Ref<IStream> stream;
    EXPECT_EQ(opened->QueryInterface(IID_IStream, stream.out_void()), S_OK);
    return stream.p ? vntest::ReadStreamToEnd(stream.p) : "";
  }
  // PR_BODY_W: UTF-16LE without a byte-order mark, read as UTF-8 for comparisons.
  static std::string TextBody(IMessage* message) {
    const std::string bytes = Body(message, PR_BODY_W);
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    return vnp::Utf16ToUtf8(units);
  }

  vntest::ScratchFolder install_{"vnposteditems"};
  vnoutlook::Host host_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
  Ref<IMAPIFolder> inbox_;
};

TEST_F(PostedItemsTest, APostedDocumentArrivesInTheInboxWithThreeBodiesThatAgreeAndLeadWithItsFolder) {
  // The document's collection was renamed on the server to a name that is markup.
  ASSERT_TRUE(vnclient::sim::RenameServerObject(kRenamedCollection, kHostileFolderName));
  ASSERT_NO_FATAL_FAILURE(OpenInbox());
  ASSERT_TRUE(InboxRows().empty()) << "nothing was posted yet";
  ASSERT_EQ(Post("Document-102"), S_OK);

  const std::vector<InboxRow> rows = InboxRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].flags & MSGFLAG_READ, 0) << "a posted item arrives unread";
  Ref<IMessage> posted;
  OpenMessage(rows[0].entryId, posted);
  ASSERT_NE(posted.p, nullptr);

  // The HTML body: the note's link names each folder from the store down, every segment
  // percent-encoded and the whole escaped for its attribute; none of the name's markup is an
  // element of the page. The summary of the document follows inside the same body.
  const std::string folderPath = "Vantorial - Sample Server/Projects/Project Aurora/Design/" +
                                 std::string(kHostileFolderName) + "/";
  const std::string link =
      "outlook://Vantorial%20-%20Sample%20Server/Projects/Project%20Aurora/Design/"
      "Plans%20%26%20%22Q1%22%20%3Cdraft%3E/";
  const std::string html = Body(posted.p, PR_HTML);
  const vntest::ParsedPage page(html);
  ASSERT_TRUE(page.Parsed()) << html;
  EXPECT_EQ(page.Attribute("a", 0, "href"), link) << html;
  EXPECT_EQ(page.Count("draft"), 0u) << "the folder name is no element of the page";
  EXPECT_EQ(html.rfind("<html>", 0), 0u) << "nothing stands before the page";
  EXPECT_LT(html.find("<body>"), html.find("outlook://")) << "the note is inside the body";
  LPSPropValue codePage = nullptr;
  ASSERT_EQ(HrGetOneProp(posted.p, PR_INTERNET_CPID, &codePage), S_OK);
  EXPECT_EQ(codePage->Value.l, 65001) << "the message says its HTML is UTF-8, as the page does";
  MAPIFreeBuffer(codePage);

  // The text body: the same folder path as the user reads it, then the same summary: the
  // document's description, its server link and its collection, each as it stands.
  const std::string text = TextBody(posted.p);
  EXPECT_EQ(text.rfind("Outlook folder path: outlook://" + folderPath + "\r\n\r\n", 0), 0u) << text;
  EXPECT_EQ(text.find("&amp;"), std::string::npos) << "the text takes the values as they are";
  for (const std::string& value : {std::string("What Aurora must do"), std::string(kHostileFolderName)}) {
    EXPECT_NE(page.AllText().find(value), std::string::npos) << "the page shows " << value;
    EXPECT_NE(text.find(value), std::string::npos) << "the text shows " << value;
  }
  const std::string itemLink = "https://dms.halvik.example/vncgi/vn.py/Get/Document-102";
  EXPECT_EQ(page.Attribute("a", 1, "href"), itemLink) << html;
  EXPECT_NE(text.find(itemLink), std::string::npos);

  // The compressed RTF, decompressed by @kenjiuno/decompressrtf and taken out of its
  // encapsulation by rtf-stream-parser, is the HTML body again, note included.
  const std::string compressed = Body(posted.p, PR_RTF_COMPRESSED);
  ASSERT_FALSE(compressed.empty());
  EXPECT_EQ(Body(posted.p, PR_HTML), html) << "each open builds the same body anew";
  VN_REQUIRE_OUTSIDE_READER(e2etest::RtfReadersInstalled(), "node and the npm readers (VN_NODE_MODULES)");
  std::string fromRtf;
  ASSERT_TRUE(e2etest::HtmlOfCompressedRtf(compressed, install_, &fromRtf)) << fromRtf;
  EXPECT_EQ(WithoutCarriageReturns(fromRtf), WithoutCarriageReturns(html));
}

// The posted message is the posted-items folder's own kind: a notification that may be marked read,
// from which the provider's export finds the Outlook folder of the item it was posted for.
TEST_F(PostedItemsTest, ThePostedMessageIsMarkedReadAndLeadsTheExportToTheItemsFolder) {
  ASSERT_NO_FATAL_FAILURE(OpenInbox());
  ASSERT_EQ(Post("Document-100"), S_OK);
  std::vector<InboxRow> rows = InboxRows();
  ASSERT_EQ(rows.size(), 1u);
  Ref<IMessage> posted;
  OpenMessage(rows[0].entryId, posted);
  ASSERT_NE(posted.p, nullptr);
  LPSPropValue subject = nullptr;
  ASSERT_EQ(HrGetOneProp(posted.p, PR_SUBJECT_W, &subject), S_OK);
  EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Notification: Employee handbook");
  MAPIFreeBuffer(subject);
  EXPECT_EQ(posted->SetReadFlag(0), S_OK) << "only posted-items messages may be marked read";
  rows = InboxRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].flags & MSGFLAG_READ, MSGFLAG_READ);

  auto folderOfPostedItem = reinterpret_cast<PostedItemFolderFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_FolderEntryIdFromPostedItem")));
  ASSERT_NE(folderOfPostedItem, nullptr);
  const std::u16string storeHex = vntest::UpperHex(host_.Stores()[0].entryId);
  BSTR folderHex = nullptr;
  ASSERT_EQ(folderOfPostedItem(storeHex.c_str(), vntest::UpperHex(rows[0].entryId).c_str(), &folderHex,
                               host_.Session()),
            0);
  EXPECT_EQ(std::u16string(folderHex ? folderHex : u""), vntest::UpperHex(ChildId(subtree_.p, u"Policies")));
  SysFreeString(folderHex);
}

// A message the Inbox makes is a posted message from the start: once it names its server
// item and is saved, its body is the item's summary with the note, not a stored body.
TEST_F(PostedItemsTest, AMessageMadeInTheInboxShowsTheItemItNames) {
  ASSERT_NO_FATAL_FAILURE(OpenInbox());
  Ref<IMessage> made;
  ASSERT_EQ(inbox_->CreateMessage(nullptr, 0, made.out()), S_OK);
  SPropValue handle{};
  handle.ulPropTag = kPropServerHandle;
  handle.Value.lpszA = const_cast<char*>("Document-100");
  ASSERT_EQ(made->SetProps(1, &handle, nullptr), S_OK);
  ASSERT_EQ(made->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const std::string text = TextBody(made.p);
  EXPECT_EQ(text.rfind("Outlook folder path: outlook://Vantorial - Sample Server/Policies/\r\n\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Rules every employee should know"), std::string::npos) << text;
}

// The profile's entry keeps the server's inbound mail with the user's own mailbox: the client
// delivers nothing into the store.
class NotRedirectedTest : public PostedItemsTest {
 protected:
  void WriteMachineOptions() override {
    // Read when the service is made, as the add-in makes it.
    SetRegistryDword(HKEY_CURRENT_USER, std::u16string(kClientKey) + u"\\VNCMS\\Settings", u"RedirectInboundMail", 0);
  }
};

TEST_F(NotRedirectedTest, ThePostedItemStaysOutOfTheStore) {
  ASSERT_NO_FATAL_FAILURE(OpenInbox());
  EXPECT_EQ(Post("Document-100"), S_FALSE);
  EXPECT_TRUE(InboxRows().empty());
}

}  // namespace
