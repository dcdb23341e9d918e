// The attachments and recipients of server messages of a logged-on store: a document's
// content as its one attachment, what a server document refuses, the opening of a server
// attachment's data and its temp file, and the owner row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/attachments/mapi_attachment.h"
#include "messages/message_recipients.h"
#include "tests/messages/child_values.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/messages/message_fixture.h"

namespace vntest {
namespace {

class AttachmentServerTest : public ServerMessageTest {
 protected:
  // Reads at most 50 rows and expects the attachment number in the first column; a row that starts
  // with another property is skipped. Without a table the list is empty and the failed expectation
  // tells why.
  static std::vector<LONG> AttachmentNumbers(IMessage* message) {
    std::vector<LONG> numbers;
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(message->GetAttachmentTable(0, &table), S_OK);
    if (!table) return numbers;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(50, 0, &rows), S_OK);
    for (ULONG r = 0; rows && r < rows->cRows; ++r)
      if (rows->aRow[r].lpProps[0].ulPropTag == PR_ATTACH_NUM) numbers.push_back(rows->aRow[r].lpProps[0].Value.l);
    if (rows) FreeProws(rows);
    table->Release();
    return numbers;
  }

  // The document most tests here share. The caller owns the returned message and hands it to a
  // MessageRef.
  VNMAPIMessage* Handbook() { return LoadMessage(ServerFolder(u"Collection-13"), u"Document-100"); }
};

TEST_F(AttachmentServerTest, ADocumentShowsItsContentAsAttachmentOne) {
  MessageRef document{Handbook()};
  EXPECT_EQ(AttachmentNumbers(document.p), (std::vector<LONG>{1}));
  EXPECT_EQ(AttachmentNumbers(document.p), (std::vector<LONG>{1})) << "filled once";
  LPATTACH attach = nullptr;
  ASSERT_EQ(document->OpenAttach(1, nullptr, 0, &attach), S_OK);
  // GetProps answers in the order of these tags, so the indexes 0 to 4 below depend on it.
  SizedSPropTagArray(5, tags) = {
      5, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_EXTENSION_W, PR_ATTACH_MIME_TAG_W, PR_ATTACH_SIZE, PR_ATTACH_METHOD}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // S_OK, and not the warning for partial errors, means that all five values were found and their
  // unions can be read.
  ASSERT_EQ(attach->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values), S_OK);
  EXPECT_EQ(Narrow(values[0].Value.lpszW), "Employee handbook.pdf");
  EXPECT_EQ(Narrow(values[1].Value.lpszW), ".pdf");
  EXPECT_EQ(Narrow(values[2].Value.lpszW), "application/pdf");
  EXPECT_EQ(values[3].Value.l, 859);
  EXPECT_EQ(values[4].Value.l, ATTACH_BY_VALUE);
  MAPIFreeBuffer(values);
  attach->Release();
}

TEST_F(AttachmentServerTest, AServerDocumentRefusesNewAttachmentsAndRecipients) {
  MessageRef document{Handbook()};
  // Registered as opened for writing, so the refusals below come from the message being a server
  // document. UnregisterOpen has to follow to balance it.
  document->RegisterOpen(kRegisterOpenWritable);
  ULONG number = 0;
  LPATTACH attach = nullptr;
  EXPECT_EQ(document->CreateAttach(nullptr, 0, &number, &attach), E_ACCESSDENIED);
  VNMAPIRecipient* recipient = nullptr;
  EXPECT_EQ(document->CreateRecipient(&recipient), E_ACCESSDENIED);
  document->UnregisterOpen();

  // The document's own attachment is read-only; a rendering position is taken without storing it.
  ASSERT_EQ(document->OpenAttach(1, nullptr, 0, &attach), S_OK);
  SPropValue position = LongValue(PR_RENDERING_POSITION, 7);
  EXPECT_EQ(attach->SetProps(1, &position, nullptr), S_OK);
  SPropValue name = WideValue(PR_ATTACH_LONG_FILENAME_W, u"other.pdf");
  EXPECT_EQ(attach->SetProps(1, &name, nullptr), E_ACCESSDENIED);
  // The accepted position comes first, yet the refused name makes the whole call fail.
  SPropValue both[2] = {position, name};
  EXPECT_EQ(attach->SetProps(2, both, nullptr), E_ACCESSDENIED);
  attach->Release();
}

