// The member lists a server mail's content loader fills: attachments from the server's
// attachment tree (numbers, OLE pairs, inline content ids, names, a piece the server cannot
// deliver, a tree the server refuses) and recipients from the record's address lists.
#include <cstring>
#include <string>

#include "inbound/message_content_loader.h"
#include "inbound/message_members.h"
#include "tests/messages/server_message_fixture.h"
#include "vnclient/simulation.h"
#include "vnclient/status.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

// The loading tests share this fixture. The static helpers turn a missing value into a marker that
// can be compared, so one table row can state both what a member holds and what it must not have.
class MessageMembersTest : public ServerMessageTest {
 protected:
  // Failures are injected through free functions and not through the fixture, so one that a test
  // leaves over has to be cleared here. This happens before the base class tears down, so its work
  // does not run with a failure still waiting.
  void TearDown() override {
    vnclient::sim::ClearFailures();
    ServerMessageTest::TearDown();
  }

  // The returned pointer goes straight into a MessageRef at the places that call this, and that
  // reference holds the message while the test uses its loader.
  VNMAPIMessage* Mail(const char16_t* handle) { return LoadMessage(ServerFolder(u"Collection-14"), handle); }

  static std::u16string Text(const VNInstancePropInnerPropCollection& member, ULONG tag) {
    const SPropValue* value = member.Find(tag);
    if (!value) return u"<none>";
    if (PROP_TYPE(tag) == PT_STRING8) {
      const std::string narrow = value->Value.lpszA;
      // Each byte becomes one UTF-16 unit without a code page, which gives the right text for
      // ASCII only.
      return std::u16string(narrow.begin(), narrow.end());
    }
    return value->Value.lpszW;
  }
  // A missing value gives -999, a number that no expectation here uses, so a missing value fails
  // instead of passing as 0. The tag must be of type PT_LONG, since the value is read from that
  // member of the union.
  static LONG Long(const VNInstancePropInnerPropCollection& member, ULONG tag) {
    const SPropValue* value = member.Find(tag);
    return value ? value->Value.l : -999;
  }
  // Tests take this count before a call and compare it afterwards. That shows whether an answer
  // came from the server or from what the loader already had, which the result code alone would
  // not tell.
  static size_t Requests() { return vnclient::sim::RecordedRequests().size(); }
};

