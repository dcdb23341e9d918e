// A document's summary shown in Outlook, as the add-in asks for it: the simulated Outlook runs
// on the profile, its Application is handed to VNCMS32 as the add-in hands it over, and the
// document, opened through the store from its collection's contents table, is asked for
// DisplaySummary(1). Outlook opens the summary message by its identifiers and shows it; what
// its item window read is the page of the document's server item, every server value escaped
// in the HTML and as it stands in the plain text; the summary's cached object is gone after.
#include "store_logon_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "object_model/entry_id_text.h"
#include "storekit/vncms_interfaces.h"
#include "rtf_html_reader.h"
#include "tests/common/other_program_window.h"
#include "tests/messages/pages/page_parse.h"
#include "vnclient/item_requests.h"
#include "vnoutlook/registration.h"
#include "vnoutlook/simulation.h"
#include "tests/common/outside_readers.h"

namespace {

using rttest::Ref;
using namespace storetest;

using Bytes = std::vector<BYTE>;
typedef LONG (*SetParamsFunction)(ULONG, LONG, IUnknown*);

constexpr ULONG kAddinEnds = 0x80;
constexpr ULONG kShowSummary = 0x1;

// A title that is markup, quotes, braces, a backslash and a letter beyond ASCII (UTF-8).
constexpr const char* kHostileTitle = "<img src=x onerror=alert(1)>Plan & \"Budget\" 'Q' {x} \\ \xC3\x9C";

std::u16string WideFromUtf8(const std::string& utf8) {
  std::u16string wide;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      wide.push_back(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      wide.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    }
  }
  return wide;
}

std::string NarrowSummaryText(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string HtmlWithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class SummaryDisplayTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);  // default options
    StoreLogonTest::SetUp();
    vnoutlook::sim::Reset();
    // The desktop client's installation: the summary templates and the images they link.
    InstallClientTemplates(install_);
  }
  void TearDown() override {
    CloseOutlook();
    vnclient::sim::ClearFailures();
    vnoutlook::sim::Reset();
    ForgetClientTemplates();
    StoreLogonTest::TearDown();
  }
  // The add-in's hand-over of Outlook's Application to VNCMS32 on Outlook's thread, and back.
  void HandOverApplication(bool starts) {
    host_.RunOnUiThread([&] { HandOverApplicationHere(starts); });
  }
  void HandOverApplicationHere(bool starts) {
    auto setParams = reinterpret_cast<SetParamsFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_SetCheckinControlParams")));
    ASSERT_NE(setParams, nullptr);
    if (!starts) {
      setParams(kAddinEnds, 0, nullptr);
      return;
    }
    Ref<IUnknown> application;
    ASSERT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out()), S_OK);
    setParams(kAddinStarts, 0, application.p);
  }
  // The message of the collection's contents row with the subject, opened through the store.
  void OpenDocument(IMsgStore* store, IMAPIFolder* subtree, const std::u16string& collection,
                    const std::u16string& subject, Ref<IMessage>& message) {
    Ref<IMAPIFolder> folder;
    OpenById(store, ChildId(subtree, collection), folder);
    ASSERT_NE(folder.p, nullptr);
    Ref<IMAPITable> table;
    ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    Bytes id;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[0].ulPropTag == PR_ENTRYID && values[1].ulPropTag == PR_SUBJECT_W && values[1].Value.lpszW == subject)
        id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
    ASSERT_FALSE(id.empty());
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                               MAPI_BEST_ACCESS, &type, message.out_unknown()),
              S_OK);
    EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
  }

  // Outlook runs with the add-in's Application handed over; the document of the collection's
  // row is asked for DisplaySummary(1) after `before` ran (the changes on the server that
  // the summary is to show). The answer of DisplaySummary.
  HRESULT ShowSummary(const std::u16string& collection, const std::u16string& subject,
                      const std::function<void()>& before) {
    StartOutlook(host_, store_, subtree_);
    HandOverApplication(true);
    Ref<IMessage> document;
    OpenDocument(store_.p, subtree_.p, collection, subject, document);
    Ref<IVNMapiMessage> own;
    if (!document.p || document->QueryInterface(IID_IVNMapiMessage, own.out_void()) != S_OK) return E_NOINTERFACE;
    // The add-in asks on Outlook's thread, the only one Outlook's objects answer.
    HRESULT withoutFlag = S_OK;
    host_.RunOnUiThread([&] { withoutFlag = own->DisplaySummary(0); });
    EXPECT_EQ(withoutFlag, E_INVALIDARG);
    EXPECT_TRUE(vnoutlook::sim::DisplayedItems().empty()) << "nothing is shown without the flag";
    before();
    HRESULT shown = E_FAIL;
    host_.RunOnUiThread([&] { shown = own->DisplaySummary(kShowSummary); });
    return shown;
  }
  // Everything of Outlook's released before it quits; the add-in takes its Application back.
  void CloseOutlook() {
    subtree_.reset();
    store_.reset();
    if (host_.Running()) HandOverApplication(false);
    host_.Stop();
  }

  vntest::ScratchFolder install_{"vnsummarydisplay"};
  vnoutlook::Host host_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
};

