// A message's property calls over its cached object: what is answered without the cache,
// the marks written values leave, the write rules (classes of calendars and boards, identity, times), named properties and
// the lists an event is copied with.
#include <algorithm>
#include <cstring>
#include <vector>

#include "storekit/cache/cached_object_handle.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_copy_lists.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

class MessagePropsTest : public ServerMessageTest {
 protected:
  // Two tags go into one request, so a computed tag can be paired with one that needs the cache
  // and the result of the whole call compared. Callers start with a null pointer and free it
  // whatever the call returns.
  static HRESULT GetTwo(IMessage* message, ULONG first, ULONG second, LPSPropValue* values) {
    SizedSPropTagArray(2, two) = {2, {first, second}};
    ULONG count = 0;
    return message->GetProps(reinterpret_cast<LPSPropTagArray>(&two), MAPI_UNICODE, &count, values);
  }
  // Gives midnight on 1 January of the year. The fields left at zero are the time of day, and the
  // conversion ignores the day of the week.
  static FILETIME TimeOf(WORD year) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = 1;
    time.wDay = 1;
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return file;
  }
};

TEST_F(MessagePropsTest, ComputedTagsAreAnsweredWithoutTheCache) {
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  MessageRef unsized{LoadMessage(ServerFolder(u"Collection-26"), u"Document-175")};
  // The cached objects go: only what is computed can still be answered.
  for (VNMAPIMessage* message : {document.p, unsized.p}) {
    // Deleting through the handle removes the cached object while the message object stays alive,
    // so an answer after this loop cannot have been read from the cache.
    MAPIObjectPtr handle(message);
    ASSERT_EQ(handle.Open(FALSE, nullptr, nullptr), S_OK);
    ASSERT_EQ(handle.Delete(), S_OK);
  }
  LPSPropValue values = nullptr;
  // S_OK needs both tags answered, so this one result covers the flags and the size together.
  EXPECT_EQ(GetTwo(static_cast<IMessage*>(document.p), PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE, &values), S_OK);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values[0].Value.l, 0x13);
  EXPECT_GT(values[1].Value.l, 0);
  MAPIFreeBuffer(values);
  values = nullptr;
  // A tag the cache keeps needs the cache.
  EXPECT_NE(GetTwo(static_cast<IMessage*>(document.p), PR_MESSAGE_FLAGS, PR_BODY_HTML, &values), S_OK);
  MAPIFreeBuffer(values);
  values = nullptr;
  // So does the size of a document the server did not count.
  if (unsized->ItemData().GetContentLength() == -1) {
    // A length of -1 leaves the size to the cached object, which is gone. The flags could still be
    // computed, but one unanswered tag is enough to keep the call from returning S_OK.
    EXPECT_NE(GetTwo(static_cast<IMessage*>(unsized.p), PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE, &values), S_OK);
    MAPIFreeBuffer(values);
  }
}

