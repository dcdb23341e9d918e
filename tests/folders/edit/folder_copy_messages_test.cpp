// Copying, moving and deleting real messages: server documents loaded into a collection's
// cache and messages saved into folders of the user. A move into Deleted Items deletes on the
// server after one question; the server copies and moves between collections and counts the
// destination; DeleteMessages deletes on
// the server before the cache; SetMessageStatus changes only the masked bits; CreateMessage
// marks the message with the drop's mode; a folder moved into Deleted Items is deleted on
// the server and a copy into it is refused.
#include <string>
#include <vector>

#include "folders/edit/folder_edit_support.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/message_object.h"
#include "state/global_options.h"
#include "state/service_settings.h"
#include "support/registry_keys.h"
#include "tests/folders/folder_edit_fixture.h"
#include "vnclient/item_collection.h"
#include "vnclient/store_records.h"

namespace vntest {
namespace {

using EntryIdBytes = std::vector<BYTE>;

// Adds to the folder-edit fixture what message tests need: server documents cached in a folder,
// messages saved locally, and questions put to the server itself. The cache and the server are
// checked separately, because either could be right while the other is wrong.
class FolderCopyMessagesTest : public FolderEditTest {
 protected:
  // The simulator's records and injected failures are reached through free functions and do not
  // belong to the fixture object, so they are cleared here, after the base set-up, and a test does
  // not start with what an earlier one left.
  void SetUp() override {
    FolderEditTest::SetUp();
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ClearFailures();
    // The sample collections have no access lists naming the user.
    VNClientRegistryKey settings(kServiceSettingsSection);
    settings.SetDword(u"CreateMessage.CheckAcl", 0);
  }
  // A message CreateMessage made in the folder, held until the test ends; null on failure.
  VNMAPIMessage* CreateHeld(VNMAPIFolder* folder) {
    IMessage* message = nullptr;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, &message), S_OK);
    if (!message) return nullptr;
    // The reference from CreateMessage passes to created_, which TearDown releases. The pointer
    // returned below is therefore borrowed: the caller must not release it.
    created_.push_back(message);
    VNMAPICommon* object = GetProviderObject(message);
    // The cast gives null for a null object as well as for one of another type, so callers need
    // only one ASSERT_NE on the result.
    auto* made = dynamic_cast<VNMAPIMessage*>(object);
    if (object) object->Release();  // the held message keeps it
    return made;
  }
  // The held messages are released while the base fixture is still set up; the base tear-down has
  // to stay last.
  void TearDown() override {
    for (IMessage* message : created_) message->Release();
    created_.clear();
    vnclient::sim::ClearFailures();
    FolderEditTest::TearDown();
  }

