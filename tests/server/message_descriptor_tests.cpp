// The message descriptor from each way it is filled (an object of a multistatus reply, its
// property record, a client item), over the sample server's documents, mail, events, posts,
// wiki pages, links and custom classes; the document class table, class families, the class
// hint of client data, subject prefixes and stored mail file names; identity columns.
#include "server/message_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storekit/properties/prop_values.h"
#include "platform/win32/kernel/modules.h"
#include "state/global_options.h"
#include "server/item_prop_record.h"
#include "server/object_handles.h"
#include "server/reply_objects.h"
#include "support/core_link.h"
#include "tests/server/fake_descriptor_store.h"
#include "tests/server/sample_server_fixture.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::FakeDescriptorStore;
using vntest::FakeOwner;
using vntest::PathOf;

// Serves trace and failure text only, not comparisons. Each UTF-16 unit from 0x80 up becomes one
// '?', so a surrogate pair shows as two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Prefixes as the library loads them, with alternate ones from the machine settings.
void LoadPrefixes(const std::u16string& altReply = u"", const std::u16string& altForward = u"") {
  // The prefix list is global and outlives a test, so it is emptied before the load.
  GlobalOptions.SubjectPrefixes = {};
  const std::u16string key = u"Software\\Halvik\\Vantorial Client\\OutlookClient\\AltPrefixes";
  // Removes alternates written by an earlier call. The result is ignored because the key need not
  // exist. An empty argument then writes no value, which leaves that alternate absent.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  if (!altReply.empty()) vntest::SetStringValue(HKEY_LOCAL_MACHINE, key, u"SubjectPrefix.RE", altReply);
  if (!altForward.empty()) vntest::SetStringValue(HKEY_LOCAL_MACHINE, key, u"SubjectPrefix.FW", altForward);
  // GetModuleHandleW(nullptr) is the running test program, which is named as the resource module
  // before the prefixes are loaded.
  VnsupSetResourceModule(GetModuleHandleW(nullptr));
  // A failed ASSERT leaves only this helper, and the calling test carries on. The macro also needs
  // the helper to return void.
  ASSERT_EQ(LoadSubjectPrefixes(), 0);
}

