// The item interface over the model: identity, records, structure, new items with content,
// and every injected failure as the caller sees it.
#include "com/item_record.h"
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "com/byte_stream.h"
#include "com/client_runtime.h"
#include "com/item_obj.h"
#include "com/server_object.h"
#include "com/small_objects.h"
#include "com_test_support.h"
#include "test_support.h"
#include "tests/common/file_size_limit.h"
#include "tests/common/scratch_folder.h"

namespace vnclient::testing {
namespace {

// Drives the COM-style item interface as a caller would and checks the results against the model
// behind it. Each fixture test starts from the sample folder with no planned failures and a new
// server object; Open turns a handle into an item, and Model gives the stored side for comparison.
// The model and the failure plans belong to the process, not to the fixture, so every test has to
// set them up again. Tests outside the fixture make their own Configure call and, where they plan
// failures, clear them themselves.
class ItemInterface : public ::testing::Test {
 protected:
  // Configure comes before anything touches the server object. It also undoes what an earlier test
  // did to the model: one test deletes Document-104, and others need it. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    sim::ClearFailures();
    server_ = Ref<IServerObject>(com::NewServerObject());
  }
  // A plan that a test did not use up would otherwise hit the first matching call of the next
  // test.
  void TearDown() override { sim::ClearFailures(); }
  // Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
  // Ref cannot do.
  Ref<IItemObj> Open(const char* handle) {
    Ref<IItemObj> item;
    EXPECT_EQ(server_->OpenItem(Bstr(handle), item.put()), S_OK);
    return item;
  }
  model::ServerModel& Model() { return com::ClientRuntime::Get().Model(); }
  Ref<IServerObject> server_;
};

TEST_F(ItemInterface, OpenedItemAnswersItsIdentityAndTexts) {
  auto item = Open("Document-102");
  // Status starts at -99, a value no check here expects, so a 0 after the call must have been
  // written by the call.
  LONG status = -99, code = 0, size = 0, locked = 0;
  ASSERT_EQ(item->Fetch(&status), S_OK);
  EXPECT_EQ(status, 0);
  BSTR text = nullptr;
  item->GetDisplayName(&text);
  EXPECT_EQ(Take(text), "Aurora requirements");
  item->GetHandle(&text);
  EXPECT_EQ(Take(text), "Document-102");
  item->GetParentHandle(&text);
  EXPECT_EQ(Take(text), "Collection-18");
  item->GetOwner(&text);
  EXPECT_EQ(Take(text), "Ana Ruiz (User-2)");
  item->GetLockOwner(&text);
  EXPECT_EQ(Take(text), "Jonas Berg (User-3)");
  item->GetUrl(&text);
  EXPECT_EQ(Take(text), "https://dms.halvik.example/vncgi/vn.py/Get/Document-102");
  item->GetClassCode(&code);
  EXPECT_EQ(code, 3);
  item->GetSize(&size);
  EXPECT_EQ(size, static_cast<LONG>(Model().Get(102)->ContentSize()));
  item->GetLockState(&locked);
  EXPECT_NE(locked, 0);
  // Option bits: the transfer mode is switched on and off under its mask.
  ULONG bits = 0;
  // Both calls carry 0x1000 in the value, under the same mask; only the leading hex digit differs.
  // With 8 in front the bit is switched on and with 4 it is switched off, so the second read gives
  // 0.
  item->SetOptionsMasked(0x80001000, 0x80001000);
  item->GetOptions(Long(static_cast<LONG>(0x80001000)), &bits);
  // The top bit of the request is not given back: asking with 0x80001000 answers just 0x1000.
  EXPECT_EQ(bits, 0x1000u);
  item->SetOptionsMasked(0x40001000, 0x80001000);
  item->GetOptions(Long(static_cast<LONG>(0x80001000)), &bits);
  EXPECT_EQ(bits, 0u);
  // Named attributes come back in the kind asked for.
  auto mail = Open("MailMessage-160");
  VARIANT attribute;
  ASSERT_EQ(mail->GetNamedAttribute(Bstr("MailAttachType"), Bstr("VNXAttrib"), Long(kKindInt), &attribute), S_OK);
  EXPECT_EQ(V_VT(&attribute), VT_I4);
  EXPECT_EQ(attribute.lVal, 5);
  VARIANT sender;
  ASSERT_EQ(mail->GetProperty(Bstr("MapiSender"), kKindString, &sender), S_OK);
  EXPECT_EQ(Take(sender.bstrVal), "Ana Ruiz <ana.ruiz@halvik.example>");
  // The item's own texts answer under their server names, as in a PROPFIND reply; an empty
  // one answers nothing.
  VARIANT body, name, summary;
  ASSERT_EQ(mail->GetProperty(Bstr("body"), kKindString, &body), S_OK);
  // rfind with start position 0 can match only at position 0, so this is a "starts with" check
  // that does not scan the whole body.
  EXPECT_EQ(Take(body.bstrVal).rfind("Hi Jonas,\n\nthe requirements", 0), 0u);
  ASSERT_EQ(mail->GetProperty(Bstr("displayname"), kKindString, &name), S_OK);
  EXPECT_EQ(Take(name.bstrVal), "Aurora: requirements ready for review");
  // S_FALSE is a success code, so SUCCEEDED() would let it through. A caller has to compare with
  // S_OK to know that a value came back.
  EXPECT_EQ(mail->GetProperty(Bstr("summary"), kKindString, &summary), S_FALSE);
  auto event = Open("Event-142");
  VARIANT start, location, repeat;
  EXPECT_EQ(event->GetProperty(Bstr("start"), kKindInt, &start), S_OK);
  EXPECT_EQ(start.lVal, 480);
  EXPECT_EQ(event->GetProperty(Bstr("repeat"), kKindString, &repeat), S_OK);
  // The kind asked for decides the form of the answer: a number-like property requested as a
  // string comes back as the text "2".
  EXPECT_EQ(Take(repeat.bstrVal), "2");
  EXPECT_EQ(event->GetProperty(Bstr("OutlookPropLocation"), kKindString, &location), S_OK);
  EXPECT_EQ(Take(location.bstrVal), "Online");
  EXPECT_EQ(event->GetProperty(Bstr("no such property"), kKindInt, &start), S_FALSE);
  // A custom-class item is class 16 to the caller, its own code as base.
  auto entry = Open("WeblogEntry-130");
  entry->GetClassCode(&code);
  EXPECT_EQ(code, 16);
  entry->GetBaseClassCode(&code);
  EXPECT_EQ(code, 33);
}

// Takes one record along several routes: fields read at fixed offsets, a full parse, writing it
// back, applying it to a model item, and handing it to an empty interface item. A change to the
// layout has to keep all of them in step.
TEST_F(ItemInterface, PropertyRecordCarriesTheItemAndComesBack) {
  auto mail = Open("MailMessage-160");
  VARIANT record;
  ASSERT_EQ(mail->GetPropRecord(&record), S_OK);
  // The VARIANT holds a bare byte pointer and no length, so the reader has to take the length from
  // the block itself.
  ASSERT_EQ(V_VT(&record), VT_UI1 | VT_BYREF);
  const BYTE* block = record.pbVal;
  uint32_t size = 0, objectId = 0;
  uint16_t classCode = 0;
  // The block starts with its total size in 4 bytes; the class code is 2 bytes at offset 6 and the
  // object id 4 bytes at offset 32. memcpy reads them without relying on alignment or on a
  // matching struct.
  std::memcpy(&size, block, 4);
  std::memcpy(&classCode, block + 6, 2);
  std::memcpy(&objectId, block + 32, 4);
  EXPECT_EQ(classCode, 19);
  EXPECT_EQ(objectId, 160u);
  // The block is global memory whose allocated size equals the size in its header. GlobalSize
  // accepts the plain pointer because for fixed global memory the pointer is also the handle.
  EXPECT_EQ(GlobalSize(const_cast<BYTE*>(block)), size);
  com::ItemRecord parsed;
  ASSERT_TRUE(com::ParseRecord(block, size, parsed));
  EXPECT_EQ(*com::TextOfValue(parsed.byId.at(com::kRecordDisplayName).values[0]), "Aurora: requirements ready for review");
  EXPECT_EQ(parsed.named.at(u"to").values.size(), 1u);
  EXPECT_EQ(*parsed.named.at(u"to").kind, com::kRecordKindTextList);
  // Ids by signed order: 0x80000002 and friends come first.
  const std::vector<uint8_t> bytes(block, block + size);
  // Parsing and writing back must give the same bytes, so the parser may not drop an entry and the
  // writer may not change their order.
  EXPECT_EQ(com::SerializeRecord(parsed), bytes);
  EXPECT_EQ(*com::TextOfValue(parsed.named.at(u"contentType").values[0]), "text/plain; charset=utf-8");
  // The client data travels as the named entry of kind 2, both ways.
  com::ItemRecord withClientData = parsed;
  withClientData.named[u"client_data"] = {com::kRecordKindClientData, {com::TextValue("PrRtfSize=120")}};
  model::ServerItem applied;
  com::ApplyRecord(withClientData, applied);
  EXPECT_EQ(applied.properties.at("client_data").text, "PrRtfSize=120");
  EXPECT_EQ(*com::RecordOfItem(Model(), applied).named.at(u"client_data").kind, com::kRecordKindClientData);
  // A fresh item takes the record and is pointed at the same object.
  Ref<IItemObj> fresh(com::ItemObj::NewOfClass(0, 0, false));
  LONG result = -1;
  ASSERT_EQ(fresh->SetPropRecord(record, &result), S_OK);
  EXPECT_EQ(result, 0);
  ULONG id = 0;
  fresh->GetObjectId(&id);
  EXPECT_EQ(id, 160u);
  // Truncated blocks are refused, never read past.
  for (size_t cut : {size_t{10}, size_t{43}, size_t{size / 2}}) {
    com::ItemRecord broken;
    std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(com::ParseRecord(copy.data(), copy.size(), broken)) << cut;
  }
}

// A multi-valued named property (the provider's name map) arrives as an array of texts of
// the kind 0x80000002; it is kept as a list and given back in that form.
TEST_F(ItemInterface, NamedPropertyOfTextsIsKeptAsAList) {
  constexpr LONG kMultiValuedKind = static_cast<LONG>(0x80000002);
  const char* texts[] = {"|*|2|0A0B", "|*|0|", "|*|1|FF"};
  // Lower bound 0 and three elements, so the upper bound read back below is 2, not 3.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
  ASSERT_NE(array, nullptr);
  for (LONG i = 0; i < 3; ++i) {
    BSTR element = com::NewBstr(texts[i]);
    ASSERT_EQ(SafeArrayPutElement(array, &i, element), S_OK);
    // SafeArrayPutElement stores its own copy of the string, so the local one still has to be
    // freed here.
    SysFreeString(element);
  }
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_ARRAY | VT_BSTR;
  value.parray = array;
  auto item = Open("Document-102");
  EXPECT_EQ(item->SetProperty(Bstr("zpv_0x660D1102"), kMultiValuedKind, value), S_OK);
  // The variant owns the array, so clearing it frees the array and its strings. The read below
  // therefore succeeds only if the item kept its own copy.
  VariantClear(&value);

  VARIANT back;
  VariantInit(&back);
  ASSERT_EQ(item->GetProperty(Bstr("zpv_0x660D1102"), kMultiValuedKind, &back), S_OK);
  ASSERT_EQ(V_VT(&back), VT_ARRAY | VT_BSTR);
  LONG upper = -1;
  ASSERT_EQ(SafeArrayGetUBound(back.parray, 1, &upper), S_OK);
  ASSERT_EQ(upper, 2);
  for (LONG i = 0; i <= upper; ++i) {
    BSTR element = nullptr;
    // SafeArrayGetElement hands out a new copy of the string each time, separate from the array
    // that VariantClear frees at the end.
    ASSERT_EQ(SafeArrayGetElement(back.parray, &i, &element), S_OK);
    EXPECT_EQ(Take(element), texts[i]);
  }
  VariantClear(&back);
}

TEST_F(ItemInterface, ChildrenContainersVersionsAndAccessList) {
  auto aurora = Open("Collection-15");
  Ref<IItemCollection> children;
  ASSERT_EQ(aurora->GetChildren(kChildrenContents, children.put()), S_OK);
  LONG count = 0;
  children->GetCount(&count);
  EXPECT_EQ(static_cast<size_t>(count), Model().Children(15).size());
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  LONG walked = 0;
  // Reset already reports whether the collection is empty, so the loop body never runs for one
  // without children. After that, Next returns an item together with the flag saying whether it
  // was the last, so the flag is tested before each call and not after a failed one.
  children->Reset(&atEnd);
  while (!atEnd) {
    Ref<IItemObj> child;
    ASSERT_EQ(children->Next(&atEnd, child.put()), S_OK);
    ++walked;
  }
  EXPECT_EQ(walked, count);
  // The query options' class filter narrows the contents.
  auto projects = Open("Workspace-11");
  // The filter is stored on the item and applied when the children are asked for, so it must be
  // set before GetChildren.
  projects->SetQueryOptions(3, Bstr("Collection;Workspace"));
  ASSERT_EQ(projects->GetChildren(kChildrenContents, children.put()), S_OK);
  children->GetCount(&count);
  EXPECT_EQ(count, 2);  // Project Aurora and Project Bräunerhof, not the calendar, board or weblog
  auto policy = Open("Document-101");
  Ref<IItemCollection> versions;
  ASSERT_EQ(policy->GetCollection(kCollectionVersions, versions.put()), S_OK);
  versions->GetCount(&count);
  EXPECT_EQ(count, 3);  // two older versions and the current one, last
  // Sub-items are the item's attachments and show in its status bits.
  auto design = Open("Document-103");
  Ref<IItemCollection> attachments;
  ASSERT_EQ(design->GetChildren(kChildrenAttachments, attachments.put()), S_OK);
  attachments->GetCount(&count);
  EXPECT_EQ(count, 1);
  ULONG bits = 0;
  design->GetStatusBits(Long(static_cast<LONG>(kStatusBitsRequest | kStatusHasAttachments)), &bits);
  // As with the options, the request marker is part of the question and not of the answer: only
  // the attachment bit comes back.
  EXPECT_EQ(bits, kStatusHasAttachments);
  auto finance = Open("Workspace-12");
  Ref<IItemCollection> access;
  ASSERT_EQ(finance->GetChildren(kChildrenAccessList, access.put()), S_OK);
  access->GetCount(&count);
  EXPECT_EQ(count, 2);
  Ref<IItemObj> first;
  // A new collection can be read with Next straight away; Reset is not needed first. Entries of an
  // access list are items too, with their own class code and rights.
  access->Next(&atEnd, first.put());
  LONG classCode = 0;
  ULONG rights = 0;
  first->GetClassCode(&classCode);
  first->GetAccessRights(&rights);
  EXPECT_EQ(classCode, 15);
  EXPECT_EQ(rights, model::kRightRead | model::kRightWrite | model::kRightDelete);
}

// Name, parent, content and attachment are gathered on the unsaved item, and one Create stores
// them together. The attachment gets no Create of its own; it is found afterwards as the only
// sub-item of the new id.
TEST_F(ItemInterface, NewDocumentWithContentAndAttachmentIsStored) {
  Ref<IItemObj> item;
  ASSERT_EQ(server_->NewItem(Bstr("Document"), item.put()), S_OK);
  item->SetParentHandle(Bstr("Collection-15"));
  item->SetDisplayName(Bstr("Übersicht"));
  item->SetContentType(Bstr("text/plain"));
  VARIANT stream;
  VariantInit(&stream);
  V_VT(&stream) = VT_UNKNOWN;
  stream.punkVal = com::NewByteStream(std::make_shared<const std::string>("plain text body"));
  ASSERT_EQ(item->SetContent(stream), S_OK);
  // Gives up the variant's reference to the stream before Create runs. The content check at the
  // end shows that the item does not depend on the caller keeping the stream.
  VariantClear(&stream);
  Ref<IItemCollection> attachments;
  ASSERT_EQ(item->GetChildren(kChildrenAttachments, attachments.put()), S_OK);
  Ref<IItemObj> attachment;
  ASSERT_EQ(attachments->AddNew(attachment.put()), S_OK);
  attachment->SetDisplayName(Bstr("note.txt"));
  LONG status = -99;
  ASSERT_EQ(item->Create(&status), S_OK);
  ASSERT_EQ(status, 0);
  ULONG id = 0;
  item->GetObjectId(&id);
  const auto stored = Model().Get(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Übersicht");
  EXPECT_EQ(*stored->content, "plain text body");
  EXPECT_EQ(stored->HomeContainer(), 15u);
  ASSERT_EQ(Model().SubItems(id).size(), 1u);
  EXPECT_EQ(Model().Get(Model().SubItems(id)[0])->name, "note.txt");
}

// A failure has to show the same way on every channel: S_FALSE as the result, the status in the
// out parameter, the HTTP status on the item and the code in the error collector. A caller may
// look at just one of them.
TEST_F(ItemInterface, EveryInjectedFailureReachesTheCaller) {
  struct Case {
    sim::Operation operation;
    sim::Failure failure;
    const char* name;
  };
  // A plan can repeat: Status(-103, 3) makes three Fetch calls in a row answer S_FALSE with -103,
  // and the fourth succeeds with 0. The loop below takes its number of attempts from the plan.
  const Case cases[] = {
      {sim::Operation::kFetch, sim::Failure::Status(-1), "cancelled"},
      {sim::Operation::kFetch, sim::Failure::Status(-103, 3), "busy three times"},
      {sim::Operation::kFetchChildren, sim::Failure::Status(-201), "request too large"},
      {sim::Operation::kFetch, sim::Failure::Status(-203), "not implemented"},
      {sim::Operation::kFetch, sim::Failure::Status(-223), "bad request"},
      {sim::Operation::kUpdate, sim::Failure::Status(-300), "aborted"},
      {sim::Operation::kLock, sim::Failure::Http(503), "HTTP 503"},
      {sim::Operation::kDelete, sim::Failure::Http(404), "HTTP 404"},
      {sim::Operation::kCopy, sim::Failure::Status(-400), "HTTP failure"},
      {sim::Operation::kMove, sim::Failure::Status(-300), "move aborted"},
      {sim::Operation::kCreate, sim::Failure::Http(507), "create refused"},
      {sim::Operation::kFetchContent, sim::Failure::Status(-300), "content aborted"},
  };
  for (const Case& c : cases) {
    sim::ClearFailures();
    sim::InjectFailure(c.operation, c.failure);
    // The plan is already in place when the items are opened. Opening must not use any of it up,
    // or a Fetch planned to fail once would succeed in the loop.
    auto item = Open("Document-104");
    Ref<IItemObj> target = Open("Collection-13");
    Ref<IErrorCollector> errors(com::ErrorCollector::New());
    item->SetErrorObject(errors.get());
    item->SetContentFile(Bstr("/tmp/vnclient-unused-content"));
    const int times = c.failure.times;
    for (int attempt = 0; attempt < times; ++attempt) {
      LONG status = 0;
      // Starting with E_FAIL means that an operation added to the table but not to the switch
      // fails the S_FALSE check instead of passing unnoticed.
      HRESULT hr = E_FAIL;
      switch (c.operation) {
        case sim::Operation::kFetch: hr = item->Fetch(&status); break;
        case sim::Operation::kFetchChildren: hr = item->FetchChildren(0, &status); break;
        case sim::Operation::kUpdate: hr = item->Update(&status); break;
        case sim::Operation::kLock: hr = item->SetLock(1, &status); break;
        case sim::Operation::kDelete: hr = item->Delete(kDeleteCommit, &status); break;
        case sim::Operation::kCopy: hr = item->CopyInto(target.get(), &status); break;
        case sim::Operation::kMove: hr = item->MoveInto(target.get(), &status); break;
        case sim::Operation::kCreate: hr = item->CreateWithContent(&status); break;
        case sim::Operation::kFetchContent: hr = item->FetchContent(kContentRead, &status); break;
        default: break;
      }
      EXPECT_EQ(hr, S_FALSE) << c.name;
      EXPECT_EQ(status, c.failure.status) << c.name;
      LONG http = 0;
      item->GetHttpStatus(&http);
      EXPECT_EQ(http, c.failure.httpStatus) << c.name;
      LONG code = 0;
      errors->GetCode(&code);
      EXPECT_EQ(code, c.failure.status) << c.name;
    }
    // Used up: the next call succeeds.
    LONG status = -99;
    // Only Fetch is repeated after its plan is used up. A Delete that succeeded here would remove
    // Document-104, which the later cases and the last check still need.
    if (c.operation == sim::Operation::kFetch) {
      EXPECT_EQ(item->Fetch(&status), S_OK) << c.name;
      EXPECT_EQ(status, 0);
    }
  }
  EXPECT_TRUE(Model().Get(104)) << "no failed operation may change the model";
}

// The check before a silent store passes unless a refusal is planned, then refuses as often
// as planned with the planned value.
TEST_F(ItemInterface, CheckBeforeStoreRefusesOnDemand) {
  // Unlike the operations above, a refusal is not reported through the result: the call returns
  // S_OK and the answer is in the out parameter, 0 to go on and the planned value to refuse.
  auto item = Open("Document-104");
  LONG refuse = -99;
  EXPECT_EQ(item->CheckBeforeStore(nullptr), E_POINTER);
  ASSERT_EQ(item->CheckBeforeStore(&refuse), S_OK);
  EXPECT_EQ(refuse, 0);
  sim::InjectFailure(sim::Operation::kCheckBeforeStore, sim::Failure::Status(1, 2));
  for (int i = 0; i < 2; ++i) {
    refuse = 0;
    ASSERT_EQ(item->CheckBeforeStore(&refuse), S_OK);
    EXPECT_EQ(refuse, 1);
  }
  ASSERT_EQ(item->CheckBeforeStore(&refuse), S_OK);
  EXPECT_EQ(refuse, 0);

  // Planned after one call: that call passes, the next two refuse, then it passes again.
  sim::InjectFailure(sim::Operation::kCheckBeforeStore, sim::Failure::Status(1, 2).After(1));
  const LONG answers[] = {0, 1, 1, 0};
  for (size_t call = 0; call < std::size(answers); ++call) {
    refuse = -99;
    ASSERT_EQ(item->CheckBeforeStore(&refuse), S_OK);
    EXPECT_EQ(refuse, answers[call]) << "call " << call;
  }
}

// Each step of a delete fails on its own plan, and a plan of the whole delete stops the
// first step reached; what a step does not fail on, it does.
TEST_F(ItemInterface, DeleteStepsFailSeparately) {
  // prepareFails says which of the two steps is expected to stop; when it is the first, the second
  // is not tried.
  struct Case {
    sim::Operation operation;
    sim::Failure failure;
    bool prepareFails;
    const char* name;
  };
  const Case cases[] = {
      {sim::Operation::kDeletePrepare, sim::Failure::Status(-1), true, "first step cancelled"},
      {sim::Operation::kDeleteCommit, sim::Failure::Status(-1), false, "second step cancelled"},
      {sim::Operation::kDeleteCommit, sim::Failure::Http(403), false, "second step refused"},
      {sim::Operation::kDelete, sim::Failure::Status(-201), true, "either step"},
  };
  for (const Case& c : cases) {
    // The cases share one document, so each depends on the one before having left it in place.
    ASSERT_TRUE(Model().Get(104)) << c.name;
    sim::ClearFailures();
    sim::InjectFailure(c.operation, c.failure);
    auto item = Open("Document-104");
    LONG status = -99;
    EXPECT_EQ(item->Delete(kDeletePrepare, &status), c.prepareFails ? S_FALSE : S_OK) << c.name;
    EXPECT_EQ(status, c.prepareFails ? c.failure.status : 0) << c.name;
    // After a failed prepare the plan is spent, so a commit would meet nothing to stop it. Commit
    // is therefore tried only where prepare succeeded and its own plan is still waiting.
    if (!c.prepareFails) {
      status = -99;
      EXPECT_EQ(item->Delete(kDeleteCommit, &status), S_FALSE) << c.name;
      EXPECT_EQ(status, c.failure.status) << c.name;
      LONG http = 0;
      item->GetHttpStatus(&http);
      EXPECT_EQ(http, c.failure.httpStatus) << c.name;
    }
    EXPECT_TRUE(Model().Get(104)) << c.name << ": a failed delete removes nothing";
  }
  // Plans used up: both steps succeed and the item goes.
  auto item = Open("Document-104");
  LONG status = -99;
  EXPECT_EQ(item->Delete(kDeletePrepare, &status), S_OK);
  EXPECT_EQ(item->Delete(kDeleteCommit, &status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Model().Get(104));
}

}  // namespace
}  // namespace vnclient::testing

namespace vnclient::testing {
namespace {

TEST(ItemPersistence, UploadThroughTheItemSurvivesARestartOfTheClient) {
  ScratchFolder data;
  std::string error;
  ASSERT_TRUE(sim::Configure(SampleFolder(), data.path().string(), &error)) << error;
  ULONG id = 0;
  {
    // The inner block releases the server and the item before the second Configure, so only the id
    // is carried across and no object from before the restart is in use.
    Ref<IServerObject> server(com::NewServerObject());
    Ref<IItemObj> item;
    ASSERT_EQ(server->NewItem(Bstr("Document"), item.put()), S_OK);
    item->SetParentHandle(Bstr("Collection-13"));
    item->SetDisplayName(Bstr("Kept across restarts"));
    LONG status = -1;
    ASSERT_EQ(item->Create(&status), S_OK);
    ASSERT_EQ(status, 0);
    item->GetObjectId(&id);
  }
  // A restart: the model is read again from the data folder, not from the samples.
  ASSERT_TRUE(sim::Configure(SampleFolder(), data.path().string(), &error)) << error;
  const auto kept = com::ClientRuntime::Get().Model().Get(id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, "Kept across restarts");
  ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
  EXPECT_FALSE(com::ClientRuntime::Get().Model().Get(id)) << "the samples themselves are not changed";
}

// A mail is stored only with all its attachments: one the disk cannot hold fails the store
// of the mail (not a success with the attachment missing), and the next store keeps it.
TEST(ItemPersistence, AMailWhoseAttachmentTheDiskCannotHoldIsNotStored) {
  ScratchFolder data;
  std::string error;
  ASSERT_TRUE(sim::Configure(SampleFolder(), data.path().string(), &error)) << error;
  uintmax_t used = 0;
  for (const auto& file : std::filesystem::directory_iterator(data.path()))
    used = std::max<uintmax_t>(used, file.file_size());
  // The limit is the largest file now in the data folder plus 256 KiB, and the attachment is twice
  // that. With a largest file of 40,000 bytes the limit is 302,144 and the attachment 604,288: the
  // existing files have room to grow, but the attachment cannot fit.
  const uintmax_t limit = used + (256u << 10);
  vntest::ScratchFolder files("vnclient-attachment");  // the test's own ScratchFolder is one per test
  const std::string attachmentFile = files.hostPath("large.bin");
  const std::string large(2 * limit, 'a');
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the mail uses it. It also has to be written before the size limit is on, being larger than the
  // limit itself.
  std::ofstream(attachmentFile, std::ios::binary) << large;
  Ref<IServerObject> server(com::NewServerObject());
  Ref<IItemObj> mail;
  ASSERT_EQ(server->NewItem(Bstr("MailMessage"), mail.put()), S_OK);
  mail->SetParentHandle(Bstr("Collection-13"));
  mail->SetDisplayName(Bstr("With a large attachment"));
  Ref<IItemObj> attachment;
  ASSERT_EQ(mail->CreateChild(Bstr("attachment"), attachment.put()), S_OK);
  attachment->SetFileName(Bstr("large.bin"));
  attachment->SetContentFile(Bstr(attachmentFile));
  // Starts at 0, the success value, so the check after the block passes only if Create itself
  // writes a failure.
  LONG status = 0;
  {
    vntest::FileSizeLimit full(limit);
    // Without a working limit the store would succeed and the test would blame the wrong code, so
    // the limit is checked first.
    ASSERT_TRUE(full.set());
    mail->Create(&status);
  }
  EXPECT_NE(status, 0) << "the mail is reported stored without its attachment";
  // The same mail object is stored again, unchanged, once the limit is gone. A failed Create must
  // leave it fit for another try, with its attachment still attached.
  ASSERT_EQ(mail->Create(&status), S_OK);
  ASSERT_EQ(status, 0);
  ULONG id = 0;
  mail->GetObjectId(&id);
  // Reads the model again from the data folder, so the checks below see what reached the disk and
  // not what was left in memory. Exactly one sub-item of full length also rules out a duplicate or
  // a cut-off attachment from the first try.
  ASSERT_TRUE(sim::Configure(SampleFolder(), data.path().string(), &error)) << error;
  const model::ServerModel& kept = com::ClientRuntime::Get().Model();
  const auto subItems = kept.SubItems(id);
  ASSERT_EQ(subItems.size(), 1u);
  EXPECT_EQ(kept.Get(subItems[0])->content->size(), large.size());
  ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
}

TEST(ItemPersistence, SlowAnswersStillSucceed) {
  std::string error;
  ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
  sim::InjectFailure(sim::Operation::kFetch, sim::Failure::Slow(30));
  Ref<IServerObject> server(com::NewServerObject());
  Ref<IItemObj> item;
  ASSERT_EQ(server->OpenItem(Bstr("Document-100"), item.put()), S_OK);
  const auto start = std::chrono::steady_clock::now();
  LONG status = -1;
  EXPECT_EQ(item->Fetch(&status), S_OK);
  EXPECT_EQ(status, 0);
  // Only a lower bound is checked, so a busy machine cannot fail the test. The clock starts after
  // the item is opened, so the delay has to come from Fetch.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  sim::ClearFailures();
}

TEST(ItemPersistence, RecordOfUnknownOriginIsRefused) {
  std::string error;
  ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
  Ref<IItemObj> item(com::ItemObj::NewOfClass(0, 0, false));
  // The first byte makes the header state 64 bytes, which matches the array, so the size field
  // gives no reason to refuse. What differs from a block made by GetPropRecord is that this one
  // lies on the stack and not in global memory.
  BYTE notGlobal[64] = {64};
  VARIANT record;
  VariantInit(&record);
  V_VT(&record) = VT_UI1 | VT_BYREF;
  record.pbVal = notGlobal;
  LONG result = 0;
  EXPECT_EQ(item->SetPropRecord(record, &result), E_INVALIDARG);
  EXPECT_EQ(result, -1);
}

// Folder icons: a kind per container class (custom classes by their base), two sizes of
// picture per kind, and the mapped variant marked apart from the plain one.
struct PictureFacts {
  LONG width = 0;
  LONG height = 0;
  COLORREF centre = CLR_INVALID;
  COLORREF corner = CLR_INVALID;  // inside the lower right corner, where the mapped mark sits
};

// Draws nothing: it asks the object for its bitmap, selects that into a memory device context and
// samples two pixels. A missing picture or bitmap is recorded as a test failure and gives back the
// defaults.
PictureFacts ReadPicture(IUnknown* object) {
  PictureFacts facts;
  Ref<IPicture> picture;
  EXPECT_EQ(object->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.put())), S_OK);
  if (!picture.get()) return facts;
  Ref<IPictureDisp> late;
  EXPECT_EQ(object->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(late.put())), S_OK)
      << "Outlook's SetCustomIcon takes the picture late-bound";
  SHORT type = 0;
  picture->get_Type(&type);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  OLE_HANDLE handle = 0;
  picture->get_Handle(&handle);
  // OLE_HANDLE is only 32 bits wide, so it is widened through ULONG_PTR before it becomes a
  // pointer-sized handle. The bitmap still belongs to the picture, so it is not deleted here.
  auto bitmap = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(handle));
  BITMAP shape{};
  // The comma operator records the failure first and then yields facts as the return value.
  if (GetObjectW(bitmap, sizeof shape, &shape) == 0) return ADD_FAILURE() << "no bitmap", facts;
  facts.width = shape.bmWidth;
  facts.height = shape.bmHeight;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  facts.centre = GetPixel(dc, shape.bmWidth / 2, shape.bmHeight / 2);
  // Two pixels in from the size is one inside the edge: a 16 by 16 picture is sampled at (8, 8)
  // for the centre and (14, 14) for the corner.
  facts.corner = GetPixel(dc, shape.bmWidth - 2, shape.bmHeight - 2);
  // The bitmap is taken out of the device context before that is deleted and before the picture is
  // released, since GDI does not delete a bitmap that is still selected.
  SelectObject(dc, previous);
  DeleteDC(dc);
  return facts;
}

