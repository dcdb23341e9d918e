// The commits of the store's cache root that saves and reads make, counted on the medium (a
// memory-mode root): a new mail with attachments and recipients commits it once, at its save,
// and the committed image then holds every value; a server mail's read commits nothing, its
// fetched values waiting for the commit the logoff makes, and a new logon reads them again.
#include <map>
#include <string>
#include <vector>

#include "storekit/cache/store_cache_root.h"
#include "storekit/properties/prop_stream_record.h"
#include "tests/messages/child_values.h"
#include "tests/messages/commit_fixture.h"
#include "support/interface_refs.h"
#include "tests/storekit/counted_root_commits.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char16_t* kAttachNameStream = u"0x3707001F";  // PR_ATTACH_LONG_FILENAME_W
constexpr const char16_t* kAttachDataStream = u"0x37010102";  // PR_ATTACH_DATA_BIN
constexpr const char16_t* kDisplayNameStream = u"0x3001001F";  // PR_DISPLAY_NAME_W
constexpr const char16_t* kRecipientTypeStream = u"0x0C150003";  // PR_RECIPIENT_TYPE

// The record of a property stream of the storage, as text (binary values as their bytes);
// empty when the storage has no such stream.
std::string StoredText(IStorage* storage, const char16_t* streamName) {
  IStream* stream = nullptr;
  if (FAILED(storage->OpenStream(streamName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream))) return {};
  SPropValue* value = nullptr;
  std::string text;
  if (SUCCEEDED(ReadPropValueStream(stream, &value)) && value) {
    if (PROP_TYPE(value->ulPropTag) == PT_UNICODE) text = Narrow(value->Value.lpszW);
    if (PROP_TYPE(value->ulPropTag) == PT_BINARY)
      text.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  }
  MAPIFreeBuffer(value);
  stream->Release();
  return text;
}

// What every storage of the image holds: attachment names with their data, recipient names.
struct StoredValues {
  std::map<std::string, std::string> attachments;
  std::vector<std::string> recipients;
};