  // Server items made messages of the folder, as a load of its contents makes them; the
  // folder then counts them.
  void LoadItems(VNMAPIFolder* folder, const std::vector<const char*>& handles) {
    MAPIDirectory* directory = nullptr;
    // A fatal assertion in a helper leaves only the helper, and the calling test goes on. That is
    // why each load of documents below is followed by an ASSERT_EQ on the number of cached
    // messages.
    ASSERT_EQ(folder->OpenChildDirectory(MAPI_MESSAGE, TRUE, &directory), S_OK);
    for (const char* handle : handles) {
      BSTR text = SysAllocString(std::u16string(handle, handle + std::strlen(handle)).c_str());
      IItemObj* item = nullptr;
      EXPECT_EQ(store_->serverObject->OpenItem(text, &item), S_OK);
      SysFreeString(text);
      // A handle that does not open has already failed the EXPECT above; it is skipped so that the
      // other handles still load and the null item is not used.
      if (!item) continue;
      LONG status = 0;
      item->Fetch(&status);
      IMAPIProp* message = nullptr;
      EXPECT_EQ(folder->CreateMessageForItem(item, directory, nullptr, &message), S_OK);
      // Only the folder's directory entry matters from here on; the tests find the message again
      // through Messages, so the reference is dropped at once.
      if (message) message->Release();
      item->Release();
    }
    EXPECT_TRUE(SUCCEEDED(directory->Save(0)));
    // The count comes from the directory's entry list, not from the number of handles, so entries
    // from an earlier load are included. A call with no handles still writes a count, which gives
    // a test a known starting number.
    SPropValue count{};
    count.ulPropTag = PR_CONTENT_COUNT;
    count.Value.l = directory->Entries().GetCount();
    EXPECT_EQ(folder->SetPropsAndSave(1, &count), S_OK);
    // The count is kept in two places, the saved property and the item data. ContentCount returns
    // the second, so both are set to the same value.
    folder->ItemData().SetContentCount(count.Value.l);
    directory->Release();
  }
  // The number of messages the folder's properties say (written counts are read back first).
  static LONG ContentCount(VNMAPIFolder* folder) {
    // The property is read for its effect alone and its value is dropped; the result comes from
    // ItemData. MAPIFreeBuffer accepts null, so a read that returns nothing needs no branch.
    LPSPropValue value = nullptr;
    HrGetOneProp(static_cast<IMAPIFolder*>(folder), PR_CONTENT_COUNT, &value);
    MAPIFreeBuffer(value);
    return folder->ItemData().GetContentCount();
  }
  // The identifiers of the folder's cached messages.
  static std::vector<EntryIdBytes> Messages(VNMAPIFolder* folder) {
    // A directory that does not open yields an empty list, the same result as a folder without
    // messages.
    MAPIDirectory* directory = nullptr;
    folder->OpenChildDirectory(MAPI_MESSAGE, FALSE, &directory);
    std::vector<EntryIdBytes> ids;
    if (!directory) return ids;
    MAPIEntryList& entries = directory->Entries();
    // Runs to the capacity and skips null slots, because used slots need not be adjacent. With
    // slot 0 empty and slot 1 used the count is 1, and a loop up to the count would miss the
    // entry.
    for (int i = 0; i < entries.GetCapacity(); ++i) {
      MAPIEntry* entry = entries.GetAt(i);
      BYTE* id = nullptr;
      // The entry's name is turned into a full identifier of kEntryIdBytes bytes. The buffer is
      // allocated anew for each entry, so it is copied into the vector and freed within the same
      // round.
      if (!entry || FAILED(folder->NewChildEntryId(entry->GetName(), &id))) continue;
      ids.emplace_back(id, id + kEntryIdBytes);
      MAPIFreeBuffer(id);
    }
    directory->Release();
    return ids;
  }
  // A message saved into a folder with its subject.
  static EntryIdBytes SaveMessage(VNMAPIFolder* folder, const char16_t* subject) {
    IMessage* message = nullptr;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, &message), S_OK);
    if (!message) return {};
    // SPropValue has only non-const string pointers, hence the casts; the array is purely an input
    // to SetProps.
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_SUBJECT_W;
    values[0].Value.lpszW = const_cast<WCHAR*>(subject);
    values[1].ulPropTag = PR_MESSAGE_CLASS_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
    EXPECT_EQ(message->SetProps(2, values, nullptr), S_OK);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    // The identifier is read after SaveChanges, because MAPI lets a provider wait until the first
    // save before it assigns one. If the read fails, the result is an empty vector.
    LPSPropValue id = nullptr;
    EXPECT_EQ(HrGetOneProp(message, PR_ENTRYID, &id), S_OK);
    EntryIdBytes bytes = id ? EntryIdBytes(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb) : EntryIdBytes();
    MAPIFreeBuffer(id);
    message->Release();
    return bytes;
  }
  // Opens the message anew by its identifier and reads the subject from that object. The two
  // placeholder texts keep a message that did not open apart from one without a subject, so a
  // failed comparison shows which step went wrong.
  static std::u16string Subject(VNMAPIFolder* folder, const EntryIdBytes& id) {
    ULONG type = 0;
    IUnknown* object = nullptr;
    if (folder->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                          nullptr, 0, &type, &object) != S_OK)
      return u"<not opened>";
    LPSPropValue value = nullptr;
    std::u16string subject = u"<none>";
    // With no interface named, OpenEntry returns the object's standard one, which is IMessage for
    // a message. The type is not looked at, so the identifier passed in must be a message's.
    if (HrGetOneProp(static_cast<IMessage*>(object), PR_SUBJECT_W, &value) == S_OK) subject = value->Value.lpszW;
    MAPIFreeBuffer(value);
    object->Release();
    return subject;
  }
  // Whether the server still holds the item (it answers a fetch).
  bool OnServer(const char* handle) {
    // Opening alone is not taken as proof that the item exists: the fetch must return S_OK and
    // also report status 0. The status starts at -1, so a fetch that never writes it does not pass
    // for a present item.
    BSTR text = SysAllocString(std::u16string(handle, handle + std::strlen(handle)).c_str());
    IItemObj* item = nullptr;
    const HRESULT opened = store_->serverObject->OpenItem(text, &item);
    SysFreeString(text);
    if (FAILED(opened) || !item) return false;
    LONG status = -1;
    const HRESULT fetched = item->Fetch(&status);
    item->Release();
    return fetched == S_OK && status == 0;
  }
  // The plain child folder is held only while its special form is made. Callers put the returned
  // folder into a FolderRef of their own.
  VNMAPIFolder* Wastebasket() {
    FolderRef made(MakeChild(RootFolder(), u"Deleted Items"));
    return AsSpecialFolder(*store_, made.p, PR_IPM_WASTEBASKET_ENTRYID);
  }
  // The list returned points into bins, and bins points into the byte vectors in ids. Both must
  // stay alive and unchanged while the list is used, and a second call with the same bins ends the
  // use of the earlier list.
  static ENTRYLIST ListOf(std::vector<SBinary>& bins, std::vector<EntryIdBytes>& ids) {
    bins.clear();
    for (EntryIdBytes& id : ids) bins.push_back({static_cast<ULONG>(id.size()), id.data()});
    return ENTRYLIST{static_cast<ULONG>(bins.size()), bins.data()};
  }

  // Holds one reference for each message made by CreateHeld.
  std::vector<IMessage*> created_;
};

