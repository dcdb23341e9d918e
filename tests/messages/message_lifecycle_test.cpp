// A message's life in a logged-on store: the header a load writes in each cache mode, the
// notices a refresh sends the folder's tables, the entry a message never given a server
// object leaves behind, its temporary attachment files, and the names asked for when
// collections load.
#include <cstring>
#include <vector>

#include "support/ole_holders.h"
#include "messages/message_prop_names.h"
#include "folders/folder_changes.h"
#include "messages/message_table_notices.h"
#include "state/global_options.h"
#include "support/data_folders.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/store/object_notice_sink.h"
#include "vnclient/ids.h"
#include "upload/message_uploader.h"
#include "vnclient/property_names.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

std::vector<int>& Notices() {
  static std::vector<int> kinds;
  return kinds;
}

// The notices the test's folders are made with: their messages' notices recorded instead of
// sent, the folders' own sent to their tables.
class RecordedMessageNotices final : public FolderTableNotices {
 public:
  void NoteRefreshed(VNMAPIFolder& folder, ULONG kind) override { OfTables().NoteRefreshed(folder, kind); }
  void ReloadTables(VNMAPIFolder& folder, ULONG kind) override { OfTables().ReloadTables(folder, kind); }
  void MessageNotice(VNMAPIFolder&, VNMAPIMessage*, int kind) override { Notices().push_back(kind); }
};

class MessageLifeTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    Notices().clear();
  }
  // Every server folder of the test records its messages' notices.
  VNMAPIFolder* ServerFolder(const char16_t* handle) { return ServerMessageTest::ServerFolder(handle, &notices_); }
  void SetOptionWord3(ULONG set, ULONG clear) {
    auto options = std::make_shared<VNOptionSet>(*CurrentOptions());
    options->OptionWord3 = (options->OptionWord3 | set) & ~clear;
    PublishOptions(options);
  }
  static bool HasCached(VNMAPIMessage* message, ULONG tag) {
    SizedSPropTagArray(1, one) = {1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    message->GetPropsInternal(reinterpret_cast<SPropTagArray*>(&one), MAPI_UNICODE, &count, &values, FALSE);
    const bool has = values && values[0].ulPropTag == tag;
    MAPIFreeBuffer(values);
    return has;
  }
  // Whether the folder's directory of messages has an entry for the identifier.
  static bool Listed(VNMAPIFolder* folder, const BYTE* id) {
    MAPIDirectory* directory = nullptr;
    if (FAILED(folder->OpenChildDirectory(MAPI_MESSAGE, FALSE, &directory)) || !directory) return false;
    MAPIEntry* entry = nullptr;
    const bool found = SUCCEEDED(directory->FindEntry(id, &entry)) && entry;
    if (entry) entry->Release();
    directory->Release();
    return found;
  }
  RecordedMessageNotices notices_;
};

TEST_F(MessageLifeTest, AMemoryCacheKeepsNoHeaderOfALoad) {
  constexpr ULONG kMemoryCache = 0x40000;
  SetOptionWord3(kMemoryCache, 0);
  MessageRef inMemory{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  EXPECT_FALSE(HasCached(inMemory.p, PR_PARENT_ENTRYID));
  EXPECT_FALSE(HasCached(inMemory.p, PR_MESSAGE_FLAGS));
  // The record is kept all the same: the rows are computed from it.
  EXPECT_TRUE(inMemory->ItemData().Record().HasRecord());
}

TEST_F(MessageLifeTest, ARefreshTellsTheTablesAsItsFlagsSay) {
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  IItemObj* item = OpenItem(u"Document-100");
  ASSERT_EQ(document->RefreshFromServerItem(0, item), S_OK);
  ASSERT_EQ(document->RefreshFromServerItem(kRefreshRowModified, item), S_OK);
  ASSERT_EQ(document->RefreshFromServerItem(kRefreshRowModified | kRefreshNoTableNotice, item), S_OK);
  // Without a source the message fetches its own item.
  ASSERT_EQ(document->RefreshFromServerItem(kRefreshNoTableNotice, nullptr), S_OK);
  item->Release();
  EXPECT_EQ(Notices(), (std::vector<int>{kTableNoticeRefresh, kTableNoticeRowChanged}));
  EXPECT_EQ(document->GetDescriptorState() & kMsgIdentityCurrent, kMsgIdentityCurrent);
  // An object that answers no item interface is refused with its own answer.
  struct NoItem : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
  } other;
  EXPECT_EQ(document->RefreshFromServerItem(0, &other), E_NOINTERFACE);
}