// A class without an icon is a normal answer here: S_OK with kIconNone. GetIconPicture answers
// S_FALSE for the same document, so the two calls have to be checked differently.
TEST_F(ItemInterface, ContainerClassesAnswerTheirIconKindForBothVariants) {
  const struct {
    const char* handle;
    LONG kind;
  } cases[] = {
      {"Collection-13", kIconCollection},   {"Workspace-10", kIconWorkspace}, {"Calendar-21", kIconCalendar},
      {"BulletinBoard-22", kIconBulletinBoard}, {"SavedQuery-25", kIconSavedQuery}, {"Wiki-23", kIconWiki},
      {"Weblog-24", kIconWeblog},           {"Document-102", kIconNone},      {"Contract-117", kIconNone},
      {"User-2", kIconNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    auto item = Open(c.handle);
    for (LONG variant : {kIconVariantPlain, kIconVariantMapped}) {
      LONG kind = -1;
      EXPECT_EQ(item->GetIconKind(variant, &kind), S_OK);
      EXPECT_EQ(kind, c.kind) << "variant " << variant;
    }
    LONG kind = -1;
    EXPECT_EQ(item->GetIconKind(7, &kind), E_INVALIDARG) << "only the plain and the mapped variant exist";
  }
}

TEST_F(ItemInterface, IconPicturesComeInTwoSizesWithTheMappedVariantMarked) {
  auto collection = Open("Collection-13");
  auto workspace = Open("Workspace-10");
  VARIANT plain, mapped;
  VariantInit(&plain);
  VariantInit(&mapped);
  V_VT(&plain) = VT_I2;
  plain.iVal = static_cast<SHORT>(kIconVariantPlain);
  V_VT(&mapped) = VT_I2;
  mapped.iVal = static_cast<SHORT>(kIconVariantMapped);

  // Gets one picture and reduces it to its facts, releasing the object on return. If none came,
  // the default facts make the comparisons below fail instead of crashing.
  auto take = [](IItemObj* item, const VARIANT& variant, LONG form) {
    Ref<IUnknown> object;
    EXPECT_EQ(item->GetIconPicture(variant, form, object.put()), S_OK);
    return object.get() ? ReadPicture(object.get()) : PictureFacts{};
  };
  const PictureFacts large = take(collection.get(), plain, kIconFormLarge);
  const PictureFacts small = take(collection.get(), plain, kIconFormSmall);
  const PictureFacts smallMapped = take(collection.get(), mapped, kIconFormSmall);
  const PictureFacts otherKind = take(workspace.get(), plain, kIconFormSmall);
  EXPECT_GT(large.width, small.width);
  EXPECT_EQ(large.width, large.height);
  EXPECT_EQ(small.width, small.height);
  EXPECT_EQ(large.centre, small.centre) << "both forms show the same kind";
  // This check and the one for the mark work as a pair: the plain picture has the same colour at
  // both points, so a different corner in the mapped one can only be the mark.
  EXPECT_EQ(small.corner, small.centre) << "a plain folder's picture has no mark";
  EXPECT_EQ(smallMapped.centre, small.centre);
  EXPECT_NE(smallMapped.corner, small.corner) << "the mapped variant is marked";
  EXPECT_NE(otherKind.centre, small.centre) << "kinds are told apart";

  // Fresh objects each time: the caller owns what it is given.
  Ref<IUnknown> first, second;
  // Both references are held at the same time. If the first were released before the second call,
  // a new object could reuse its address and look like the same one.
  ASSERT_EQ(collection->GetIconPicture(plain, kIconFormSmall, first.put()), S_OK);
  ASSERT_EQ(collection->GetIconPicture(plain, kIconFormSmall, second.put()), S_OK);
  EXPECT_NE(first.get(), second.get());

  // A class without an icon gives no picture; unknown forms and variants are refused.
  auto document = Open("Document-102");
  Ref<IUnknown> none;
  EXPECT_EQ(document->GetIconPicture(plain, kIconFormSmall, none.put()), S_FALSE);
  EXPECT_EQ(none.get(), nullptr);
  Ref<IUnknown> refused;
  EXPECT_EQ(collection->GetIconPicture(plain, 2, refused.put()), E_INVALIDARG);
  EXPECT_EQ(refused.get(), nullptr);
  // Differs from the variants above in type as well as value: VT_I4 instead of VT_I2, and a number
  // that is neither plain nor mapped. The out pointer has to stay null when the call is refused.
  VARIANT odd;
  VariantInit(&odd);
  V_VT(&odd) = VT_I4;
  odd.lVal = 5;
  EXPECT_EQ(collection->GetIconPicture(odd, kIconFormSmall, refused.put()), E_INVALIDARG);
  EXPECT_EQ(refused.get(), nullptr);
}

}  // namespace
}  // namespace vnclient::testing