// The same list is moved twice, first declined and then accepted, so the first half also shows
// that a refusal leaves the messages fit for a later move.
TEST_F(FolderCopyMessagesTest, AMoveIntoDeletedItemsDeletesOnTheServerAfterOneQuestionForTheList) {
  FolderRef policies(ServerFolder("Collection-13"));
  FolderRef waste(Wastebasket());
  ASSERT_EQ(waste->GetKind(), kFolderKindWastebasket);
  LoadItems(policies.p, {"Document-100", "Document-101"});
  std::vector<EntryIdBytes> ids = Messages(policies.p);
  ASSERT_EQ(ids.size(), 2u);
  const LONG countBefore = ContentCount(policies.p);
  std::vector<SBinary> bins;
  ENTRYLIST list = ListOf(bins, ids);

  // The answer has to be queued before the call, since the question is asked and answered inside
  // CopyMessages.
  responder_->AnswerNextBox(IDNO);
  // MAPI_W_PARTIAL_COMPLETION is a warning with success severity, so SUCCEEDED would not tell a
  // declined move from a finished one; the exact code is compared.
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, static_cast<IMAPIFolder*>(waste.p), 0, nullptr, MESSAGE_MOVE),
            MAPI_W_PARTIAL_COMPLETION);
  EXPECT_NE(ErrorText(policies.p, MAPI_W_PARTIAL_COMPLETION).find(u"Moving of Vantorial object(s) was canceled"),
            std::u16string::npos);
  EXPECT_TRUE(OnServer("Document-100"));
  EXPECT_TRUE(OnServer("Document-101"));
  EXPECT_EQ(Messages(policies.p).size(), 2u) << "a declined move changes nothing";

  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, static_cast<IMAPIFolder*>(waste.p), 0, nullptr, MESSAGE_MOVE), S_OK);
  // The boxes of both moves are counted together: one declined and one accepted make 2. A question
  // per message would bring the accepted move alone to 2 and the total to at least 3.
  EXPECT_EQ(responder_->Boxes().size(), 2u) << "one question for the whole list";
  EXPECT_NE(responder_->Boxes().back().text.find(u"Are you sure you want to delete the item(s)?"),
            std::u16string::npos);
  EXPECT_FALSE(OnServer("Document-100"));
  EXPECT_FALSE(OnServer("Document-101"));
  EXPECT_TRUE(Messages(policies.p).empty()) << "the moved messages left the source's cache";
  // With both loaded documents counted as 2 the expected count is 0; a smaller starting count also
  // expects 0, not a negative number.
  EXPECT_EQ(ContentCount(policies.p), countBefore >= 2 ? countBefore - 2 : 0);
}

