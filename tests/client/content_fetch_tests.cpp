// FetchContent brings the server's content into the item's local file in every mode (an
// item opened for writing is edited from there), finds an attachment stored inside its item
// by file name, records the mode it was asked with, and answers a server status through the
// item's error collector.
#include <fstream>
#include <sstream>

#include "com/client_runtime.h"
#include "model/bulk_generator.h"
#include "com/server_object.h"
#include "com/small_objects.h"
#include "com_test_support.h"
#include "test_support.h"
#include "vnclient/item_requests.h"

namespace vnclient::testing {
namespace {

// Fetches item content from the simulated server into a scratch file and compares the bytes with
// the model's. The fixture holds one server object and one file path, and Open hands that path to
// each item, so the items of a test share the file. A test puts known bytes there before it
// fetches, and what remains shows whether the fetch wrote. Failures and recorded requests live in
// the simulation, outside the fixture, so SetUp clears both before a test adds its own. The last
// test works without the fixture: it writes a generated sample and loads it through the model.
class ContentFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    sim::ClearFailures();
    sim::ClearItemRequests();
    server_ = Ref<IServerObject>(com::NewServerObject());
    file_ = (scratch_.path() / "content.tmp").string();
  }
  void TearDown() override { sim::ClearFailures(); }
  Ref<IItemObj> Open(const char* handle) {
    Ref<IItemObj> item;
    EXPECT_EQ(server_->OpenItem(Bstr(handle), item.put()), S_OK);
    // EXPECT_EQ does not stop the test, so a failed open arrives here with a null item.
    if (item) item->SetContentFile(Bstr(file_));
    return item;
  }
  // Binary mode keeps line ends as they are. A missing file reads as an empty string, the same as
  // an empty one.
  std::string FileBytes() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The temporary stream truncates the file and closes at the end of the statement, so the bytes
  // are on disk before the fetch starts.
  void WriteFile(const std::string& bytes) const { std::ofstream(file_, std::ios::binary) << bytes; }
  model::ServerModel& Model() { return com::ClientRuntime::Get().Model(); }

  ScratchFolder scratch_;
  std::string file_;
  Ref<IServerObject> server_;
};

TEST_F(ContentFetch, EveryModeWritesTheServersContentOverAStaleLocalFile) {
  // A copy taken before the first fetch; comparing with the model's live content later would show
  // an upload.
  const std::string onServer = *Model().Get(104)->content;
  for (ULONG mode : {kContentRead, kContentWrite, kContentNotOwnServerObject}) {
    SCOPED_TRACE(mode);
    WriteFile("stale bytes left from an earlier edit");
    auto item = Open("Document-104");
    LONG status = -99;
    ASSERT_EQ(item->FetchContent(mode, &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FileBytes(), onServer);
    EXPECT_EQ(*Model().Get(104)->content, onServer) << "a fetch never uploads";
  }
  // Opening an item and setting its file leave no record, so the three entries follow the loop's
  // order of modes.
  const auto requests = sim::ItemRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].call, "FetchContent");
  EXPECT_EQ(requests[0].handle, "Document-104");
  EXPECT_EQ(requests[1].flags, kContentWrite);
  EXPECT_EQ(requests[2].flags, kContentNotOwnServerObject);
}

TEST_F(ContentFetch, AnAttachmentWithoutServerObjectIsFoundInsideItsItemByFileName) {
  auto mail = Open("MailMessage-170");
  // The last row sets a file name that matches nothing and a display name without ".pdf", and
  // expects the fetch to fail.
  struct Case {
    const char* fileName;
    const char* displayName;
    HRESULT result;
    LONG status;
  } cases[] = {
      {"Contract draft.pdf", "", S_OK, 0},
      {"", "Contract draft.pdf", S_OK, 0},  // no file name: the display name
      {"Other.pdf", "Contract draft", S_FALSE, kStatusHttpFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    // Emptied for each case, or the first case's bytes would still satisfy the second and spoil
    // the third.
    WriteFile("");
    Ref<IItemObj> attachment;
    ASSERT_EQ(mail->CreateChild(Bstr("attachment"), attachment.put()), S_OK);
    attachment->SetFileName(Bstr(c.fileName));
    attachment->SetDisplayName(Bstr(c.displayName));
    attachment->SetContentFile(Bstr(file_));
    LONG status = 0;
    EXPECT_EQ(attachment->FetchContent(kContentNotOwnServerObject, &status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(FileBytes(), c.result == S_OK ? *Model().Get(171)->content : std::string());
  }
}

TEST_F(ContentFetch, AServerStatusComesWithTheItemsErrorAndLeavesTheFileAlone) {
  sim::InjectItemFailure("Document-104", sim::Operation::kFetchContent, sim::Failure::Http(503));
  WriteFile("kept");
  auto item = Open("Document-104");
  Ref<IErrorCollector> errors(com::ErrorCollector::New());
  // Attached before the fetch, because the error is read from the collector afterwards. The 503
  // itself is looked for in the description; the code is the general HTTP failure.
  item->SetErrorObject(errors.get());
  LONG status = 0;
  EXPECT_EQ(item->FetchContent(kContentRead, &status), S_FALSE);
  EXPECT_EQ(status, kStatusHttpFailure);
  LONG code = 0;
  errors->GetCode(&code);
  EXPECT_EQ(code, kStatusHttpFailure);
  BSTR description = nullptr;
  errors->GetDescription(&description);
  EXPECT_NE(Take(description).find("HTTP 503"), std::string::npos);
  EXPECT_EQ(FileBytes(), "kept");
}

// The generated sample's large document: its content file is written and loads whole, in the
// "Policies" collection.
TEST(GeneratedLargeDocument, TheWrittenSampleServesItsContent) {
  ScratchFolder scratch;
  const std::string output = (scratch.path() / "generated").string();
  // 3,145,745 bytes, not a whole number of kilobytes, so content cut to full blocks would miss the
  // size checks.
  constexpr size_t kBytes = 3 * 1024 * 1024 + 17;
  size_t added = 0;
  std::string error;
  ASSERT_TRUE(model::WriteGeneratedSample(SampleFolder(), output, {}, &added, &error, kBytes)) << error;
  EXPECT_EQ(added, 1u);
  EXPECT_EQ(std::filesystem::file_size(output + "/files/generated/Large document.txt"), kBytes);
  model::ModelContents contents;
  model::FormatError formatError;
  ASSERT_TRUE(model::LoadSampleFolder(output, contents, formatError)) << formatError.Text();
  // Relies on the loader keeping the one added item at the end of the list.
  const model::ServerItem& document = contents.items.back();
  EXPECT_EQ(document.name, "Large document");
  ASSERT_TRUE(document.content);
  EXPECT_EQ(document.content->size(), kBytes);
  EXPECT_EQ(document.content->substr(0, 7), "Line 0 ");
  EXPECT_NE(document.content->find("Line 50000 "), std::string::npos) << "numbered lines, no repeated stretch";
  bool inPolicies = false;
  for (const auto& item : contents.items) inPolicies |= item.id == document.HomeContainer() && item.name == "Policies";
  EXPECT_TRUE(inPolicies);
}

}  // namespace
}  // namespace vnclient::testing