TEST_F(MessageLifeTest, AMessageNeverGivenAServerObjectLeavesNoEntryBehind) {
  VNMAPIFolder* contracts = ServerFolder(u"Collection-26");
  std::array<BYTE, kEntryIdBytes> id{};
  {
    MessageRef made{new VNMAPIMessage(contracts)};
    ASSERT_EQ(made->CreateCacheEntry(), S_OK);
    std::memcpy(id.data(), made->EntryIdBytes(), kEntryIdBytes);
  }
  auto listed = [&]() { return Listed(contracts, id.data()); };
  // The folder counts the entry.
  constexpr LONG kCounted = 3;
  contracts->ItemData().SetContentCount(kCounted);
  // A writable open keeps the entry; a read-only one of a message without server class drops it.
  EXPECT_TRUE(listed());
  {
    MessageRef reopened{new VNMAPIMessage(contracts)};
    ASSERT_EQ(reopened->OpenFromCacheEntry(id.data(), 0), S_OK);
  }
  EXPECT_TRUE(listed());
  EXPECT_EQ(contracts->ItemData().GetContentCount(), kCounted);
  ObjectNoticeSink sink;
  ULONG connection = 0;
  ASSERT_EQ(logged_.store->Advise(kEntryIdBytes, reinterpret_cast<LPENTRYID>(contracts->Descriptor().EntryId()),
                                  fnevObjectModified, &sink, &connection),
            S_OK);
  {
    MessageRef readOnly{new VNMAPIMessage(contracts)};
    ASSERT_EQ(readOnly->OpenFromCacheEntry(id.data(), kOpenMessageReadOnly), S_OK);
    EXPECT_EQ(readOnly->GetStateFlags(), kMsgReadOnly);
  }
  EXPECT_FALSE(listed());
  // The dropped entry leaves the count, and Outlook is told the new one.
  EXPECT_EQ(contracts->ItemData().GetContentCount(), kCounted - 1);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(sink.events, std::vector<ULONG>{fnevObjectModified});
  EXPECT_EQ(sink.modified, std::vector<ULONG>{PR_CONTENT_COUNT});
  EXPECT_EQ(logged_.store->Unadvise(connection), S_OK);
}

// A message whose stored identity is not the identifier it is opened with (another store's,
// as a copy cut short before it wrote the target's identity leaves it) fails to open. The
// message that failed to bind leaves the entry, and the folder's count, as they were.
TEST_F(MessageLifeTest, AMessageThatFailsToOpenKeepsItsEntry) {
  VNMAPIFolder* contracts = ServerFolder(u"Collection-26");
  std::array<BYTE, kEntryIdBytes> id{};
  {
    MessageRef made{new VNMAPIMessage(contracts)};
    ASSERT_EQ(made->CreateCacheEntry(), S_OK);
    std::memcpy(id.data(), made->EntryIdBytes(), kEntryIdBytes);
  }
  constexpr size_t kStoreUidByte = 4;
  std::array<BYTE, kEntryIdBytes> foreign = id;
  foreign[kStoreUidByte] ^= 0xFF;
  constexpr LONG kCounted = 3;
  contracts->ItemData().SetContentCount(kCounted);
  ASSERT_TRUE(Listed(contracts, id.data()));
  {
    MessageRef readOnly{new VNMAPIMessage(contracts)};
    EXPECT_EQ(readOnly->OpenFromCacheEntry(foreign.data(), kOpenMessageReadOnly), MAPI_E_NOT_FOUND);
  }
  EXPECT_TRUE(Listed(contracts, id.data()));
  EXPECT_EQ(contracts->ItemData().GetContentCount(), kCounted);
  // The message still opens by its own identifier.
  MessageRef own{new VNMAPIMessage(contracts)};
  EXPECT_EQ(own->OpenFromCacheEntry(id.data(), 0), S_OK);
}

