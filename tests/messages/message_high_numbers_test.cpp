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

// 74,560 in decimal, with 0x2340 as its low 16 bits: a number cut to 16 bits would name a
// different message.
constexpr ULONG kWideNumberStart = 0x12340;  // above 65,535
// Adding this leaves the low 16 bits alone: 7 and 7 + 65,536 = 65,543 (0x10007) both end in
// 0x0007.
constexpr ULONG kLowBitsPeriod = 0x10000;

// The cache kept in memory as well as in files.
class HighNumberedMessageTest : public MessageTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The mode is set before the base makes the store, so the store's cache is created under the
  // mode of this run.
  std::unique_ptr<TestFolderStore> NewStore() override {
    vncache::UseCacheMode(GetParam());
    return MessageTest::NewStore();
  }

  // A new message of the folder numbered just above `last` (the store's counter set there
  // when the process has not already handed out more).
  VNMAPIMessage* NewMessageAfter(ULONG last) {
    // The counter holds the last number given out, so a caller who wants number n passes n - 1.
    // Tests that depend on the exact number check it afterwards.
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
    // The value points into the caller's string without copying it, and the length leaves out the
    // terminating zero.
    values[1].Value.bin.cb = static_cast<ULONG>(bytes.size());
    values[1].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
    ASSERT_EQ(attach->SetProps(2, values, nullptr), S_OK);
    // The attachment is saved first and the message at the end: in MAPI an attachment's changes
    // become permanent only with the save of its message.
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    attach->Release();

    LPADRLIST list = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)), S_OK);
    list->cEntries = 1;
    list->aEntries[0].ulReserved1 = 0;
    list->aEntries[0].cValues = 2;
    // The properties get an allocation of their own, as MAPI asks for address lists, and so each
    // entry is freed before the list that points to it.
    ASSERT_EQ(MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)), S_OK);
    list->aEntries[0].rgPropVals[0] = LongValue(PR_RECIPIENT_TYPE, MAPI_TO);
    list->aEntries[0].rgPropVals[1] = WideValue(PR_DISPLAY_NAME_W, name);
    // The result is kept and checked only after both buffers are freed, since a failing ASSERT
    // returns from the function at once.
    const HRESULT added = message->ModifyRecipients(MODRECIP_ADD, list);
    MAPIFreeBuffer(list->aEntries[0].rgPropVals);
    MAPIFreeBuffer(list);
    ASSERT_EQ(added, S_OK);
    // Keeps the message open for writing, because tests go on to open its attachment and save it
    // again.
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  }

  // What a fresh object of the message reads back: the attachment's data and entry
  // identifier, and the recipients' names.
  struct Members {
    std::string data;
    std::vector<BYTE> attachEntryId;
    std::vector<std::string> recipientNames;
  };

  // Reads through a second, read-only object, so the answer comes from the cache and not from the
  // object that wrote. A step that fails is reported and leaves its member empty, which the
  // callers' comparisons then show as well.
  Members ReadBack(const BYTE* entryId, ULONG attachNumber) {
    Members members;
    VNMAPIMessage* reopened = nullptr;
    EXPECT_EQ(ReopenMessage(entryId, &reopened, kOpenMessageReadOnly), S_OK);
    if (!reopened) return members;
    // Releases the message on every way out, the early return without a table included.
    MessageRef held{reopened};
    LPATTACH attach = nullptr;
    EXPECT_EQ(reopened->OpenAttach(attachNumber, nullptr, 0, &attach), S_OK);
    if (attach) {
      if (SPropValue* data = ReadProp(attach, PR_ATTACH_DATA_BIN)) {
        // Taken with its length, as binary data has no terminator.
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
    // Asks for far more rows than the one recipient added, so a recipient that belongs to another
    // message would show up too.
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      if (row.cValues != 1) continue;
      // With one column set, the name is the only value of a row. A row without a name has another
      // tag there, and its value must not be read as a string.
      members.recipientNames.push_back(row.lpProps[0].ulPropTag == PR_DISPLAY_NAME_W ? Narrow(row.lpProps[0].Value.lpszW)
                                                                                     : "?");
    }
    if (rows) FreeProws(rows);
    table->Release();
    return members;
  }

  // Two messages whose numbers share their low 16 bits, each with one attachment (the same
  // own number on both) and one recipient.
  struct MessagePair {
    MessageRef first;
    MessageRef second;
    ULONG attachNumber = 0;
  };
  // Fills a struct instead of returning it, because ASSERT needs a void function; callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE to stop with it.
  void MakePair(MessagePair* pair) {
    pair->first.p = NewMessage();
    const ULONG firstNumber = pair->first->GetObjectNumber();
    // With 7 as the first number the counter becomes 65,542, and the second message gets 65,543.
    pair->second.p = NewMessageAfter(firstNumber + kLowBitsPeriod - 1);
    ASSERT_EQ(pair->second->GetObjectNumber(), firstNumber + kLowBitsPeriod) << "the process handed out more numbers";
    ULONG secondAttach = 0;
    ASSERT_NO_FATAL_FAILURE(AddMembers(pair->first.p, "first", u"First", &pair->attachNumber));
    ASSERT_NO_FATAL_FAILURE(AddMembers(pair->second.p, "second", u"Second", &secondAttach));
    // Equal attachment numbers are part of the setup: only the bits above the low 16 of the
    // message number then tell the two attachments apart.
    ASSERT_EQ(pair->attachNumber, secondAttach);
  }

  // The set's GUID is static because the returned name only points to it; the text must likewise
  // outlive the name, which the literals passed here do.
  static MAPINAMEID StringName(const char16_t* text) {
    static GUID set = {0x5d1c0a27, 0x4b31, 0x4e0f, {0x9a, 0x52, 0x11, 0x7e, 0x30, 0x8c, 0x6f, 0x02}};
    MAPINAMEID name{};
    name.lpguid = &set;
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = const_cast<WCHAR*>(text);
    return name;
  }

  // The attachment of the message opened again from its entry identifier, read-only.
  LPATTACH ReopenAttach(VNMAPIMessage* message, ULONG attachNumber, MessageRef* holder) {
    // The reopened message goes to the caller's holder, which keeps it open while the attachment
    // is in use. The attachment itself is the caller's to release.
    VNMAPIMessage* reopened = nullptr;
    EXPECT_EQ(ReopenMessage(message->EntryIdBytes(), &reopened, kOpenMessageReadOnly), S_OK);
    if (!reopened) return nullptr;
    holder->p = reopened;
    LPATTACH attach = nullptr;
    EXPECT_EQ(reopened->OpenAttach(attachNumber, nullptr, 0, &attach), S_OK);
    return attach;
  }
};
INSTANTIATE_TEST_SUITE_P(FileOrMemory, HighNumberedMessageTest, ::testing::Bool());