TEST_F(MessageMembersTest, TheTreeNumbersPartsByPlaceAndJoinsOlePairs) {
  MessageRef mail{Mail(u"MailMessage-164")};
  VNInstancePropOuterPropList list(kMemberListAttachments);
  ASSERT_EQ(mail->ItemData().Loader().LoadAttachments(list), S_OK);
  // Five pieces: the chart's picture goes with its object, the sheet's source piece goes and
  // its preview is shown inline.
  ASSERT_EQ(list.Count(), 3u);
  struct Expected {
    LONG number;
    LONG method;
    std::u16string display;
    std::u16string longName;
    std::u16string handle;
    std::u16string contentId;
  };
  // The numbers 1, 2 and 5 show that a number is the piece's place in the tree and not its index
  // in the list. The two pieces that drop out leave a gap, and the preview at index 2 keeps number
  // 5.
  const Expected expected[] = {
      {1, ATTACH_BY_VALUE, u"Budget 2024.xlsx", u"Budget 2024.xlsx", u"Document-178", u"<none>"},
      {2, ATTACH_OLE, u"Budget chart", u"Budget chart", u"Document-179", u"<none>"},
      {5, ATTACH_BY_VALUE, u"Budget sheet preview", u"Budget sheet preview.png", u"Document-182", u"VNINLN03"},
  };
  for (size_t i = 0; i < list.Count(); ++i) {
    const VNInstancePropInnerPropCollection& member = list.At(i);
    const Expected& want = expected[i];
    // The number has to agree in two places, the member's own accessor and the PR_ATTACH_NUM value
    // that a MAPI client reads.
    EXPECT_EQ(member.GetAttachNumber(), want.number) << i;
    EXPECT_EQ(Long(member, PR_ATTACH_NUM), want.number) << i;
    EXPECT_EQ(Long(member, PR_ATTACH_METHOD), want.method) << i;
    EXPECT_EQ(Text(member, PR_DISPLAY_NAME_W), want.display) << i;
    EXPECT_EQ(Text(member, PR_ATTACH_LONG_FILENAME_W), want.longName) << i;
    EXPECT_EQ(Text(member, kPropAttachServerHandle), want.handle) << i;
    EXPECT_EQ(Text(member, PR_ATTACH_CONTENT_ID_W), want.contentId) << i;
  }
  // The stored name has a prefix in front of the file name, which must not leak into the display
  // name or long file name checked above.
  EXPECT_EQ(Text(list.At(0), kPropAttachStoredName), u"Attach-1_Budget 2024.xlsx");
  EXPECT_EQ(Text(list.At(0), PR_ATTACH_EXTENSION_W), u".xlsx");
  EXPECT_EQ(Text(list.At(0), PR_ATTACH_MIME_TAG_W),
            u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // The exact size is left open. A missing size would give -999 and fail here as well.
  EXPECT_GT(Long(list.At(0), PR_ATTACH_SIZE), 0);
  EXPECT_NE(list.At(0).Find(PR_CREATION_TIME), nullptr);
  // The OLE object's octet-stream type is no MIME tag of the attachment.
  EXPECT_EQ(Text(list.At(1), PR_ATTACH_MIME_TAG_W), u"<none>");
}

TEST_F(MessageMembersTest, NamesWithoutExtensionTakeTheTypesAndLongNamesKeepTheirText) {
  MessageRef mail{Mail(u"MailMessage-161")};
  VNInstancePropOuterPropList list(kMemberListAttachments);
  ASSERT_EQ(mail->ItemData().Loader().LoadAttachments(list), S_OK);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(Text(list.At(0), PR_ATTACH_LONG_FILENAME_W), u"image1.png");
  EXPECT_EQ(Text(list.At(0), PR_ATTACH_EXTENSION_W), u".png");
  // The title is long and holds letters and a dash outside ASCII, so a cut or a lossy conversion
  // on the way would make the comparisons below fail.
  const std::u16string title =
      u"Protokoll der Sitzung über die Übergabe des Bräunerhofs an die Hausverwaltung, Fassung für alle "
      u"Beteiligten — endgültig";
  // The display name stays the bare title, and only the long file name gets ".txt" added.
  EXPECT_EQ(Text(list.At(1), PR_DISPLAY_NAME_W), title);
  EXPECT_EQ(Text(list.At(1), PR_ATTACH_LONG_FILENAME_W), title + u".txt");
  EXPECT_EQ(Text(list.At(1), PR_COMMENT_W), u"Übergabeprotokoll, unterschrieben");
}

TEST_F(MessageMembersTest, NoTreeIsAskedForWithoutAttachmentsOrForOtherItems) {
  MessageRef lunch{Mail(u"MailMessage-163")};
  VNInstancePropOuterPropList list(kMemberListAttachments);
  // The count is taken after the message is loaded, so only requests made for the attachments can
  // change it.
  const size_t before = Requests();
  // The result 1 is S_FALSE, a success code. A caller that tests only with SUCCEEDED or FAILED
  // cannot tell it from a filled list and has to look at the code or the count.
  EXPECT_EQ(lunch->ItemData().Loader().LoadAttachments(list), 1);
  EXPECT_EQ(Requests(), before);
  EXPECT_TRUE(list.IsEmpty());

  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  // The tree loader is called directly here, so it must turn down this item by itself. The count
  // compared next was taken before Document-100 was loaded, so loading it may not add a request
  // either.
  EXPECT_EQ(document->ItemData().Loader().LoadAttachmentTree(&list), 1);
  EXPECT_EQ(Requests(), before);
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(MessageMembersTest, PartsTheServerCannotDeliverAreLeftOut) {
  MessageRef mail{Mail(u"MailMessage-164")};
  MessageContentLoader& loader = mail->ItemData().Loader();
  // The first field is how many fetches in a row fail, and the other two are the outcome. With 1
  // failure the first piece is lost and two members remain; with 3 failures nothing is left and
  // the last error is returned.
  struct Case {
    int failedFetches;
    HRESULT result;
    size_t members;
  };
  // The result is that of the last piece; the others fill the list all the same.
  for (const Case& c : {Case{1, S_OK, 2}, Case{3, MAPI_E_NETWORK_ERROR, 0}}) {
    vnclient::sim::InjectFailure(vnclient::sim::Operation::kFetch,
                                 vnclient::sim::Failure::Status(vnclient::kStatusBadRequest, c.failedFetches));
    VNInstancePropOuterPropList list(kMemberListAttachments);
    EXPECT_EQ(loader.LoadAttachmentTree(&list), c.result) << c.failedFetches;
    EXPECT_EQ(list.Count(), c.members) << c.failedFetches;
    // The first remaining member still has number 2, so a lost piece does not renumber those after
    // it.
    if (c.members == 2) {
      EXPECT_EQ(list.At(0).GetAttachNumber(), 2);
    }
    // Whatever the case left over is removed, so the next one starts with exactly its own number
    // of failures.
    vnclient::sim::ClearFailures();
  }
}

TEST_F(MessageMembersTest, ATreeRefusedByTheServerGivesNoListAndIsAskedForAgain) {
  MessageRef mail{Mail(u"MailMessage-160")};
  MessageContentLoader& loader = mail->ItemData().Loader();
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kRequest,
                               vnclient::sim::Failure::Status(vnclient::kStatusBadRequest));
  VNInstancePropOuterPropList refused(kMemberListAttachments);
  EXPECT_EQ(loader.LoadAttachmentTree(&refused), E_FAIL);
  EXPECT_TRUE(refused.IsEmpty());
  // The failure is injected a second time because the first was used up by the call above. For the
  // same reason the third attempt below succeeds without ClearFailures.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kRequest,
                               vnclient::sim::Failure::Status(vnclient::kStatusBadRequest));
  // A refused tree gives a null pointer, and the refusal is not remembered: the next call builds
  // the list.
  EXPECT_EQ(loader.GetAttachmentList(), nullptr);

  VNInstancePropOuterPropList* built = loader.GetAttachmentList();
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(built->Count(), 1u);
  EXPECT_EQ(Text(built->At(0), PR_ATTACH_LONG_FILENAME_W), u"Aurora requirements.docx");
  const size_t before = Requests();
  // The same pointer comes back without a request, so the loader keeps the list and the caller
  // must not free it.
  EXPECT_EQ(loader.GetAttachmentList(), built);
  EXPECT_EQ(Requests(), before);
  loader.Reset();
  // Reset drops the kept list, so this call costs one new request. The earlier pointer is not used
  // after this point.
  EXPECT_NE(loader.GetAttachmentList(), nullptr);
  EXPECT_EQ(Requests(), before + 1);
}