// Deleted Items keeps a local copy of what it receives when OptionWord3 asks for it; what
// lies there goes back only into the store's own folders, as a local copy, never to a
// server collection.
TEST_F(FolderCopyMessagesTest, DeletedItemsKeepsLocalCopiesThatGoBackOnlyIntoTheStoresOwnFolders) {
  constexpr ULONG kLocalCopyInWastebasket = 0x20000000;
  // The set in force is copied and the copy is changed, while the old set is kept in before, so
  // that publishing it again restores the earlier options exactly.
  auto options = std::make_shared<VNOptionSet>(*CurrentOptions());
  const auto before = CurrentOptions();
  options->OptionWord3 |= kLocalCopyInWastebasket;
  PublishOptions(options);
  FolderRef policies(ServerFolder("Collection-13"));
  FolderRef waste(Wastebasket());
  FolderRef inboxEntry(MakeChild(RootFolder(), u"Inbox"));
  FolderRef inbox(AsSpecialFolder(*store_, inboxEntry.p, PROP_TAG(PT_BINARY, 0x660A)));
  ASSERT_EQ(inbox->GetKind(), kFolderKindSpecial);
  LoadItems(policies.p, {"Document-100"});
  std::vector<EntryIdBytes> ids = Messages(policies.p);
  ASSERT_EQ(ids.size(), 1u);
  // The subject is read before the move, because afterwards the item is gone from the server and
  // its identifier from the source's cache.
  const std::u16string subject = Subject(policies.p, ids[0]);
  std::vector<SBinary> bins;
  ENTRYLIST list = ListOf(bins, ids);

  // The move deletes on the server and leaves a local copy in Deleted Items.
  responder_->AnswerNextBox(IDYES);
  ASSERT_EQ(policies->CopyMessages(&list, nullptr, static_cast<IMAPIFolder*>(waste.p), 0, nullptr, MESSAGE_MOVE), S_OK);
  // The option is needed only for the move above. The steps that follow run with the earlier
  // options and show that the local copy remains usable without it.
  PublishOptions(before);
  EXPECT_FALSE(OnServer("Document-100"));
  // The copy has to be looked up in Deleted Items; the identifiers in ids belong to the source
  // folder.
  std::vector<EntryIdBytes> deleted = Messages(waste.p);
  ASSERT_EQ(deleted.size(), 1u) << "the local copy";
  EXPECT_EQ(Subject(waste.p, deleted[0]), subject);

  // Back into a server collection: refused with its reason, the copy stays where it is.
  ENTRYLIST back = ListOf(bins, deleted);
  EXPECT_EQ(waste->CopyMessages(&back, nullptr, static_cast<IMAPIFolder*>(policies.p), 0, nullptr, MESSAGE_MOVE),
            E_NOTIMPL);
  EXPECT_NE(ErrorText(waste.p, E_NOTIMPL).find(u"A deleted item may not be copied or moved back"), std::u16string::npos);
  EXPECT_EQ(Messages(waste.p).size(), 1u);
  // The collection has been empty since the first move, so one message here would mean that the
  // refused move had copied before it failed.
  EXPECT_TRUE(Messages(policies.p).empty());

  // Into the store's own folder (kind 11): a local copy, the original moved out of Deleted Items.
  EXPECT_EQ(waste->CopyMessages(&back, nullptr, static_cast<IMAPIFolder*>(inbox.p), 0, nullptr, MESSAGE_MOVE), S_OK);
  EXPECT_TRUE(Messages(waste.p).empty());
  std::vector<EntryIdBytes> restored = Messages(inbox.p);
  ASSERT_EQ(restored.size(), 1u);
  // The store's own folder shows its messages as notifications of the item.
  EXPECT_NE(Subject(inbox.p, restored[0]).find(subject), std::u16string::npos);

  // A server collection's message goes into the store's own folder by no route.
  LoadItems(policies.p, {"Document-101"});
  std::vector<EntryIdBytes> other = Messages(policies.p);
  ASSERT_EQ(other.size(), 1u);
  ENTRYLIST otherList = ListOf(bins, other);
  // Flags of 0 ask for a copy, so the refusal is not tied to moving. The one message still in the
  // folder afterwards is the copy restored earlier.
  EXPECT_EQ(policies->CopyMessages(&otherList, nullptr, static_cast<IMAPIFolder*>(inbox.p), 0, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(Messages(inbox.p).size(), 1u);
}

TEST_F(FolderCopyMessagesTest, TheServerCopiesAndMovesBetweenCollectionsAndAFailureIsTheSourcesError) {
  FolderRef policies(ServerFolder("Collection-13"));
  FolderRef archive(ServerFolder("Collection-14"));
  LoadItems(policies.p, {"Document-100", "Document-101"});
  // Loads no documents, but writes the number of entries in the archive's directory as its count,
  // so the comparisons below start from a written value.
  LoadItems(archive.p, {});
  std::vector<EntryIdBytes> ids = Messages(policies.p);
  ASSERT_EQ(ids.size(), 2u);
  const LONG archiveCount = ContentCount(archive.p);
  ASSERT_GE(archiveCount, 0);
  // Only one of the two messages is passed on; the other shows what the source must keep when the
  // first one moves away.
  std::vector<EntryIdBytes> first = {ids[0]};
  std::vector<SBinary> bins;
  ENTRYLIST one = ListOf(bins, first);
  auto* destination = static_cast<IMAPIFolder*>(archive.p);

  // The failure is used up by one copy: the next one succeeds without a call to ClearFailures.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kCopy, vnclient::sim::Failure::Status(-201));
  EXPECT_EQ(policies->CopyMessages(&one, nullptr, destination, 0, nullptr, 0), E_FAIL);
  EXPECT_EQ(ContentCount(archive.p), archiveCount) << "nothing copied, nothing counted";
  ASSERT_FALSE(store_->statusNotices.empty());
  // Searching backwards from position 0 can match only at the start of the text, which makes this
  // a test for the prefix.
  EXPECT_EQ(store_->statusNotices.back().rfind("1204 ", 0), 0u) << store_->statusNotices.back();
  EXPECT_NE(ErrorText(policies.p, E_FAIL), u"") << "the failure is described on the source folder";

  // Cleared so that the single record expected below can come only from the copy that succeeds,
  // not from the failed attempt.
  vnclient::sim::ClearStoreRecords();
  EXPECT_EQ(policies->CopyMessages(&one, nullptr, destination, 0, nullptr, 0), S_OK);
  auto records = vnclient::sim::StoreRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].call, "CopyInto");
  EXPECT_EQ(records[0].targetHandle, "Collection-14");
  EXPECT_TRUE(records[0].succeeded);
  EXPECT_EQ(ContentCount(archive.p), archiveCount + 1);
  EXPECT_EQ(Messages(policies.p).size(), 2u) << "a copy keeps the original";

  // The order in which the documents lie in the cache is not assumed; the record of the copy tells
  // which document the first identifier stands for.
  const std::string handle = records[0].handle;
  EXPECT_EQ(policies->CopyMessages(&one, nullptr, destination, 0, nullptr, MESSAGE_MOVE), S_OK);
  EXPECT_EQ(ParentsOf(store_->serverObject, handle.c_str()), std::vector<std::string>{"Collection-14"});
  // The counts add up over the test: from a start of 0, the failed copy leaves 0, the copy makes 1
  // and the move makes 2.
  EXPECT_EQ(ContentCount(archive.p), archiveCount + 2);
  EXPECT_EQ(Messages(policies.p).size(), 1u) << "the moved message left the source";
}