TEST_P(HighNumberedMessageTest, AMessageNumberedAbove65535TakesAttachmentsAndRecipients) {
  MessageRef message{NewMessageAfter(kWideNumberStart)};
  // Only the range matters here, so the test still holds when the process has already gone past
  // the start number.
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

  // Both messages are written before either is read, so the second taking the place of the first
  // would be seen.
  const Members firstRead = ReadBack(first->EntryIdBytes(), firstAttach);
  const Members secondRead = ReadBack(second->EntryIdBytes(), secondAttach);
  EXPECT_EQ(firstRead.data, "bytes of the first");
  EXPECT_EQ(secondRead.data, "bytes of the second, longer");
  EXPECT_EQ(firstRead.recipientNames, std::vector<std::string>{"First"});
  EXPECT_EQ(secondRead.recipientNames, std::vector<std::string>{"Second"});
  // Without this check an empty identifier on one side would pass the inequality below.
  EXPECT_FALSE(firstRead.attachEntryId.empty());
  EXPECT_NE(firstRead.attachEntryId, secondRead.attachEntryId);
}

TEST_P(HighNumberedMessageTest, AttachmentsOfMessagesSharingTheirLow16BitsKeepTheirOwnNamedProperties) {
  MessagePair pair;
  ASSERT_NO_FATAL_FAILURE(MakePair(&pair));
  MAPINAMEID names[2] = {StringName(u"FirstOnly"), StringName(u"SecondOnly")};
  VNMAPIMessage* messages[2] = {pair.first.p, pair.second.p};
  ULONG tags[2] = {};
  for (int m = 0; m < 2; ++m) {
    LPATTACH attach = nullptr;
    ASSERT_EQ(messages[m]->OpenAttach(pair.attachNumber, nullptr, MAPI_MODIFY, &attach), S_OK);
    // Each attachment gets one name of its own; MAPI_CREATE lets the lookup assign an id to a name
    // that has none yet.
    LPMAPINAMEID asked[] = {&names[m]};
    LPSPropTagArray mapped = nullptr;
    EXPECT_EQ(attach->GetIDsFromNames(1, asked, MAPI_CREATE, &mapped), S_OK);
    if (mapped) tags[m] = mapped->aulPropTag[0];
    MAPIFreeBuffer(mapped);
    EXPECT_EQ(attach->SaveChanges(0), S_OK);
    attach->Release();
    ASSERT_EQ(messages[m]->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  }

  // Starts only after both mappings are saved, so a name that landed on the wrong attachment can
  // be found.
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(m == 0 ? "first" : "second");
    MessageRef holder;
    LPATTACH attach = ReopenAttach(messages[m], pair.attachNumber, &holder);
    ASSERT_NE(attach, nullptr);
    SizedSPropTagArray(1, own) = {1, {tags[m]}};
    LPSPropTagArray ownTags = reinterpret_cast<LPSPropTagArray>(&own);
    ULONG count = 0;
    LPMAPINAMEID* found = nullptr;
    EXPECT_EQ(attach->GetNamesFromIDs(&ownTags, nullptr, 0, &count, &found), S_OK);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(found[0]->ulKind, static_cast<ULONG>(MNID_STRING));
    EXPECT_EQ(Narrow(found[0]->Kind.lpwstrName), Narrow(names[m].Kind.lpwstrName));
    MAPIFreeBuffer(found);

    // 1 - m picks the other message's name: SecondOnly for the first attachment, FirstOnly for the
    // second.
    LPMAPINAMEID other[] = {&names[1 - m]};
    LPSPropTagArray otherTags = nullptr;
    // Without MAPI_CREATE the lookup adds nothing. The result is a warning, so the tag array is
    // still returned and must be freed.
    EXPECT_EQ(attach->GetIDsFromNames(1, other, 0, &otherTags), MAPI_W_ERRORS_RETURNED);
    ASSERT_NE(otherTags, nullptr);
    EXPECT_EQ(PROP_ID(otherTags->aulPropTag[0]), 0u) << "an unmapped name has no id";
    MAPIFreeBuffer(otherTags);
    attach->Release();
  }
}