// Neither key outranks the other across the table, because row order decides. ".PDF" wins over
// "text/plain", yet "application/msword" wins over ".xlsx" since the Word row comes before the
// Excel row.
TEST(MessageClassTest, DocumentClassesByExtensionThenContentType) {
  struct Case {
    const char16_t* extension;
    const char* contentType;
    // Changes the answer for ".url": with true it is a text file, with false the plain document
    // class.
    bool fromReply;
    const char* expected;
  };
  // Letter case does not matter for either key, and a null or empty content type leaves the
  // extension to decide. The type is compared with its parameters, so "text/plain; charset=utf-8"
  // finds no row and ends at plain "IPM.Document".
  const Case cases[] = {
      {u".PDF", "text/plain", false, "IPM.Document.AcroExch.Document"},   // the PDF row by extension first
      {u".xlsx", "application/msword", false, "IPM.Document.Word.Document.8"},  // Word's type before Excel
      {nullptr, "APPLICATION/VND.VISIO", false, "IPM.Document.Visio.Drawing.6"},
      {u".txt", nullptr, false, "IPM.Document.textfile"},
      {u".jpg", "", false, "IPM.Document.jpegfile"},
      {u".png", "image/png", false, "IPM.Document"},
      {u".url", nullptr, true, "IPM.Document.textfile"},
      {u".url", nullptr, false, "IPM.Document"},
      {nullptr, "text/plain; charset=utf-8", false, "IPM.Document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_STREQ(DocumentClassFor(c.extension, c.contentType, c.fromReply), c.expected);
  }
}

// Classes match without regard to case and also as the start of a longer class, so
// "ipm.note.vnlink.x" is still a link. The link class has to be told apart from other "IPM.Note."
// classes, as VNMsgOnDoc belongs to the note family.
TEST(MessageClassTest, FamiliesOfClasses) {
  struct Case {
    const char* messageClass;
    // A fallback for a message class that is not known. "IPM.Whatever" becomes a task in an
    // "IPF.Task" folder but stays unknown in an "IPF.Note" folder.
    const char* folderClass;
    int family;
  };
  const Case cases[] = {
      {"IPM.Note.VNLink", nullptr, kFamilyLink},     {"ipm.note.vnlink.x", nullptr, kFamilyLink},
      {"IPM.Note.VNMsgOnDoc", nullptr, kFamilyNote}, {"IPM.Document.textfile", nullptr, kFamilyDocument},
      {"IPM.Post.VNDiscussion", nullptr, kFamilyPost}, {"IPM.Appointment", nullptr, kFamilyAppointment},
      {"IPM.Schedule.Meeting.Request", nullptr, kFamilyMeeting}, {"IPM.DistList", nullptr, kFamilyDistList},
      {"IPM.Whatever", "IPF.Task", kFamilyTask},      {"IPM.Whatever", "IPF.Note", kFamilyUnknown},
      {"", nullptr, kFamilyUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageClassFamilyOf(c.messageClass, c.folderClass), c.family) << c.messageClass;
}

TEST(MessageClassTest, OnlyAMappedWeblogEntryCodeNamesWeblogEntries) {
  // Unmapped, "WeblogEntry" has the unknown code 16 like every class the client does not
  // know; those items are no weblog entries.
  EXPECT_FALSE(IsWeblogEntryTypeCode(16, 16));
  // The first argument is the item's code and the second the code mapped to the class name. With a
  // mapping of 33, an item of code 33 matches, while 34 and the unknown code 16 do not.
  EXPECT_TRUE(IsWeblogEntryTypeCode(33, 33));
  EXPECT_FALSE(IsWeblogEntryTypeCode(34, 33));
  EXPECT_FALSE(IsWeblogEntryTypeCode(16, 33));
}

// The hint may stand anywhere in the text, and the class is what lies between its parentheses. A
// hint without parentheses, or with the closing one absent, is E_UNEXPECTED; text without the hint
// is MAPI_E_NOT_FOUND.
TEST(MessageClassTest, ClassHintOfClientData) {
  struct Case {
    const char16_t* text;
    // Null text gives 1, which counts as success under SUCCEEDED() although no class was found.
    // Callers must therefore compare with S_OK before they use the string.
    HRESULT result;
    const char* messageClass;
  };
  const Case cases[] = {
      {u"x;OutlookMessageClass(IPM.Note.Custom);y", S_OK, "IPM.Note.Custom"},
      {u"OutlookMessageClass IPM.Note.X", E_UNEXPECTED, ""},
      {u"OutlookMessageClass(IPM.Note.X", E_UNEXPECTED, ""},
      {u"other(1)", MAPI_E_NOT_FOUND, ""},
      {nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    std::string found;
    EXPECT_EQ(ParseClientDataMessageClass(c.text, &found), c.result);
    // The output string has a checked value only after S_OK; what it holds after another result is
    // left open here.
    if (c.result == S_OK) {
      EXPECT_EQ(found, c.messageClass);
    }
  }
}

class SubjectPrefixTest : public vntest::SupportMachineTest {};

// The prefix comes back in its configured spelling, not the subject's: "aw: Termin" gives "AW:".
// Blanks around the rest are dropped, so "Re:  Lunch " gives "Lunch", and no blank is needed after
// the colon. A subject without a match, even "  RE: x" with its leading blanks, is returned whole
// with an empty prefix.
TEST_F(SubjectPrefixTest, SplitsAtTheConfiguredPrefixesOnly) {
  LoadPrefixes(u"AW:", u"WG:");
  struct Case {
    const char16_t* subject;
    const char16_t* prefix;
    const char16_t* normalized;
  };
  const Case cases[] = {
      {u"Re:  Lunch ", u"RE:", u"Lunch"},
      {u"FW: Budget 2024, final", u"FW:", u"Budget 2024, final"},
      {u"aw: Termin", u"AW:", u"Termin"},
      {u"WG:Protokoll", u"WG:", u"Protokoll"},
      {u"Aurora: requirements ready", u"", u"Aurora: requirements ready"},
      {u"Re Lunch", u"", u"Re Lunch"},  // no colon: never split
      {u"  RE: x", u"", u"  RE: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.subject));
    std::u16string normalized, prefix;
    SplitSubjectPrefix(c.subject, &normalized, &prefix);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(normalized, c.normalized);
  }
  // Emptied again so that "AW:" and "WG:" do not reach tests that run later in the same process.
  GlobalOptions.SubjectPrefixes = {};
}

// A file name cannot hold a colon, so an underscore or blank after a known prefix is read as one.
// "re_ Budget.eml" loses its extension and becomes "re: Budget", keeping its own letter case,
// unlike the split above. "REPORT.msg" has no separator after "RE" and loses just the extension,
// while "Notes.txt" is no mail file and stays as it is.
TEST_F(SubjectPrefixTest, StoredMailFileNamesReadAsSubjects) {
  LoadPrefixes(u"AW:");
  struct Case {
    const char16_t* name;
    const char16_t* subject;
  };
  const Case cases[] = {
      {u"RE_Budget.msg", u"RE: Budget"}, {u"re_ Budget.eml", u"re: Budget"}, {u"FW Minutes.MSG", u"FW: Minutes"},
      {u"AW_Termin", u"AW: Termin"},     {u"REPORT.msg", u"REPORT"},         {u"Notes.txt", u"Notes.txt"},
      {u"RE_", u"RE:"},                   {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeDocumentSubject(c.name), c.subject) << Narrow(c.name);
  GlobalOptions.SubjectPrefixes = {};
}

// A message with its folder in a store.
struct MessageFixture {
  // The folder's entry ID is built from "5-0.fld", which is why message paths in these tests end
  // in "-5-0.msg". The folder class matters where the message's own class is not known.
  explicit MessageFixture(const char* folderClass = "IPF.Note") {
    BYTE id[kEntryIdBytes];
    BuildEntryId("5-0.fld", store.uid, id);
    folder.SetEntryId(id);
    folder.SetClass(folderClass);
    folder.SetDisplayName(u"Projects");
  }
  // Declaration order is construction order: the owners take the addresses of the members before
  // them, so they must come last. A copied fixture would still point into the original one.
  FakeDescriptorStore store;
  VNObjectDescriptor folder{MAPI_FOLDER};
  FakeOwner folderOwner{&folder, &store};
  VNObjectDescriptorMessage message;
  // Links the message's owner to the folder's owner. Requests that the message cannot answer go on
  // to the folder along this chain.
  FakeOwner messageOwner{&message, &store, &folderOwner};
};

// The flags land on the owner, not on the descriptor. They depend on both the base type and the
// class: the same "IPM.Note" with "message/rfc822" gets 0x40080000 as a document and nothing as a
// mail message.
TEST(MessageDescriptorTest, ItemFlagsFromTheClass) {
  struct Case {
    const char* messageClass;
    const char* contentType;
    int base;
    ULONG flagsBefore;
    ULONG flagsAfter;
  };
  // The rows differ bit by bit. A note class on a document brings 0x40000000, the two VNMsgOn
  // classes add 0x20000000, and VNMsgOnIMail or "message/rfc822" adds 0x00080000. If the stored
  // message flag is already set, the content type adds nothing.
  const Case cases[] = {
      {"IPM.Note.VNMsgOnDoc", "", kTypeDocument, 0, 0x60000000},
      {"IPM.Note.VNMsgOnIMail", "", kTypeDocument, 0, 0x60080000},
      {"IPM.Document", "", kTypeDocument, 0, 0},                            // family 0: untouched
      {"IPM.Note", "MESSAGE/RFC822", kTypeDocument, 0, 0x40080000},          // stored Internet mail
      {"IPM.Note", "text/plain", kTypeDocument, 0, 0x40000000},
      {"IPM.Note", "message/rfc822", kTypeDocument, kMessageFlagStoredMessage, kMessageFlagStoredMessage},
      {"IPM.Note", "message/rfc822", kTypeMailMessage, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageClass);
    MessageFixture fixture;
    fixture.messageOwner.flags = c.flagsBefore;
    fixture.message.SetClass(c.messageClass);
    fixture.message.SetServerIdentity(c.base, c.base, 5);
    SPropValue type = {};
    type.ulPropTag = PR_OBJECT_TYPE;
    type.Value.l = MAPI_MESSAGE;
    // For rows without a content type this call alone must produce the flags, so the class and the
    // server identity have to be set before it.
    ASSERT_EQ(fixture.message.AbsorbProps(&fixture.messageOwner, &type, 1), S_OK);
    if (*c.contentType) {
      // The content type comes from a reply or item; absorb through a record.
      BYTE* record = nullptr;
      std::u16string wide(c.contentType, c.contentType + std::strlen(c.contentType));
      ASSERT_EQ(ItemPropRecord::SetNamedString(kItemNameContentType, wide.c_str(), &record), S_OK);
      // The call above may already have set bits on the owner, so the starting flags are put back
      // before the record is absorbed.
      fixture.messageOwner.flags = c.flagsBefore;
      ASSERT_EQ(fixture.message.InitFromPropRecord(&fixture.messageOwner, record, false), S_OK);
      // Filling from the record sets class, identity and flags anew, so the row's values are
      // restored while the content type stays. The class is then sorted into its family before the
      // document is marked, because marking depends on that family.
      fixture.message.SetClass(c.messageClass);
      fixture.message.SetServerIdentity(c.base, c.base, 5);
      fixture.messageOwner.flags = c.flagsBefore;
      fixture.message.ClassifyMessageClass(&fixture.messageOwner);
      fixture.message.MarkDocumentMessage(&fixture.messageOwner);
      GlobalFree(record);
    }
    EXPECT_EQ(fixture.messageOwner.flags, c.flagsAfter);
  }
}

// The record number is drawn from the store and placed before the folder's own path. With a
// counter of 40, a number of 41 would give "41-5-0.msg" and also serve as the row ID.
TEST(MessageDescriptorTest, NewIdentityNumbersTheMessageBelowItsFolder) {
  MessageFixture fixture;
  fixture.store.counter = 40;
  ASSERT_EQ(fixture.message.InitNewIdentity(&fixture.messageOwner), S_OK);
  const ULONG number = fixture.message.GetRecordNumber();
  EXPECT_GT(number, 40u);
  EXPECT_EQ(PathOf(fixture.message), std::to_string(number) + "-5-0.msg");
  EXPECT_EQ(fixture.message.GetRowId(), static_cast<LONG>(number));
  // No server object: the message may be modified.
  EXPECT_EQ(fixture.message.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ | MAPI_ACCESS_DELETE | MAPI_ACCESS_MODIFY));
  EXPECT_EQ(fixture.message.GetAccessLevel(), 1);
  // The read-only flag on the owner leaves just the read right and lowers the access level from 1
  // to 0.
  MessageFixture readOnly;
  readOnly.messageOwner.flags = kMessageFlagReadOnly;
  readOnly.message.SetServerIdentity(3, 3, 9);
  ASSERT_EQ(readOnly.message.InitNewIdentity(&readOnly.messageOwner), S_OK);
  EXPECT_EQ(readOnly.message.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ));
  EXPECT_EQ(readOnly.message.GetAccessLevel(), 0);

  // The entry ID alone is enough to recover the record number and row ID. The modify right that
  // the new message had does not come back with it.
  VNObjectDescriptorMessage reopened;
  reopened.InitWithEntryId(&fixture.messageOwner, fixture.message.EntryId());
  EXPECT_EQ(reopened.GetRecordNumber(), number);
  EXPECT_EQ(reopened.GetRowId(), static_cast<LONG>(number));
  EXPECT_EQ(reopened.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ | MAPI_ACCESS_DELETE));
}

TEST(MessageDescriptorTest, ContainersCannotBeMessagesAndFallbacksReachTheFolder) {
  MessageFixture fixture("IPF.Task");
  SPropValue values[2] = {};
  values[0].ulPropTag = kPropServerReference;
  // SPropValue holds non-const pointers, hence the cast. The text is a literal, so nothing may
  // write through it.
  values[0].Value.lpszA = const_cast<char*>("Collection-42");
  // A reference to a collection names a container, so the fill is refused and the object type
  // remains 0.
  ASSERT_EQ(fixture.message.AbsorbProps(&fixture.messageOwner, values, 1), E_UNEXPECTED);
  EXPECT_EQ(fixture.message.GetObjectType(), 0u);

  MessageFixture task("IPF.Task");
  values[0].ulPropTag = PR_MESSAGE_CLASS_A;
  values[0].Value.lpszA = const_cast<char*>("IPM.Whatever");
  ASSERT_EQ(task.message.AbsorbProps(&task.messageOwner, values, 1), S_OK);
  // The class says nothing here, so the family comes from the "IPF.Task" folder, reached through
  // the owner chain.
  EXPECT_EQ(task.message.GetFamily(), kFamilyTask);
  // A delivery time of 0 is not the message's: the request goes on to the folder, which
  // does not compute it either.
  EXPECT_EQ(task.message.GetComputedProp(PR_MESSAGE_DELIVERY_TIME, nullptr, nullptr, &task.messageOwner), kNotHandled);
  MAPIPropValues answer(2);
  ASSERT_EQ(answer.Allocate(2), S_OK);
  // The parent's name is the folder's display name, which the fixture set to "Projects".
  EXPECT_EQ(task.message.GetComputedProp(PR_PARENT_DISPLAY_W, &answer, nullptr, &task.messageOwner), kHandled);
  EXPECT_EQ(std::u16string(answer[0].Value.lpszW), u"Projects");
  // What neither the message nor its folder computes is not computed.
  EXPECT_EQ(task.message.GetComputedProp(PR_FOLDER_TYPE, &answer, nullptr, &task.messageOwner), kNotHandled);
}

TEST(MessageDescriptorTest, ExtraValuesHoldFourTags) {
  VNObjectDescriptorMessage message;
  // Fills every slot with its own tag, so the checks below run against a full table.
  for (ULONG i = 0; i < VNObjectDescriptorMessage::kExtraValues; ++i) {
    SPropValue value = {};
    value.ulPropTag = PROP_TAG(PT_LONG, 0x8100 + i);
    value.Value.l = static_cast<LONG>(i);
    ASSERT_EQ(message.SetExtraProp(value), S_OK);
  }
  SPropValue again = {};
  again.ulPropTag = PROP_TAG(PT_LONG, 0x8101);
  again.Value.l = 77;
  // A tag already held is overwritten in its slot, even when the table is full: 0x8101 held 1 and
  // now holds 77.
  EXPECT_EQ(message.SetExtraProp(again), S_OK);
  ASSERT_NE(message.FindExtraProp(again.ulPropTag), nullptr);
  EXPECT_EQ(message.FindExtraProp(again.ulPropTag)->Value.l, 77);
  SPropValue fifth = again;
  fifth.ulPropTag = PROP_TAG(PT_LONG, 0x8200);
  // A new tag finds no free slot. The call fails and must leave nothing of the value behind.
  EXPECT_TRUE(FAILED(message.SetExtraProp(fifth)));
  EXPECT_EQ(message.FindExtraProp(fifth.ulPropTag), nullptr);
  EXPECT_EQ(message.FindExtraProp(PROP_TAG(PT_STRING8, 0x8101)), nullptr);  // exact tag only
}

// What each fill path must give for a sample object.
struct Expected {
  const char* handle;
  const char* messageClass;
  int family;
  // The display name keeps its reply prefix, as in "Re: Parking during the renovation"; only the
  // normalized subject drops it.
  const char16_t* subject;
  int link;
  // The handle a property record gives back: the class name of the numeric handle.
  const char* recordReference;
};

// Shared by the item test and the reply test. A new row must also lie in one of the folders the
// reply test lists, and in just one, because that test expects to see each handle exactly once.
const Expected kSampleMessages[] = {
    {"Document-100", "IPM.Document.AcroExch.Document", kFamilyDocument, u"Employee handbook", 0, "File-100"},
    {"Document-102", "IPM.Document.Word.Document.12", kFamilyDocument, u"Aurora requirements", 0, "File-102"},
    {"Document-104", "IPM.Document.textfile", kFamilyDocument, u"README", 0, "File-104"},
    {"Document-106", "IPM.Document.Excel.Sheet.12", kFamilyDocument, u"Budget 2024", 0, "File-106"},
    {"Document-108", "IPM.Document", kFamilyDocument, u"Halvik logo", 0, "File-108"},
    {"Document-120", "IPM.Document", kFamilyDocument, u"Getting started", 0, "File-120"},
    {"URL-111", "IPM.Note.VNLink", kFamilyLink, u"Vendor portal", 1, "URL-111"},
    {"Contract-117", "IPM.Document.AcroExch.Document", kFamilyDocument, u"Cleaning contract", 0, "Contract-117"},
    {"Event-140", "IPM.Appointment", kFamilyAppointment, u"Aurora kickoff", 0, "Event-140"},
    {"Bulletin-151", "IPM.Post.VNDiscussion", kFamilyPost, u"Re: Parking during the renovation", 0, "Bulletin-151"},
};

class SampleMessageTest : public vntest::SampleServerTest {
 protected:
  void SetUp() override {
    vntest::SampleServerTest::SetUp();
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    // Drops prefixes left by an earlier test. PostsSplitTheirReplyPrefix still expects "Re:" to be
    // split although it does not call LoadPrefixes itself.
    GlobalOptions.SubjectPrefixes = {};
  }

  // The caller owns the returned reference and must release it. A failed open is recorded but does
  // not end the test, so the pointer, null from the start, is the caller's to check.
  IItemObj* Open(const char* handle) {
    IItemObj* item = nullptr;
    BSTR text = vntest::NewBstr(handle);
    EXPECT_EQ(server_->OpenItem(text, &item), S_OK) << handle;
    SysFreeString(text);
    return item;
  }

  // Fits items and replies. Records are checked separately, because they give back another
  // reference and class.
  static void Check(const VNObjectDescriptorMessage& message, const Expected& expected) {
    EXPECT_EQ(message.GetClass(), expected.messageClass);
    EXPECT_EQ(message.GetFamily(), expected.family);
    EXPECT_EQ(message.GetDisplayName(), expected.subject);
    EXPECT_EQ(message.GetLinkFlag(), expected.link);
    EXPECT_EQ(message.GetServerReference(), expected.handle);
  }
};

TEST_F(SampleMessageTest, ClientItemsOfEveryKind) {
  for (const Expected& expected : kSampleMessages) {
    SCOPED_TRACE(expected.handle);
    IItemObj* item = Open(expected.handle);
    ASSERT_TRUE(item);
    MessageFixture fixture;
    ASSERT_EQ(fixture.message.InitFromItemObject(&fixture.messageOwner, item, true), S_OK);
    // Released before the checks, so the descriptor must not depend on the item once it is filled.
    item->Release();
    Check(fixture.message, expected);
    EXPECT_EQ(PathOf(fixture.message), std::to_string(fixture.message.GetRecordNumber()) + "-5-0.msg");
  }
}

TEST_F(SampleMessageTest, ReplyObjectsAndTheirRecordsOfEveryKind) {
  std::map<std::string, const Expected*> wanted;
  for (const Expected& expected : kSampleMessages) wanted[expected.handle] = &expected;
  std::map<std::string, int> seen;
  for (const char* folder : {"Collection-13", "Collection-15", "Collection-16", "Collection-18", "Collection-19",
                             "Collection-26", "Collection-28", "Wiki-23", "Calendar-21", "BulletinBoard-22"}) {
    SCOPED_TRACE(folder);
    IDispatch* reply = Propfind(folder);
    ASSERT_TRUE(reply);
    const std::string body = Body(reply);
    reply->Release();
    VnXmlObjectCollection objects;
    ASSERT_EQ(ParseMultistatusReply(body, &vntest::kClassMaps, objects), S_OK);
    for (const VnXmlObject& object : objects) {
      auto it = wanted.find(std::string(object.Handle()));
      // Other objects in these folders are passed over silently. A sample object that is absent
      // shows up only in the count at the end.
      if (it == wanted.end()) continue;
      SCOPED_TRACE(it->first);
      MessageFixture fromReply;
      // A class built on another one is treated as its base type; a base code of 0 means the
      // object's own class code is used.
      fromReply.message.SetServerIdentity(0, object.BaseCode() ? object.BaseCode() : object.ClassCode(), 0);
      ASSERT_EQ(fromReply.message.InitFromPropfindItem(&fromReply.messageOwner, object), S_OK);
      Check(fromReply.message, *it->second);
      ++seen[it->first];

      // The record the cache keeps gives the identity and names back; its class comes from
      // the client data (none here: IPM.Note).
      BYTE* record = object.ToPropRecord(0);
      ASSERT_TRUE(record);
      MessageFixture fromRecord;
      ASSERT_EQ(fromRecord.message.InitFromPropRecord(&fromRecord.messageOwner, record, true), S_OK);
      GlobalFree(record);
      EXPECT_EQ(fromRecord.message.GetServerReference(), it->second->recordReference);
      EXPECT_EQ(fromRecord.message.GetDisplayName(), it->second->subject);
      EXPECT_EQ(fromRecord.message.GetClass(), "IPM.Note");
      // Each fill draws a record number of its own, so two descriptors of the same object differ
      // even though their stores are separate.
      EXPECT_NE(fromRecord.message.GetRecordNumber(), fromReply.message.GetRecordNumber());
    }
  }
  // The map's operator[] creates a 0 for a handle that was not met, so a missing object fails here
  // as well as one met twice.
  for (const Expected& expected : kSampleMessages) EXPECT_EQ(seen[expected.handle], 1) << expected.handle;
}

TEST_F(SampleMessageTest, MailFromRepliesRecordsAndItems) {
  IDispatch* reply = Propfind("Collection-14");
  ASSERT_TRUE(reply);
  const std::string body = Body(reply);
  reply->Release();
  VnXmlObjectCollection objects;
  ASSERT_EQ(ParseMultistatusReply(body, &vntest::kClassMaps, objects), S_OK);
  int mails = 0;
  for (const VnXmlObject& object : objects) {
    if (object.ClassCode() != kTypeMailMessage) continue;
    SCOPED_TRACE(std::string(object.Handle()));
    ++mails;
    MessageFixture fromReply;
    fromReply.message.SetServerIdentity(0, kTypeMailMessage, 0);
    ASSERT_EQ(fromReply.message.InitFromPropfindItem(&fromReply.messageOwner, object), S_OK);
    EXPECT_EQ(fromReply.message.GetClass(), "IPM.Note");
    EXPECT_EQ(fromReply.message.GetFamily(), kFamilyNote);
    EXPECT_FALSE(fromReply.message.GetDisplayName().empty());
    if (object.Handle() == "MailMessage-160") {
      EXPECT_EQ(fromReply.message.GetDisplayName(), u"Aurora: requirements ready for review");
      // Received 2024-02-10T09:15:00Z.
      SYSTEMTIME time = {};
      const FILETIME delivery = fromReply.message.GetDeliveryTime();
      // FileTimeToSystemTime applies no time zone, so the hour is 9 on a machine in any zone.
      ASSERT_TRUE(FileTimeToSystemTime(&delivery, &time));
      EXPECT_EQ(time.wYear, 2024);
      EXPECT_EQ(time.wMonth, 2);
      EXPECT_EQ(time.wDay, 10);
      EXPECT_EQ(time.wHour, 9);
      EXPECT_EQ(time.wMinute, 15);
      MAPIPropValues values(1);
      ASSERT_EQ(values.Allocate(1), S_OK);
      // The owner may be null here because the message has a delivery time and answers by itself.
      // Only a time of 0 sends the request on to the folder.
      EXPECT_EQ(fromReply.message.GetComputedProp(PR_MESSAGE_DELIVERY_TIME, &values, nullptr, nullptr), kHandled);
      EXPECT_EQ(values[0].ulPropTag, PR_MESSAGE_DELIVERY_TIME);
    }
    IItemObj* item = Open(std::string(object.Handle()).c_str());
    ASSERT_TRUE(item);
    MessageFixture fromItem;
    ASSERT_EQ(fromItem.message.InitFromItemObject(&fromItem.messageOwner, item, true), S_OK);
    item->Release();
    EXPECT_EQ(fromItem.message.GetClass(), "IPM.Note");
    EXPECT_EQ(fromItem.message.GetDisplayName(), fromReply.message.GetDisplayName());
    EXPECT_EQ(fromItem.message.GetServerReference(), std::string(object.Handle()));
  }
  // Without this count, the test would pass if the loop found no mail at all.
  EXPECT_EQ(mails, 5);
}

TEST_F(SampleMessageTest, StoredMailDocumentsAndClassHintsOfItems) {
  // Needed before the fill: "RE_" in a file name is read as "RE:" only if that prefix is known.
  LoadPrefixes();
  struct Case {
    const char16_t* fileName;
    const char* hint;
    const char* messageClass;
    const char16_t* subject;
    ULONG flags;
  };
  // The extension alone picks the class of stored mail: ".msg" gives VNMsgOnDoc and ".eml" gives
  // VNMsgOnIMail. A hint replaces the document class, except for plain "IPM.Note" in any letter
  // case, which is ignored so that ".txt" still decides.
  const Case cases[] = {
      {u"RE_Budget.msg", nullptr, "IPM.Note.VNMsgOnDoc", u"RE: Budget", 0x60000000},
      {u"FW_ Minutes.eml", nullptr, "IPM.Note.VNMsgOnIMail", u"FW: Minutes", 0x60080000},
      // A document whose class is not a document class holds a stored message.
      {u"README.txt", "IPM.Note.Custom", "IPM.Note.Custom", u"README.txt", 0x40000000},
      {u"README.txt", "ipm.note", "IPM.Document.textfile", u"README.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.fileName));
    IItemObj* item = Open("Document-104");
    ASSERT_TRUE(item);
    BSTR text = SysAllocString(c.fileName);
    item->SetFileName(text);
    item->SetDisplayName(text);
    SysFreeString(text);
    if (c.hint) {
      VARIANT hint;
      VariantInit(&hint);
      // The type has to be set by hand, because VariantClear frees the string only when it is
      // marked as a BSTR.
      V_VT(&hint) = VT_BSTR;
      std::u16string wide(c.hint, c.hint + std::strlen(c.hint));
      hint.bstrVal = SysAllocString(wide.c_str());
      BSTR name = SysAllocString(u"OutlookMessageClass");
      ASSERT_EQ(item->SetProperty(name, vnclient::kKindText, hint), S_OK);
      SysFreeString(name);
      VariantClear(&hint);
    }
    MessageFixture fixture;
    ASSERT_EQ(fixture.message.InitFromItemObject(&fixture.messageOwner, item, true), S_OK);
    item->Release();
    EXPECT_EQ(fixture.message.GetClass(), c.messageClass);
    EXPECT_EQ(fixture.message.GetDisplayName(), c.subject);
    EXPECT_EQ(fixture.messageOwner.flags, c.flags);
  }
  GlobalOptions.SubjectPrefixes = {};
}

TEST_F(SampleMessageTest, PostsSplitTheirReplyPrefix) {
  IItemObj* item = Open("Bulletin-151");
  ASSERT_TRUE(item);
  MessageFixture fixture;
  ASSERT_EQ(fixture.message.InitFromItemObject(&fixture.messageOwner, item, true), S_OK);
  item->Release();
  EXPECT_EQ(fixture.message.GetNormalizedSubject(), u"Parking during the renovation");
  MAPIPropValues values(1);
  ASSERT_EQ(values.Allocate(1), S_OK);
  // The tag's type chooses narrow text, so the UTF-16 subject is converted on its way into the
  // first value.
  ASSERT_EQ(fixture.message.AddNormalizedSubjectProp(PROP_TAG(PT_STRING8, 0x0E1D), values), S_OK);
  EXPECT_STREQ(values[0].Value.lpszA, "Parking during the renovation");
  EXPECT_EQ(fixture.message.IsServerItemView(), 1);  // a bulletin
  // Events may be modified although they are server objects.
  IItemObj* event = Open("Event-140");
  MessageFixture eventFixture;
  ASSERT_EQ(eventFixture.message.InitFromItemObject(&eventFixture.messageOwner, event, true), S_OK);
  event->Release();
  EXPECT_TRUE(eventFixture.message.GetAccess() & MAPI_ACCESS_MODIFY);
  // The bulletin is a server object as well, but unlike the event it gets no modify right.
  EXPECT_FALSE(fixture.message.GetAccess() & MAPI_ACCESS_MODIFY);
}

TEST_F(SampleMessageTest, ContentsRowsAndTheCachedIdentity) {
  IItemObj* item = Open("Document-104");
  ASSERT_TRUE(item);
  MessageFixture fixture;
  ASSERT_EQ(fixture.message.InitFromItemObject(&fixture.messageOwner, item, true), S_OK);
  item->Release();
  SPropValue row[8] = {};
  ULONG count = 0;
  // The count is also the position of the next free entry, so it must start at 0 and the array
  // needs room for what is appended. Six of the eight entries are used here.
  fixture.message.AppendContentsRowProps(&count, row);
  ASSERT_EQ(count, 6u);  // no search key yet
  EXPECT_EQ(row[0].Value.l, static_cast<LONG>(MAPI_MESSAGE));
  EXPECT_EQ(row[1].Value.bin.cb, kEntryIdBytes);
  EXPECT_STREQ(row[3].Value.lpszA, "IPM.Document.textfile");
  EXPECT_EQ(std::u16string(row[4].Value.lpszW), u"README");
  EXPECT_STREQ(row[5].Value.lpszA, "Document-104");

  vntest::PropertyBag cached;
  // Saves the identity first; the class and subject are then put into the bag by hand. Loading
  // must give "IPM.Note.VNLink" and not the document class of the descriptor that was saved.
  ASSERT_EQ(fixture.message.SaveOrLoadIdentity(&cached, kIdentitySave), S_OK);
  SPropValue stored[2] = {};
  stored[0].ulPropTag = PR_MESSAGE_CLASS_A;
  stored[0].Value.lpszA = const_cast<char*>("IPM.Note.VNLink");
  stored[1].ulPropTag = PR_SUBJECT_W;
  stored[1].Value.lpszW = const_cast<WCHAR*>(u"README");
  cached.SetProps(2, stored, nullptr);
  VNObjectDescriptorMessage reloaded;
  reloaded.SetFlags(kDescriptorTracking);
  ASSERT_EQ(reloaded.SaveOrLoadIdentity(&cached, kIdentityLoad), S_OK);
  EXPECT_EQ(reloaded.GetClass(), "IPM.Note.VNLink");
  EXPECT_EQ(reloaded.GetFamily(), kFamilyLink);  // reclassified when the class changed
  EXPECT_EQ(reloaded.GetDisplayName(), u"README");

  VNObjectDescriptorMessage copy;
  // The family, extension and server reference must arrive with the copy itself, since it is not
  // filled from an item or classified again.
  fixture.message.CopyTo(copy, true);
  EXPECT_EQ(copy.GetFamily(), kFamilyDocument);
  EXPECT_EQ(copy.GetFileExtension(), u".txt");
  EXPECT_EQ(copy.GetServerReference(), "Document-104");
}

}  // namespace