// Which tag lists are answered without the cache, kind by kind: the always-computed tags, the
// appointment times of mail and events, the other computed tags of documents not shown as
// messages, the identity, and a value the content loader already holds.
TEST_F(MessagePropsTest, ATagListIsComputedOnlyWhenEveryTagIsAnsweredWithoutTheCache) {
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  MessageRef storedMail{LoadMessage(ServerFolder(u"Collection-26"), u"Document-172")};
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
  MessageRef event{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-143")};  // with a description
  // This item must be a server document that is shown as a message. Otherwise its row for the
  // computed body, 0 against the other document's 1, would not test that difference.
  ASSERT_TRUE(storedMail->GetStateFlags() & kMsgServerDocument);
  // The low half is PT_SYSTIME and the high half the id 0x820D, which the copy names in the last
  // test place in the appointment property set.
  constexpr ULONG kStart = 0x820D0040;
  struct Row {
    const char* name;
    std::vector<ULONG> tags;
    // The expected answers are numbers because IsComputedTagList is compared with exactly 1 or 0.
    int document, storedMail, mail, event;
  } rows[] = {
      {"always computed", {PR_MSG_STATUS, PR_MESSAGE_DELIVERY_TIME}, 1, 1, 1, 1},
      {"appointment start", {kStart}, 0, 0, 1, 1},
      {"document's computed body", {PR_BODY_W}, 1, 0, 0, 0},
      {"identity", {PR_ENTRYID, PR_INSTANCE_KEY}, 1, 1, 1, 1},
      {"one tag not computed", {PR_MSG_STATUS, PR_IMPORTANCE}, 0, 0, 0, 0},
      {"no tag", {}, 1, 1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SPropTagArray is a count followed by its tags, all ULONG, so a plain vector can take its
    // shape. Two tags give {2, tag, tag}, and the empty row gives {0}, which still leaves a valid
    // count to read.
    std::vector<ULONG> array(1 + row.tags.size());
    array[0] = static_cast<ULONG>(row.tags.size());
    std::copy(row.tags.begin(), row.tags.end(), array.begin() + 1);
    const auto* tags = reinterpret_cast<const SPropTagArray*>(array.data());
    EXPECT_EQ(document->ItemData().IsComputedTagList(tags), row.document);
    EXPECT_EQ(storedMail->ItemData().IsComputedTagList(tags), row.storedMail);
    EXPECT_EQ(mail->ItemData().IsComputedTagList(tags), row.mail);
    EXPECT_EQ(event->ItemData().IsComputedTagList(tags), row.event);
  }
  // A null list is answered 0, unlike the list without tags above, which is answered 1.
  EXPECT_EQ(event->ItemData().IsComputedTagList(nullptr), 0);
  // Once the event's body is loaded, the loader answers it.
  SizedSPropTagArray(1, body) = {1, {PR_BODY_W}};
  // Reading the body through the message makes the content loader fetch it. The tag is checked
  // because a failed read could come back as an error value in the same slot.
  SPropValue* loaded = Get(static_cast<IMessage*>(event.p), PR_BODY_W);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ulPropTag, ULONG{PR_BODY_W});
  MAPIFreeBuffer(loaded);
  // The same tag gave 0 for this event in the table above. Only the load in between has changed
  // the answer, so this check has to stay after the read.
  EXPECT_EQ(event->ItemData().IsComputedTagList(reinterpret_cast<const SPropTagArray*>(&body)), 1);
}

// A written value marks the message by what was written; the server's own values (flags,
// status, dates) and error values mark nothing.
TEST_F(MessagePropsTest, WrittenValuesMarkTheMessageByWhatWasWritten) {
  // Only these bits are compared; other state the loaded event carries does not matter here. The
  // comparison is exact within the mask, so a body that also set kMsgWrittenOther would fail.
  const ULONG kMarks = kMsgServerItemValues | kMsgWrittenOther | kMsgWrittenBody | kMsgWrittenRtf | kMsgSubjectWritten;
  BYTE rtf[] = {0x20, 0, 0, 0};
  struct Row {
    const char* name;
    SPropValue value;
    ULONG marks;
  } rows[] = {
      {"body", {PR_BODY_W, 0, {.lpszW = const_cast<LPWSTR>(u"Agenda")}}, kMsgWrittenBody},
      {"RTF", {PR_RTF_COMPRESSED, 0, {.bin = {sizeof rtf, rtf}}}, kMsgWrittenRtf},
      {"subject", {PR_SUBJECT_W, 0, {.lpszW = const_cast<LPWSTR>(u"Budget review, moved")}},
       kMsgWrittenOther | kMsgServerItemValues | kMsgSubjectWritten},
      {"location", {PROP_TAG(PT_UNICODE, 0x3A0D), 0, {.lpszW = const_cast<LPWSTR>(u"Room Rhine")}}, kMsgWrittenOther},
      {"flags", {PR_MESSAGE_FLAGS, 0, {.l = MSGFLAG_READ}}, 0},
      {"error value", {PROP_TAG(PT_ERROR, 0x3A0D), 0, {.err = MAPI_E_NOT_FOUND}}, 0},
  };
  // The last row reuses the location's id 0x3A0D with the type PT_ERROR. The location sets
  // kMsgWrittenOther and the error sets nothing, so the type decides before the id does.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The event is loaded anew for each row, so that marks from the row before do not add to this
    // one's.
    MessageRef event{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-140")};
    event->ItemData().AbsorbWrittenProp(row.value);
    EXPECT_EQ(event->GetStateFlags() & kMarks, row.marks);
  }
}

TEST_F(MessagePropsTest, CalendarsAndBoardsKeepTheirClassOfItems) {
  // The recorder has to be in place before the first refusal, which shows its text to the user as
  // well as storing it as the message's last error.
  DriveUiRecorder drive;
  struct Row {
    const char16_t* folder;
    const char16_t* item;  // null: a new message of the folder
    const char16_t* refused;
    // The accepted classes show the rule is a loose match: ipm.APPOINTMENT.Special passes in a
    // calendar although its case differs and it has a further part, and IPM.Post.Reply passes on a
    // board.
    const char16_t* accepted;
    const char16_t* error;
  } rows[] = {
      {u"Calendar-21", u"Event-140", u"IPM.Note", u"ipm.APPOINTMENT.Special",
       u"Specified item cannot be stored in Vantorial Calendar."},
      {u"BulletinBoard-22", nullptr, u"IPM.Appointment", u"IPM.Post.Reply",
       u"Specified item cannot be stored in Vantorial Discussion."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(AnsiOfWide(row.folder));
    VNMAPIFolder* folder = ServerFolder(row.folder);
    MessageRef message;
    if (row.item) {
      message.p = LoadMessage(folder, row.item);
    } else {
      message.p = new VNMAPIMessage(folder);
      // A message that was only constructed has no cached object yet, and SetProps needs one to
      // write to.
      ASSERT_EQ(message->CreateCacheEntry(), S_OK);
    }
    // Texts from the previous row are dropped, so the count of one below belongs to this refusal
    // alone.
    DriveUiRecorder::Messages().clear();
    SPropValue value{};
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<WCHAR*>(row.refused);
    LPSPropProblemArray problems = nullptr;
    // A refused class does not fail the call. SetProps returns S_OK and reports the value in the
    // problem array, so a caller that passes null there does not learn of it.
    ASSERT_EQ(message->SetProps(1, &value, &problems), S_OK);
    ASSERT_NE(problems, nullptr);
    ASSERT_EQ(problems->cProblem, 1u);
    EXPECT_EQ(problems->aProblem[0].scode, E_INVALIDARG);
    MAPIFreeBuffer(problems);
    LPMAPIERROR error = nullptr;
    // The error is asked for by the code from the problem array, not by the call's own result,
    // which was S_OK. MAPI_UNICODE makes the returned text wide, hence the cast below.
    ASSERT_EQ(message->GetLastError(E_INVALIDARG, MAPI_UNICODE, &error), S_OK);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(error->lpszError)), row.error);
    MAPIFreeBuffer(error);
    ASSERT_EQ(DriveUiRecorder::Messages().size(), 1u);
    EXPECT_EQ(DriveUiRecorder::Messages()[0], row.error);

    value.Value.lpszW = const_cast<WCHAR*>(row.accepted);
    problems = nullptr;
    ASSERT_EQ(message->SetProps(1, &value, &problems), S_OK);
    // No array and an empty array both mean that the value was accepted.
    EXPECT_TRUE(!problems || problems->cProblem == 0);
    MAPIFreeBuffer(problems);
    // The cache keeps the accepted class only.
    // The cache keeps the accepted class only, in one width or the other.
    if (!row.item) continue;
    // The class may be kept as narrow or wide text, so both tags are requested. The slots follow
    // the order of the request: the narrow form is in slot 0 and the wide one in slot 1.
    SizedSPropTagArray(2, both) = {2, {PR_MESSAGE_CLASS_A, PR_MESSAGE_CLASS_W}};
    ULONG count = 0;
    LPSPropValue stored = nullptr;
    // The result is not checked, because a missing width turns it into a warning. Such a tag still
    // fills its slot with an error type, so the count stays 2.
    message->GetPropsInternal(reinterpret_cast<SPropTagArray*>(&both), MAPI_UNICODE, &count, &stored, FALSE);
    ASSERT_EQ(count, 2u);
    if (PROP_TYPE(stored[0].ulPropTag) == PT_STRING8) {
      EXPECT_EQ(std::string(stored[0].Value.lpszA), AnsiOfWide(row.accepted));
    } else if (PROP_TYPE(stored[1].ulPropTag) == PT_UNICODE) {
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored[1].Value.lpszW)), row.accepted);
    } else {
      ADD_FAILURE() << "no class kept";
    }
    MAPIFreeBuffer(stored);
  }
}