TEST_F(AttachmentServerTest, OpeningServerDataPreparesTheTempFileAndChecksTheInterface) {
  MessageRef document{Handbook()};
  LPATTACH attach = nullptr;
  ASSERT_EQ(document->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, &attach), S_OK);
  LPUNKNOWN opened = nullptr;
  // The data is asked for as a storage first, which must be refused without leaving an object in
  // opened, since the next call uses the same pointer.
  EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStorage, 0, 0, &opened), E_NOINTERFACE);
  EXPECT_EQ(opened, nullptr);
  // The result is not checked itself, only shown if the path is wrong: the test is about the temp
  // file name that opening prepares.
  const HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &opened);
  if (opened) opened->Release();
  // Gives a reference of its own, released below. The path is a reference into this object, so it
  // may be used only until then.
  VNMAPIAttachment* own = GetProviderAttachment(attach);
  ASSERT_NE(own, nullptr);
  // The temp file is named from the message's handle and the attach number, in the item folder.
  const std::u16string& path = own->FileInfo().Path();
  // 22 is the length of "ATT_Document-100_1.tmp": 4 + 12 + 2 + 4. A shorter path would make the
  // subtraction wrap round and substr throw, so the test stops here.
  ASSERT_GE(path.size(), 22u) << "open answered " << std::hex << hr;
  EXPECT_EQ(Narrow(path.substr(path.size() - 22).c_str()), "ATT_Document-100_1.tmp");
  EXPECT_NE(path.find(u"\\MAPI\\MS\\"), std::u16string::npos) << Narrow(path.c_str());
  own->Release();
  attach->Release();
}

TEST_F(AttachmentServerTest, TheOwnerRowOfADocument) {
  MessageRef document{Handbook()};
  // The address is passed in, so this row does not depend on what the server says about the owner.
  ASSERT_EQ(document->AddOwnerRecipient(u"ann@halvik.example"), S_OK);
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(document->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  const SRow& row = rows->aRow[0];
  // The columns are read by position below, so their number is settled first.
  ASSERT_EQ(row.cValues, 7u);
  EXPECT_EQ(row.lpProps[0].Value.l, 0) << "PR_ROWID";
  EXPECT_EQ(row.lpProps[1].Value.l, MAPI_TO);
  // The display name is the document's and not the owner's; the owner appears in the address that
  // follows.
  EXPECT_EQ(Narrow(row.lpProps[2].Value.lpszW), "Employee handbook");
  EXPECT_EQ(Narrow(row.lpProps[3].Value.lpszW), "ann@halvik.example");
  EXPECT_EQ(Narrow(row.lpProps[4].Value.lpszW), "VNCMSG");
  ASSERT_EQ(row.lpProps[6].ulPropTag, PR_SEARCH_KEY);
  // The address type, a colon and the address, all in capitals: 23 characters, so 46 bytes are
  // expected.
  const std::u16string key = u"SMTP:ANN@HALVIK.EXAMPLE";
  ASSERT_EQ(row.lpProps[6].Value.bin.cb, key.size() * sizeof(WCHAR)) << "the wide text without terminator";
  // A binary value carries no terminator, so the text is built from pointer and length.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(row.lpProps[6].Value.bin.lpb), key.size()), key);
  FreeProws(rows);
  table->Release();
}

// The owner text names the user only ("Ana Ruiz (User-2)"): the address comes from the
// owner's own property, and the recipient table, filled on first use, lists that one row.
TEST_F(AttachmentServerTest, TheOwnersAddressFillsTheRecipientTable) {
  MessageRef document{Handbook()};
  EXPECT_EQ(Narrow(document->GetOwnerAddress().c_str()), "ana.ruiz@halvik.example");
  LPMAPITABLE table = nullptr;
  // No owner row is added by hand here, unlike in the test above: asking for the table has to
  // create it.
  ASSERT_EQ(document->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(Narrow(rows->aRow[0].lpProps[3].Value.lpszW), "ana.ruiz@halvik.example");
  FreeProws(rows);
  table->Release();
}

}  // namespace
}  // namespace vntest