TEST_F(SummaryDisplayTest, OutlookShowsTheSummaryOfTheDocumentsServerItemWithItsValuesEscaped) {
  // The document's title changed on the server since the list was read: the summary fetches
  // the item and shows what the server holds now.
  ASSERT_EQ(ShowSummary(u"Policies", u"Employee handbook",
                        [] { ASSERT_TRUE(vnclient::sim::RenameServerObject("Document-100", kHostileTitle)); }),
            S_OK);
  const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
  ASSERT_EQ(shown.size(), 1u);
  const vnoutlook::sim::DisplayedItem& summary = shown[0];
  EXPECT_EQ(summary.subject, u"Summary: " + WideFromUtf8(kHostileTitle));

  // The HTML page names the document with every server value as text: none of the title's
  // markup is an element or attribute of the page.
  const vntest::ParsedPage page(summary.html);
  ASSERT_TRUE(page.Parsed()) << summary.html;
  EXPECT_EQ(page.Text("title", 0), kHostileTitle);
  for (const std::string& attribute : page.Attributes()) {
    const std::string name = attribute.substr(0, attribute.find('='));
    EXPECT_NE(attribute, "img.src=x") << "the title's image is no element of the page";
    EXPECT_EQ(name.find("onerror"), std::string::npos) << attribute;
  }
  EXPECT_NE(page.AllText().find("Rules every employee should know"), std::string::npos);
  EXPECT_EQ(page.Attribute("a", 0, "href"), "https://dms.halvik.example/vncgi/vn.py/Get/Document-100");
  // The plain text takes the values as they are.
  EXPECT_NE(summary.body.find(u"Rules every employee should know"), std::u16string::npos) << summary.body.size() << " units";
  EXPECT_EQ(summary.body.find(u"&amp;"), std::u16string::npos);

  // Shown from a temporary folder: its cached object went when Outlook had shown it.
  Bytes summaryId;
  ASSERT_TRUE(vnoutlook::HexToBytes(summary.entryIdHex, &summaryId));
  ULONG type = 0;
  Ref<IUnknown> gone;
  EXPECT_TRUE(FAILED(store_->OpenEntry(static_cast<ULONG>(summaryId.size()),
                                       reinterpret_cast<LPENTRYID>(summaryId.data()), nullptr, 0, &type, gone.out())));
}

// The three bodies Outlook's item window read agree: the compressed RTF, decompressed by
// @kenjiuno/decompressrtf and taken out of its encapsulation by rtf-stream-parser, gives the
// HTML body back; the plain text carries the same values.
TEST_F(SummaryDisplayTest, TheThreeBodiesOutlookReadsAgree) {
  ASSERT_EQ(ShowSummary(u"Policies", u"Travel policy", [] {}), S_OK);
  const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
  ASSERT_EQ(shown.size(), 1u);
  const vnoutlook::sim::DisplayedItem& summary = shown[0];
  ASSERT_FALSE(summary.html.empty());
  ASSERT_FALSE(summary.compressedRtf.empty());
  for (const char16_t* value : {u"Owner: Ana Ruiz (User-2)", u"/Document-101", u"In: Policies ("})
    EXPECT_NE(summary.body.find(value), std::u16string::npos) << "the text names " << NarrowSummaryText(value);
  // The object model's Body, HTMLBody and RTFBody: the text, the HTML in its code page, and
  // the RTF that encapsulates that HTML.
  EXPECT_EQ(summary.itemBody, summary.body);
  EXPECT_EQ(summary.htmlBody, WideFromUtf8(summary.html));
  EXPECT_EQ(summary.rtfBody.rfind("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 ", 0), 0u) << summary.rtfBody.substr(0, 80);

  VN_REQUIRE_OUTSIDE_READER(e2etest::RtfReadersInstalled(), "node and the npm readers (VN_NODE_MODULES)");
  std::string fromRtf;
  ASSERT_TRUE(e2etest::HtmlOfCompressedRtf(summary.compressedRtf, install_, &fromRtf)) << fromRtf;
  EXPECT_EQ(HtmlWithoutCarriageReturns(fromRtf), HtmlWithoutCarriageReturns(summary.html));
}

// The server cannot answer the summary's fetch: the network-drive program shows the notice
// with the server's code and the document's name, and Outlook still shows the summary of
// what the message knows.
TEST_F(SummaryDisplayTest, AFetchTheServerFailsIsReportedAndTheSummaryStillShows) {
  vntest::OtherProgramWindow drive(u"VantorialDriveUI", "pump");
  ASSERT_TRUE(drive.Started());
  EXPECT_EQ(ShowSummary(u"Policies", u"Employee handbook",
                        [] {
                          vnclient::sim::InjectItemFailure("Document-100", vnclient::sim::Operation::kFetch,
                                                           vnclient::sim::Failure::Status(-201));
                        }),
            S_OK);
  const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].subject, u"Summary: Employee handbook");
  EXPECT_NE(vntest::ParsedPage(shown[0].html).AllText().find("Rules every employee should know"), std::string::npos);

  const std::u16string notice =
      u"Object property data could not be retrieved from Vantorial due to a network or processing error. Outlook may "
      u"not display the item correctly.\n\nError Code: -201\nItem: Employee handbook";
  // The logon's own notices come first; one notice is about the item.
  size_t itemNotices = 0;
  for (const auto& received : drive.Received()) {
    std::u16string units(received.bytes.size() / 2, u'\0');
    std::memcpy(units.data(), received.bytes.data(), units.size() * 2);
    if (units.find(u"Object property data") == std::u16string::npos) continue;
    ++itemNotices;
    EXPECT_NE(units.find(notice), std::u16string::npos) << "the notice names the code and the document";
  }
  EXPECT_EQ(itemNotices, 1u);
}

}  // namespace