TEST_F(MessagePropsTest, IdentityIsNotWrittenAndTimesStayWithinTheYear3000) {
  MessageRef event{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-140")};
  IMessage* message = static_cast<IMessage*>(event.p);
  constexpr ULONG kTime = PROP_TAG(PT_SYSTIME, 0x0030);
  // FILETIME lists the low word first. This time shares its high word with the limit, midnight on
  // 1 January 3000, and its low word 1 is below 0x302C8000, so it lies about 81 seconds earlier. A
  // check of the high word alone would wrongly cut it.
  const FILETIME justBelowLimit = {0x00000001, 0x0620751E};
  struct Row {
    FILETIME written;
    bool stored;
    FILETIME read;
  } rows[] = {
      {TimeOf(2024), true, TimeOf(2024)},
      {FILETIME{}, true, TimeOf(2024)},  // a zero time leaves the value as it was
      {TimeOf(3500), true, FILETIME{0x302C8000, 0x0620751E}},
      {justBelowLimit, true, justBelowLimit},
  };
  // The rows run in order on one event, and each builds on the last. The zero time reads back as
  // 2024 only because the first row stored that, and the year 3500 is cut to the limit.
  for (const Row& row : rows) {
    SPropValue value{};
    value.ulPropTag = kTime;
    value.Value.ft = row.written;
    ASSERT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    SPropValue* read = Get(message, kTime);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->ulPropTag, kTime);
    EXPECT_EQ(read->Value.ft.dwHighDateTime, row.read.dwHighDateTime);
    EXPECT_EQ(read->Value.ft.dwLowDateTime, row.read.dwLowDateTime);
    MAPIFreeBuffer(read);
  }
  SPropValue identity{};
  identity.ulPropTag = PR_ENTRYID;
  // Four bytes differ in length from a real identifier, so the size read back at the end shows
  // whether the write got through.
  identity.Value.bin.cb = 4;
  BYTE bytes[4] = {1, 2, 3, 4};
  identity.Value.bin.lpb = bytes;
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(message->SetProps(1, &identity, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  // The identity is refused for this value alone, with the call itself returning S_OK, as for a
  // refused class but with a different code.
  EXPECT_EQ(problems->aProblem[0].scode, E_ACCESSDENIED);
  MAPIFreeBuffer(problems);
  SPropValue* entryId = Get(message, PR_ENTRYID);
  ASSERT_NE(entryId, nullptr);
  EXPECT_EQ(entryId->Value.bin.cb, kEntryIdBytes);
  MAPIFreeBuffer(entryId);
}

TEST_F(MessagePropsTest, DocumentsOfTheServerAreNotWritable) {
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  SPropValue value{};
  value.ulPropTag = PR_SUBJECT_W;
  value.Value.lpszW = const_cast<WCHAR*>(u"x");
  // Here the call as a whole fails, instead of returning S_OK with a problem for the one value.
  EXPECT_EQ(document->SetProps(1, &value, nullptr), E_ACCESSDENIED);
}

TEST_F(MessagePropsTest, CreatingANamedPropertyMarksTheNameMapForSaving) {
  MessageRef event{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-140")};
  MAPINAMEID name{};
  GUID set = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  name.lpguid = &set;
  name.ulKind = MNID_STRING;
  name.Kind.lpwstrName = const_cast<WCHAR*>(u"ProjectCode");
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray tags = nullptr;
  // Without MAPI_CREATE an unknown name is only a warning. An array of tags can still come back,
  // so it is freed before the second call.
  EXPECT_EQ(event->GetIDsFromNames(1, names, 0, &tags), MAPI_W_ERRORS_RETURNED);
  MAPIFreeBuffer(tags);
  tags = nullptr;
  // Looking a name up must not mark the map; only the creation below does.
  EXPECT_FALSE(event->GetStateFlags() & kMsgNamesCreated);
  ASSERT_EQ(event->GetIDsFromNames(1, names, MAPI_CREATE, &tags), S_OK);
  ASSERT_NE(tags, nullptr);
  // Ids of named properties start at 0x8000; lower ones belong to tags with a fixed meaning.
  EXPECT_GE(PROP_ID(tags->aulPropTag[0]), 0x8000u);
  EXPECT_TRUE(event->GetStateFlags() & kMsgNamesCreated);
  // Written and read back under that id.
  SPropValue value{};
  // The id comes back without a usable type, so the type is put into the tag before the value is
  // written.
  value.ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_UNICODE);
  value.Value.lpszW = const_cast<WCHAR*>(u"AUR-7");
  ASSERT_EQ(event->SetProps(1, &value, nullptr), S_OK);
  SPropValue* read = Get(static_cast<IMessage*>(event.p), value.ulPropTag);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read->Value.lpszW)), u"AUR-7");
  MAPIFreeBuffer(read);
  MAPIFreeBuffer(tags);
}