TEST_P(HighNumberedMessageTest, AttachmentDataWrittenThroughAStreamReachesItsOwnAttachment) {
  MessagePair pair;
  ASSERT_NO_FATAL_FAILURE(MakePair(&pair));
  const std::string written[2] = {"streamed into the first", "streamed into the second, longer"};
  VNMAPIMessage* messages[2] = {pair.first.p, pair.second.p};
  for (int m = 0; m < 2; ++m) {
    LPATTACH attach = nullptr;
    ASSERT_EQ(messages[m]->OpenAttach(pair.attachNumber, nullptr, MAPI_MODIFY, &attach), S_OK);
    IUnknown* opened = nullptr;
    EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                   &opened),
              S_OK);
    if (opened) {
      // The pointer is an IStream already, because that interface was asked for in OpenProperty.
      IStream* stream = static_cast<IStream*>(opened);
      ULONG done = 0;
      EXPECT_EQ(stream->Write(written[m].data(), static_cast<ULONG>(written[m].size()), &done), S_OK);
      // The stream is committed and released before the attachment is saved, so its bytes are in
      // place for that save.
      EXPECT_EQ(stream->Commit(0), S_OK);
      stream->Release();
    }
    EXPECT_EQ(attach->SaveChanges(0), S_OK);
    attach->Release();
    ASSERT_EQ(messages[m]->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  }
  // The attachments held "first" and "second" before; comparing the whole text shows that each was
  // replaced by its own stream's bytes.
  EXPECT_EQ(ReadBack(pair.first->EntryIdBytes(), pair.attachNumber).data, written[0]);
  EXPECT_EQ(ReadBack(pair.second->EntryIdBytes(), pair.attachNumber).data, written[1]);
}

}  // namespace
}  // namespace vntest