TEST_F(FolderCopyMessagesTest, DeleteMessagesDeletesOnTheServerFirstAndKeepsWhatTheServerKeeps) {
  FolderRef policies(ServerFolder("Collection-13"));
  LoadItems(policies.p, {"Document-100", "Document-101"});
  std::vector<EntryIdBytes> ids = Messages(policies.p);
  ASSERT_EQ(ids.size(), 2u);
  std::vector<SBinary> bins;
  ENTRYLIST list = ListOf(bins, ids);
  // The first delete fails on the server: that message stays, the other goes.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kDelete, vnclient::sim::Failure::Status(-201));
  // One message of the list fails, so the test asks only for success severity, which a warning
  // also has, and leaves the exact code open.
  EXPECT_TRUE(SUCCEEDED(policies->DeleteMessages(&list, 0, nullptr, 0)));
  // The two answers are added as 0 or 1, because the test does not say which document is deleted
  // first and so meets the failure.
  const int onServer = OnServer("Document-100") + OnServer("Document-101");
  EXPECT_EQ(onServer, 1);
  EXPECT_EQ(Messages(policies.p).size(), 1u) << "the message the server kept stays in the cache";
  EXPECT_EQ(ContentCount(policies.p), 1);

  FolderRef notes(Wastebasket());
  std::vector<EntryIdBytes> local = {SaveMessage(notes.p, u"One"), SaveMessage(notes.p, u"Two")};
  ENTRYLIST localList = ListOf(bins, local);
  // The array behind the list still holds both entries, but the list now claims one. Only "One"
  // may go; "Two" lies directly behind it and would show a delete that ran past cValues.
  localList.cValues = 1;
  EXPECT_EQ(notes->DeleteMessages(&localList, 0, nullptr, 0), S_OK);
  const std::vector<EntryIdBytes> rest = Messages(notes.p);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(Subject(notes.p, rest[0]), u"Two");
  EXPECT_EQ(ContentCount(notes.p), 1);
}

