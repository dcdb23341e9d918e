// Attachments and recipients of messages whose numbers need more than 16 bits: a store that
// has handed out 65,535 numbers still gives its messages members, and two messages whose
// numbers differ by a multiple of 65,536 (the same low 16 bits) keep their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/message_object.h"
#include "tests/messages/child_values.h"
#include "tests/messages/message_fixture.h"
#include "tests/storekit/cache_reload_fixture.h"

namespace vntest {
namespace {

constexpr ULONG kWideNumberStart = 0x12340;  // above 65,535
constexpr ULONG kLowBitsPeriod = 0x10000;

// The cache kept in memory as well as in files.
class HighNumberedMessageTest : public MessageTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<TestFolderStore> NewStore() override {
    vncache::UseCacheMode(GetParam());
    return MessageTest::NewStore();
  }

  // A new message of the folder numbered just above `last` (the store's counter set there
  // when the process has not already handed out more).
  VNMAPIMessage* NewMessageAfter(ULONG last) {
    store_->counter = last;
    return NewMessage();
  }

  // Gives the message one attachment holding `bytes` as its data and one recipient named
  // `name`; the attachment's number in *attachNumber.
  static void AddMembers(VNMAPIMessage* message, const std::string& bytes, const char16_t* name,
                         ULONG* attachNumber) {
    LPATTACH attach = nullptr;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, attachNumber, &attach), S_OK);
    SPropValue values[2] = {LongValue(PR_ATTACH_METHOD, ATTACH_BY_VALUE), {}};
    values[1].ulPropTag = PR_ATTACH_DATA_BIN;
    values[1].Value.bin.cb = static_cast<ULONG>(bytes.size());
    values[1].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
    ASSERT_EQ(attach->SetProps(2, values, nullptr), S_OK);
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    attach->Release();

    LPADRLIST list = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)), S_OK);
    list->cEntries = 1;
    list->aEntries[0].ulReserved1 = 0;
    list->aEntries[0].cValues = 2;
    ASSERT_EQ(MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)), S_OK);
    list->aEntries[0].rgPropVals[0] = LongValue(PR_RECIPIENT_TYPE, MAPI_TO);
    list->aEntries[0].rgPropVals[1] = WideValue(PR_DISPLAY_NAME_W, name);
    const HRESULT added = message->ModifyRecipients(MODRECIP_ADD, list);
    MAPIFreeBuffer(list->aEntries[0].rgPropVals);
    MAPIFreeBuffer(list);
    ASSERT_EQ(added, S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  }

  // What a fresh object of the message reads back: the attachment's data and entry
  // identifier, and the recipients' names.
  struct Members {
    std::string data;
    std::vector<BYTE> attachEntryId;
    std::vector<std::string> recipientNames;
  };

  Members ReadBack(const BYTE* entryId, ULONG attachNumber) {
    Members members;
    VNMAPIMessage* reopened = nullptr;
    EXPECT_EQ(ReopenMessage(entryId, &reopened, kOpenMessageReadOnly), S_OK);
    if (!reopened) return members;
    MessageRef held{reopened};
    LPATTACH attach = nullptr;
    EXPECT_EQ(reopened->OpenAttach(attachNumber, nullptr, 0, &attach), S_OK);
    if (attach) {
      if (SPropValue* data = ReadProp(attach, PR_ATTACH_DATA_BIN)) {
        members.data.assign(reinterpret_cast<const char*>(data->Value.bin.lpb), data->Value.bin.cb);
        MAPIFreeBuffer(data);
      }
      if (SPropValue* id = ReadProp(attach, PR_ENTRYID)) {
        members.attachEntryId.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        MAPIFreeBuffer(id);
      }
      attach->Release();
    }
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(reopened->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
    if (!table) return members;
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      if (row.cValues != 1) continue;
      members.recipientNames.push_back(row.lpProps[0].ulPropTag == PR_DISPLAY_NAME_W ? Narrow(row.lpProps[0].Value.lpszW)
                                                                                     : "?");
    }
    if (rows) FreeProws(rows);
    table->Release();
    return members;
  }
};
INSTANTIATE_TEST_SUITE_P(FileOrMemory, HighNumberedMessageTest, ::testing::Bool());

TEST_P(HighNumberedMessageTest, AMessageNumberedAbove65535TakesAttachmentsAndRecipients) {
  MessageRef message{NewMessageAfter(kWideNumberStart)};
  ASSERT_GT(message->GetObjectNumber(), 0xFFFFu);
  ULONG attachNumber = 0;
  ASSERT_NO_FATAL_FAILURE(AddMembers(message.p, "wide message data", u"Wide", &attachNumber));
  const Members read = ReadBack(message->EntryIdBytes(), attachNumber);
  EXPECT_EQ(read.data, "wide message data");
  EXPECT_EQ(read.recipientNames, std::vector<std::string>{"Wide"});
}

TEST_P(HighNumberedMessageTest, MessagesWhoseNumbersShareTheirLow16BitsKeepTheirOwnMembers) {
  MessageRef first{NewMessage()};
  const ULONG firstNumber = first->GetObjectNumber();
  MessageRef second{NewMessageAfter(firstNumber + kLowBitsPeriod - 1)};
  ASSERT_EQ(second->GetObjectNumber(), firstNumber + kLowBitsPeriod) << "the process handed out more numbers";
  ULONG firstAttach = 0, secondAttach = 0;
  ASSERT_NO_FATAL_FAILURE(AddMembers(first.p, "bytes of the first", u"First", &firstAttach));
  ASSERT_NO_FATAL_FAILURE(AddMembers(second.p, "bytes of the second, longer", u"Second", &secondAttach));
  ASSERT_EQ(firstAttach, secondAttach) << "both attachments have the same own number";

  const Members firstRead = ReadBack(first->EntryIdBytes(), firstAttach);
  const Members secondRead = ReadBack(second->EntryIdBytes(), secondAttach);
  EXPECT_EQ(firstRead.data, "bytes of the first");
  EXPECT_EQ(secondRead.data, "bytes of the second, longer");
  EXPECT_EQ(firstRead.recipientNames, std::vector<std::string>{"First"});
  EXPECT_EQ(secondRead.recipientNames, std::vector<std::string>{"Second"});
  EXPECT_FALSE(firstRead.attachEntryId.empty());
  EXPECT_NE(firstRead.attachEntryId, secondRead.attachEntryId);
}

}  // namespace
}  // namespace vntest