void CollectValues(IStorage* storage, StoredValues& found) {
  const std::string name = StoredText(storage, kAttachNameStream);
  if (!name.empty()) found.attachments[name] = StoredText(storage, kAttachDataStream);
  IStream* type = nullptr;
  if (SUCCEEDED(storage->OpenStream(kRecipientTypeStream, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &type))) {
    type->Release();
    found.recipients.push_back(StoredText(storage, kDisplayNameStream));
  }
  IEnumSTATSTG* elements = nullptr;
  if (FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return;
  STATSTG element{};
  ULONG fetched = 0;
  while (elements->Next(1, &element, &fetched) == S_OK && fetched) {
    IStorage* child = nullptr;
    if (element.type == STGTY_STORAGE &&
        SUCCEEDED(storage->OpenStorage(element.pwcsName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0,
                                       &child))) {
      CollectValues(child, found);
      child->Release();
    }
    CoTaskMemFree(element.pwcsName);
  }
  elements->Release();
}

StoredValues CommittedValues(IStorage* root) {
  StoredValues found;
  IStorage* image = OpenCommittedImage(root);
  if (image) {
    CollectValues(image, found);
    image->Release();
  }
  return found;
}

// One recipient row for ModifyRecipients (the list and its rows in MAPI buffers).
LPADRLIST RecipientList(const std::vector<std::pair<const char16_t*, const char16_t*>>& people) {
  LPADRLIST list = nullptr;
  MAPIAllocateBuffer(CbNewADRLIST(people.size()), reinterpret_cast<void**>(&list));
  list->cEntries = static_cast<ULONG>(people.size());
  for (size_t i = 0; i < people.size(); ++i) {
    ADRENTRY& entry = list->aEntries[i];
    entry.ulReserved1 = 0;
    entry.cValues = 3;
    MAPIAllocateBuffer(3 * sizeof(SPropValue), reinterpret_cast<void**>(&entry.rgPropVals));
    entry.rgPropVals[0] = LongValue(PR_RECIPIENT_TYPE, MAPI_TO);
    entry.rgPropVals[1] = WideValue(PR_DISPLAY_NAME_W, people[i].first);
    entry.rgPropVals[2] = WideValue(PR_EMAIL_ADDRESS_W, people[i].second);
  }
  return list;
}

void FreeRecipientList(LPADRLIST list) {
  for (ULONG i = 0; i < list->cEntries; ++i) MAPIFreeBuffer(list->aEntries[i].rgPropVals);
  MAPIFreeBuffer(list);
}

void AddAttachment(IMessage* mail, const char16_t* name, const std::string& data) {
  ULONG number = 0;
  IAttach* attach = nullptr;
  ASSERT_EQ(mail->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  SPropValue values[3] = {};
  values[0] = LongValue(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  values[1] = WideValue(PR_ATTACH_LONG_FILENAME_W, name);
  values[2].ulPropTag = PR_ATTACH_DATA_BIN;
  values[2].Value.bin.cb = static_cast<ULONG>(data.size());
  values[2].Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
  EXPECT_EQ(attach->SetProps(3, values, nullptr), S_OK);
  EXPECT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  attach->Release();
}

// The recipient table's display names.
std::vector<std::string> RecipientNames(IMessage* message) {
  std::vector<std::string> names;
  LPMAPITABLE table = nullptr;
  EXPECT_EQ(message->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  if (!table) return names;
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
  EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(table->QueryRows(1000, 0, &rows), S_OK);
  for (ULONG r = 0; rows && r < rows->cRows; ++r)
    if (rows->aRow[r].lpProps[0].ulPropTag == PR_DISPLAY_NAME_W) names.push_back(Narrow(rows->aRow[r].lpProps[0].Value.lpszW));
  if (rows) FreeProws(rows);
  table->Release();
  return names;
}

using RootCommitTest = CommitTest;

TEST_F(RootCommitTest, ASavedMailCommitsTheRootOnceAndTheMediumThenHoldsEveryValue) {
  StoreCacheRoot* cacheRoot = logged_.Object()->GetCacheRoot();
  ASSERT_TRUE(cacheRoot->FetchedValuesMayWait()) << "the store's cache runs in memory mode";
  HeldRef<CommitCountingStorage> root{CountRootCommits(cacheRoot)};
  ASSERT_TRUE(root);
  const std::string figures(20 * 1024, 'f');
  const std::string notes = "Notes of the quarter";

  // Made, the message has its number, which the store keeps at once; its save starts here.
  MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Figures", u"See the two files.")};
  const int made = root->Commits();
  AddAttachment(mail.p, u"figures.xlsx", figures);
  AddAttachment(mail.p, u"notes.docx", notes);
  LPADRLIST people = RecipientList({{u"Ann Archer", u"ann@example.org"}, {u"Bob Baker", u"bob@example.org"}});
  ASSERT_EQ(static_cast<IMessage*>(mail.p)->ModifyRecipients(MODRECIP_ADD, people), S_OK);
  FreeRecipientList(people);
  // Written and saved, the attachments and recipients wait in the root for their message.
  EXPECT_EQ(root->Commits(), made);
  EXPECT_TRUE(cacheRoot->GetState(kCacheStateUncommitted));
  EXPECT_TRUE(CommittedValues(root.get()).attachments.empty()) << "nothing reached the medium before the save";

  ASSERT_EQ(static_cast<IMessage*>(mail.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(root->Commits(), made + 1);
  EXPECT_FALSE(cacheRoot->GetState(kCacheStateUncommitted));

  // Another opening of the medium reads every value the save kept.
  const StoredValues stored = CommittedValues(root.get());
  EXPECT_EQ(stored.attachments, (std::map<std::string, std::string>{{"figures.xlsx", figures}, {"notes.docx", notes}}));
  EXPECT_EQ(stored.recipients, (std::vector<std::string>{"Ann Archer", "Bob Baker"}));
}

class ServerReadCommitTest : public ServerMessageTest {};

TEST_F(ServerReadCommitTest, AServerMailsReadCommitsNothingAndItsValuesWaitForTheLogoff) {
  StoreCacheRoot* cacheRoot = logged_.Object()->GetCacheRoot();
  HeldRef<CommitCountingStorage> root{CountRootCommits(cacheRoot)};
  ASSERT_TRUE(root);
  std::vector<std::string> first;
  {
    MessageRef mail{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
    const int beforeRead = root->Commits();
    first = RecipientNames(mail.p);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(root->Commits(), beforeRead) << "the fetched recipients commit nothing";
    EXPECT_TRUE(cacheRoot->GetState(kCacheStateUncommitted));
    // Read again, the recipients come from the cache as they were fetched.
    EXPECT_EQ(RecipientNames(mail.p), first);
  }
  const int beforeLogoff = root->Commits();
  ReleaseServerObjects();
  LogOff(logged_);
  EXPECT_EQ(root->Commits(), beforeLogoff + 1) << "the logoff's commit takes what waited";

  Logon(logged_);
  ASSERT_EQ(logged_.result, S_OK);
  MessageRef again{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
  EXPECT_EQ(RecipientNames(again.p), first);
}

}  // namespace
}  // namespace vntest