TEST_F(MessageLifeTest, TemporaryFilesGoByTheHandleAndItsSeparator) {
  WCHAR cache[kPathChars] = {};
  ASSERT_TRUE(GetCacheMapiFolder(cache)[0]);
  const std::u16string folder = std::u16string(cache) + u"\\MS\\";
  // Every level of the item folder is made.
  const std::u16string itemFolder = std::u16string(cache) + u"\\MS";
  for (size_t at = itemFolder.find(u'\\', 1); at != std::u16string::npos; at = itemFolder.find(u'\\', at + 1))
    CreateDirectoryW(itemFolder.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(itemFolder.c_str(), nullptr);
  const std::u16string names[] = {u"ATT_Document-100_1.tmp", u"ATT_Document-100_2.tmp", u"ATT_Document-1000_1.tmp",
                                  u"ATT_Document-100_1.msg"};
  for (const std::u16string& name : names) {
    HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  EXPECT_EQ(document->DeleteTempFiles(), S_OK);
  auto exists = [&](const std::u16string& name) {
    return GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  EXPECT_FALSE(exists(names[0]));
  EXPECT_FALSE(exists(names[1]));
  EXPECT_TRUE(exists(names[2]));
  EXPECT_TRUE(exists(names[3]));
  // A server handle that would leave the folder or widen the pattern is made harmless.
  document->Descriptor().SetServerReference("..\\*");
  EXPECT_EQ(document->DeleteTempFiles(), S_OK);
  EXPECT_TRUE(exists(names[2]));
}

TEST_F(MessageLifeTest, CollectionsAskForMailNamesAndTheirColumnsByLevel) {
  IPropertyNameList* list = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_PropertyNameList, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNameList,
                             reinterpret_cast<void**>(&list)),
            S_OK);
  SizedSPropTagArray(5, columns) = {5, {PR_SUBJECT_W, PR_BODY_W, 0x660D1102, 0x00150040, 0x8514000B}};
  ULONG fetchFlags = 0x4;
  ASSERT_EQ(AddChildPropNames(2, list, &fetchFlags, reinterpret_cast<const SPropTagArray*>(&columns), 2), S_OK);
  EXPECT_EQ(fetchFlags, 0x40001u);
  EXPECT_TRUE(PropNameListContains(list, u"GETATTACHMENTCOUNT"));
  EXPECT_TRUE(PropNameListContains(list, u"zpv_0x660D1102"));
  EXPECT_TRUE(PropNameListContains(list, u"zpv_0x8514000B"));
  // Mail names are asked by their own names, the body not at level 2, excluded tags never.
  EXPECT_FALSE(PropNameListContains(list, u"zpv_0x0037001F"));
  EXPECT_FALSE(PropNameListContains(list, u"zpv_0x1000001F"));
  EXPECT_FALSE(PropNameListContains(list, u"zpv_0x00150040"));
  EXPECT_FALSE(PropNameListContains(list, u"isInteract"));
  EXPECT_EQ(PropNameListRemove(list, u"GETATTACHMENTCOUNT"), E_INVALIDARG);
  EXPECT_EQ(PropNameListRemove(list, u"getattachmentcount"), S_OK);
  list->Release();

  // Deep levels ask only for the class's names.
  IItemObj* item = OpenItem(u"Collection-13");
  fetchFlags = 0x4;
  ASSERT_EQ(RequestChildProps(2, item, &fetchFlags, reinterpret_cast<const SPropTagArray*>(&columns), 3), S_OK);
  EXPECT_EQ(fetchFlags, 0x40001u);
  item->Release();
}

TEST_F(MessageLifeTest, ACopysValuesMarkTheDestinationWhoseServerItemGotThem) {
  VNMAPIFolder* contracts = ServerFolder(u"Collection-26");
  MessageRef source{new VNMAPIMessage(contracts)};
  MessageRef destination{new VNMAPIMessage(contracts)};
  ASSERT_EQ(source->CreateCacheEntry(), S_OK);
  ASSERT_EQ(destination->CreateCacheEntry(), S_OK);
  ASSERT_NE(source->ItemData().Uploader(), nullptr);
  source->Descriptor().SetDisplayName(u"Copied draft");
  EXPECT_EQ(source->ItemData().CopyTo(destination->ItemData()), S_OK);
  EXPECT_TRUE(destination->GetStateFlags() & kMsgServerItemValues);
  EXPECT_FALSE(source->GetStateFlags() & kMsgServerItemValues);
  // The destination's server item holds the name it will be created with.
  OwnedBstr name;
  destination->ItemData().Uploader()->GetServerItem()->GetDisplayName(name.Out());
  EXPECT_EQ(name.Text(), u"Copied draft");
}

}  // namespace
}  // namespace vntest