TEST_F(MessageMembersTest, RecipientsComeFromTheRecordsToAndCcLists) {
  struct Case {
    const char16_t* mail;
    // The order of the rows matters: "to" recipients come before "cc" recipients, and the index is
    // also the expected row id.
    std::vector<std::pair<LONG, std::u16string>> rows;  // type, address
  };
  const Case cases[] = {
      {u"MailMessage-160", {{MAPI_TO, u"jonas.berg@halvik.example"}, {MAPI_CC, u"marta.nunez@halvik.example"}}},
      // No "cc" list: the "to" recipients stand.
      {u"MailMessage-163", {{MAPI_TO, u"ana.ruiz@halvik.example"}, {MAPI_TO, u"jonas.berg@halvik.example"}}},
  };
  for (const Case& c : cases) {
    MessageRef mail{Mail(c.mail)};
    VNInstancePropOuterPropList list(kMemberListRecipients);
    EXPECT_EQ(mail->ItemData().Loader().LoadRecipients(list), S_OK);
    ASSERT_EQ(list.Count(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const VNInstancePropInnerPropCollection& member = list.At(i);
      EXPECT_EQ(Long(member, PR_ROWID), static_cast<LONG>(i));
      EXPECT_EQ(Long(member, PR_RECIPIENT_TYPE), c.rows[i].first);
      EXPECT_EQ(Text(member, PR_EMAIL_ADDRESS_W), c.rows[i].second);
      EXPECT_EQ(Text(member, PR_ADDRTYPE_W), u"SMTP");
      const SPropValue* key = member.Find(PR_SEARCH_KEY);
      ASSERT_NE(key, nullptr);
      std::u16string expectedKey = u"SMTP:" + c.rows[i].second;
      // The expected key is built apart from the loader. Subtracting 32 turns an ASCII small
      // letter into its capital, as in 0x61 to 0x41, and other units stay as they are.
      for (char16_t& unit : expectedKey) unit = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
      ASSERT_EQ(key->Value.bin.cb, expectedKey.size() * sizeof(char16_t));
      EXPECT_EQ(std::memcmp(key->Value.bin.lpb, expectedKey.data(), key->Value.bin.cb), 0);
      EXPECT_NE(member.Find(PR_ENTRYID), nullptr) << "a one-off identifier";
    }
  }
  MessageRef marta{Mail(u"MailMessage-160")};
  VNInstancePropOuterPropList list(kMemberListRecipients);
  ASSERT_EQ(marta->ItemData().Loader().LoadRecipients(list), S_OK);
  // Index 1 is the "cc" recipient, whose name must keep its letters outside ASCII.
  EXPECT_EQ(Text(list.At(1), PR_DISPLAY_NAME_W), u"Marta Nuñez-Østergaard");
}

TEST_F(MessageMembersTest, TheDirectoriesTakeCopiesOfTheMembers) {
  MessageRef mail{Mail(u"MailMessage-164")};
  MessageContentLoader& loader = mail->ItemData().Loader();
  std::vector<std::unique_ptr<MAPIPropValues>> members;
  ASSERT_EQ(loader.LoadMembers(kMemberListAttachments, &members), S_OK);
  ASSERT_EQ(members.size(), 3u);
  // FindTag gives an index, or a negative number when the tag is absent. It is checked before the
  // cast, since a negative number would become a huge unsigned index.
  const int number = members[2]->FindTag(PR_ATTACH_NUM);
  ASSERT_GE(number, 0);
  EXPECT_EQ((*members[2])[static_cast<ULONG>(number)].Value.l, 5);
  // The copies stay when the loader forgets its list.
  loader.Reset();
  EXPECT_GE(members[0]->FindTag(PR_ATTACH_LONG_FILENAME_W), 0);

  // The vector still holds three attachments when it is passed in again, so a count of 1 shows
  // that old contents are replaced and not added to.
  ASSERT_EQ(loader.LoadMembers(kMemberListRecipients, &members), S_OK);
  EXPECT_EQ(members.size(), 1u);
  // A tag that names neither of the two lists is refused as a bad argument, not answered with an
  // empty list.
  EXPECT_EQ(loader.LoadMembers(0x12340003, &members), E_INVALIDARG);

  MessageRef lunch{Mail(u"MailMessage-163")};
  const size_t before = Requests();
  // Where LoadAttachments answers 1 for this message, LoadMembers answers with an error code. The
  // vector is left empty, so a caller cannot take members of an earlier call for this message's
  // attachments.
  EXPECT_EQ(lunch->ItemData().Loader().LoadMembers(kMemberListAttachments, &members), MAPI_E_NOT_FOUND);
  EXPECT_TRUE(members.empty());
  EXPECT_EQ(Requests(), before);
}

// Stored member text whose last member has no PR_ROWID: the message makes a recipient row only
// from a row id, so that member is given the number after the others' and every member keeps
// a row of its own.
TEST_F(MessageMembersTest, AStoredMemberWithoutRowIdIsNumberedAfterTheOthers) {
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-870"), u"MailMessage-871")};
  ASSERT_NE(mail.p, nullptr);
  std::vector<std::unique_ptr<MAPIPropValues>> members;
  ASSERT_EQ(mail->ItemData().Loader().LoadMembers(kMemberListRecipients, &members), S_OK);
  ASSERT_EQ(members.size(), 3u);
  const LONG expected[] = {0, 1, 2};
  for (size_t i = 0; i < members.size(); ++i) {
    const int rowId = members[i]->FindTag(PR_ROWID);
    ASSERT_GE(rowId, 0) << i;
    EXPECT_EQ((*members[i])[static_cast<ULONG>(rowId)].Value.l, expected[i]) << i;
  }
  // The name shows that the member given row id 2 is still the last one, so numbering it did not
  // move it.
  const int name = members[2]->FindTag(PR_DISPLAY_NAME_W);
  ASSERT_GE(name, 0);
  EXPECT_EQ(std::u16string((*members[2])[static_cast<ULONG>(name)].Value.lpszW), u"Eve");
}

}  // namespace
}  // namespace vntest