TEST_F(FolderCopyMessagesTest, SetMessageStatusChangesOnlyTheMaskedBits) {
  FolderRef notes(MakeChild(RootFolder(), u"Notes"));
  EntryIdBytes id = SaveMessage(notes.p, u"Status");
  const ULONG cb = static_cast<ULONG>(id.size());
  auto* entry = reinterpret_cast<LPENTRYID>(id.data());
  struct Case {
    ULONG newStatus;
    ULONG mask;
    ULONG before;
    ULONG after;
  };
  // The rows run in order on one message, so each before is the previous after. The rule is
  // (before & ~mask) | (new & mask): 0x5 with new 0x0 and mask 0x1 gives 0x4, then new 0xFF with
  // mask 0x2 adds only 0x2 and gives 0x6.
  const Case cases[] = {
      {0x5, 0x5, 0x0, 0x5},
      {0x4, 0x0, 0x5, 0x5},  // nothing masked: nothing changes
      {0x0, 0x1, 0x5, 0x4},
      {0xFF, 0x2, 0x4, 0x6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "new 0x" << std::hex << c.newStatus << " mask 0x" << c.mask);
    // A value that no row expects, so an old status that is never written fails the comparison.
    ULONG old = 0xDEAD;
    EXPECT_EQ(notes->SetMessageStatus(cb, entry, c.newStatus, c.mask, &old), S_OK);
    EXPECT_EQ(old, c.before);
    ULONG now = 0;
    EXPECT_EQ(notes->GetMessageStatus(cb, entry, 0, &now), S_OK);
    EXPECT_EQ(now, c.after);
  }
}

TEST_F(FolderCopyMessagesTest, CreateMessageCarriesTheDropsMode) {
  FolderRef policies(ServerFolder("Collection-13"));
  struct Case {
    const char* what;
    ULONG word;
    int answer;
    ULONG bits;
  };
  // An answer of 0 means that no box is scripted for the row. The first row has a count of 1 like
  // the others but a control word of 0, so it is the word that decides whether a message is
  // marked.
  const Case cases[] = {
      {"no drop", 0, 0, 0},
      {"a check-in", kCheckinAskDialog, IDYES, kNewMessageCheckin},
      {"a background upload", kCheckinAskUpload, 0, kNewMessageUpload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets word and count afresh in each round, so a run begun by one row does not carry over into
    // the next.
    ReplaceCheckinControl(c.word, 1);
    if (c.answer) responder_->AnswerNextBox(c.answer);
    VNMAPIMessage* made = CreateHeld(policies.p);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetAuxFlags() & (kNewMessageCheckin | kNewMessageUpload), c.bits);
  }
}