TEST_F(MessagePropsTest, EventsAreCopiedWithTheCalendarListsOnly) {
  MessageRef event{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-140")};
  SPropTagArray* tags = nullptr;
  ASSERT_EQ(event->GetCopyPropList(MAPI_UNICODE, &tags, nullptr, nullptr), S_OK);
  ASSERT_NE(tags, nullptr);
  // The exact count pins the calendar lists: adding or removing a tag there has to be matched
  // here.
  EXPECT_EQ(tags->cValues, 237u);
  MAPIFreeBuffer(tags);
  tags = nullptr;
  ASSERT_EQ(event->GetCopyPropList(0, &tags, nullptr, nullptr), S_OK);
  // Without MAPI_UNICODE the text tags have to be the narrow ones.
  for (ULONG i = 0; i < tags->cValues; ++i) EXPECT_NE(PROP_TYPE(tags->aulPropTag[i]), static_cast<ULONG>(PT_UNICODE));
  MAPIFreeBuffer(tags);

  MAPIPropValues values(6);
  for (ULONG tag : {PR_MESSAGE_FLAGS, PR_MSG_STATUS, PR_MESSAGE_SIZE, PR_HASATTACH, PR_IMPORTANCE}) values.AddNumber(tag, 1);
  values.AddNumber(PR_RTF_IN_SYNC, 1);
  // The values are filtered in place. Of the six, the flags, status, size, attachment mark and RTF
  // sync mark are dropped, and the importance moves up to index 0.
  ASSERT_EQ(event->FilterCopyProps(nullptr, values, nullptr, nullptr), 1);
  ASSERT_EQ(values.Count(), 1u);
  EXPECT_EQ(values[0].ulPropTag, static_cast<ULONG>(PR_IMPORTANCE));

  // Names stay aligned with the tags: an unknown tag keeps an empty entry.
  SizedSPropTagArray(3, named) = {3, {0x820D0040, 0x8F01001F, 0xA003001F}};
  ULONG count = 0;
  MAPINAMEID** names = nullptr;
  ASSERT_EQ(event->MapCopyNames(0, reinterpret_cast<const SPropTagArray*>(&named), &count, &names, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_TRUE(IsEqualGUID(*names[0]->lpguid, kPropSetAppointment));
  // A numeric name keeps the tag's own id: 0x820D0040 gives 0x820D. The third tag has a text name
  // instead.
  EXPECT_EQ(names[0]->Kind.lID, 0x820D);
  // The unknown tag still has an entry to point to, and its null set tells the caller that no name
  // was found. Skipping it would shift the third name onto the second tag.
  EXPECT_EQ(names[1]->lpguid, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(names[2]->Kind.lpwstrName)), u"Content-Class");
  MAPIFreeBuffer(names);

  // Other messages copy as the cache does.
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  // The answer 1, in place of S_OK, tells the caller that the message has no list of its own.
  EXPECT_EQ(document->GetCopyPropList(MAPI_UNICODE, &tags, nullptr, nullptr), 1);
}

}  // namespace
}  // namespace vntest