// The later messages of a drop carry its mode while announced items remain; each counts once
// when it is done, and the last one ends the run, after which a new message carries nothing.
TEST_F(FolderCopyMessagesTest, TheMessagesOfADropCountOnceEachAndTheLastEndsTheRun) {
  FolderRef policies(ServerFolder("Collection-13"));
  struct Case {
    const char* what;
    ULONG ask;
    ULONG running;
    ULONG bits;
  };
  const Case cases[] = {
      {"a check-in", kCheckinAskDialog, kCheckinDialogRunning, kNewMessageCheckin},
      {"a background upload", kCheckinAskUpload, kCheckinUploadRunning, kNewMessageUpload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplaceCheckinControl(c.ask, 2);
    // One answer is queued for two messages: the question belongs to the run, and the second
    // message takes its mode without asking again.
    if (c.ask == kCheckinAskDialog) responder_->AnswerNextBox(IDYES);
    VNMAPIMessage* first = CreateHeld(policies.p);
    VNMAPIMessage* second = CreateHeld(policies.p);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetAuxFlags() & (kNewMessageCheckin | kNewMessageUpload), c.bits) << "one run";
    // The count goes from 2 to 1 with the first message, stays at 1 when that message reports
    // again, and reaches 0 with the second. The return value says whether the call counted.
    EXPECT_TRUE(first->CountDroppedItemDone());
    EXPECT_FALSE(first->CountDroppedItemDone()) << "a message counts once";
    EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 1);
    // The running bit must outlast the first message, as one announced item is still open; it is
    // cleared only when the count reaches 0.
    EXPECT_EQ(GlobalOptions.CheckinControl.load() & c.running, c.running);
    EXPECT_TRUE(second->CountDroppedItemDone());
    EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 0);
    EXPECT_EQ(GlobalOptions.CheckinControl.load() & (kCheckinDialogRunning | kCheckinUploadRunning), 0u);
    VNMAPIMessage* later = CreateHeld(policies.p);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->GetAuxFlags() & (kNewMessageCheckin | kNewMessageUpload), 0u) << "no longer of the drop";
    EXPECT_FALSE(later->CountDroppedItemDone());
    EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 0) << "never below 0";
  }
}

TEST_F(FolderCopyMessagesTest, AFolderMovedIntoDeletedItemsIsDeletedOnTheServerAndACopyIsRefused) {
  FolderRef workspace(ServerFolder("Workspace-10"));
  FolderRef policies(ServerFolder("Collection-13", workspace.p));
  FolderRef waste(Wastebasket());
  // Both counts are set by hand, so the test does not depend on the sample data: the move must
  // turn 3 into 2 here and 0 into 1 in Deleted Items.
  workspace->ItemData().SetSubfolderCount(3);
  waste->ItemData().SetSubfolderCount(0);
  EntryIdBytes id(policies->GetEntryId(), policies->GetEntryId() + kEntryIdBytes);
  const ULONG cb = static_cast<ULONG>(id.size());
  auto* entry = reinterpret_cast<LPENTRYID>(id.data());
  auto* destination = static_cast<IMAPIFolder*>(waste.p);

  // Flags of 0 ask for a copy. No answer is queued, because the refusal must come without a
  // question.
  EXPECT_EQ(workspace->CopyFolder(cb, entry, nullptr, destination, nullptr, 0, nullptr, 0), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(waste->ItemData().GetSubfolderCount(), 0) << "a refused copy raises no count";
  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(workspace->CopyFolder(cb, entry, nullptr, destination, nullptr, 0, nullptr, FOLDER_MOVE | FOLDER_DIALOG),
            MAPI_W_PARTIAL_COMPLETION);
  EXPECT_TRUE(OnServer("Collection-13"));

  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(workspace->CopyFolder(cb, entry, nullptr, destination, nullptr, 0, nullptr, FOLDER_MOVE | FOLDER_DIALOG),
            S_OK);
  // One box for each of the two moves; the refused copy adds none.
  ASSERT_EQ(responder_->Boxes().size(), 2u);
  EXPECT_NE(responder_->Boxes().back().text.find(u"delete the collection?"), std::u16string::npos);
  EXPECT_FALSE(OnServer("Collection-13"));
  EXPECT_EQ(workspace->ItemData().GetSubfolderCount(), 2);
  EXPECT_EQ(waste->ItemData().GetSubfolderCount(), 1);
}

}  // namespace
}  // namespace vntest
