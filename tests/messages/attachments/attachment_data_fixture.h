// The attachment data wrappers against the sample server of a logged-on store: an attachment
// that records what the wrappers tell it, its temp file in the item folder, server documents
// made with the content a test needs, and the content fetches the client was asked for.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storekit/properties/last_error.h"
#include "storekit/cache/standalone_messages.h"
#include "messages/attachments/attachment_data_stream.h"
#include "platform/ole/memory_streams.h"
#include "platform/testing/ui_responder.h"
#include "state/global_options.h"
#include "support/data_folders.h"
#include "tests/common/stream_bytes.h"
#include "tests/messages/server_message_fixture.h"
#include "vnclient/item_requests.h"

namespace vntest {

// Stands in for the attachment object: fixed answers, and a record of what it was told.
class RecordingAttachment : public AttachmentDataOwner {
 public:
  // Only counts: the object is a member of the fixture, so a count of 0 deletes nothing. TearDown
  // expects the count back at 0.
  ULONG AddRef() override { return static_cast<ULONG>(++references); }
  ULONG Release() override { return static_cast<ULONG>(--references); }
  // Points into tempPath, so assigning a new path invalidates a pointer handed out earlier.
  const WCHAR* GetDataTempPath() override { return tempPath.c_str(); }
  bool HasOwnServerObject() override { return ownServerObject; }
  bool IsOfServerDocument() override { return serverDocument; }
  MAPICacheStore* GetDataStore() override { return store; }
  MAPILastError& DataLastError() override { return lastError; }
  bool HoldsCommittedEdit() override { return committedEdit; }
  // Failed commits are recorded too, in call order, so a test can compare the reported result with
  // the one Commit returned.
  void OnAttachStreamCommitted(VNAttachStream*, DWORD, HRESULT result) override { commits.push_back(result); }
  void OnAttachStreamReleased(VNAttachStream* stream) override {
    ++releases;
    // Overwritten by each release, so it tells of the last stream only. A stream opened with
    // MAPI_MODIFY and never committed gives true; after one successful commit the count is 1 and
    // it gives false.
    releasedWritableUncommitted = stream->IsWritable() && stream->CommitCount() == 0;
  }

  int references = 0;
  std::u16string tempPath;
  bool ownServerObject = true;
  bool serverDocument = true;
  bool committedEdit = false;
  // Borrowed from the fixture's logged-on store; no reference is taken or released here.
  MAPICacheStore* store = nullptr;
  MAPILastError lastError;
  std::vector<HRESULT> commits;
  int releases = 0;
  bool releasedWritableUncommitted = false;
};

// Derived fixtures must release their streams before calling this TearDown, or the reference check
// fails.
class AttachmentDataTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    ASSERT_EQ(CreateCacheMapiFolder(), S_OK);
    WCHAR cache[kPathChars];
    // The MS folder lies inside the cache folder, so that one has to be created first.
    const std::u16string itemFolder = std::u16string(GetCacheMapiFolder(cache)) + u"\\MS";
    ASSERT_TRUE(CreateDirectoryW(itemFolder.c_str(), nullptr));
    // The wrappers open only a path of this form: directly in MS, with an ATT_ name and a .tmp
    // ending. Others end in E_ACCESSDENIED.
    attachment.tempPath = itemFolder + u"\\ATT_msg_1.tmp";
    attachment.store = logged_.Object();
    // The control word is global and its bits stay set until used, so leftovers could make the
    // next test's stream writable.
    ReplaceCheckinControl(0, 0);
    // Comes after the base set-up, so that requests made while logging on are not counted as the
    // test's own.
    vnclient::sim::ClearItemRequests();
    vnclient::sim::ClearFailures();
  }
  void TearDown() override {
    EXPECT_EQ(attachment.references, 0) << "a wrapper kept its attachment";
    ReplaceCheckinControl(0, 0);
    vnclient::sim::ClearFailures();
    vnp::testing::InstallUiResponder(nullptr);
    ServerMessageTest::TearDown();
  }

  // Names the same file as attachment.tempPath set in SetUp; the two must change together.
  std::string TempFileHostPath() const { return scratch_.hostPath("Cache/MAPI/MS/ATT_msg_1.tmp"); }
  // A missing file reads as empty, just like an empty one; check for existence where the
  // difference matters.
  std::string TempFileBytes() const {
    std::ifstream in(TempFileHostPath(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The modes of the content fetches made since the test began.
  static std::vector<unsigned long> ContentFetches() {
    std::vector<unsigned long> modes;
    for (const auto& request : vnclient::sim::ItemRequests())
      if (request.call == "FetchContent") modes.push_back(request.flags);
    return modes;
  }

  // The server's content of an item, as the client hands it out.
  std::string ServerContent(const char16_t* handle) {
    // Goes through GetContentObject, which the tests rely on not showing up in ContentFetches. A
    // failure at any step gives an empty string.
    IItemObj* item = OpenItem(handle);
    std::string bytes;
    IUnknown* content = nullptr;
    IStream* stream = nullptr;
    if (item && SUCCEEDED(item->GetContentObject(&content)) && content &&
        SUCCEEDED(content->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) {
      bytes = ReadStreamToEnd(stream);
      stream->Release();
    }
    if (content) content->Release();
    if (item) item->Release();
    return bytes;
  }

  // A new document of the "Policies" collection holding the bytes; its handle.
  std::u16string NewServerDocument(const char16_t* name, const std::string& bytes) {
    IItemObj* collection = OpenItem(u"Collection-13");
    IItemObj* document = nullptr;
    BSTR className = SysAllocString(u"Document");
    EXPECT_EQ(collection->CreateChild(className, &document), S_OK);
    SysFreeString(className);
    collection->Release();
    if (!document) return {};
    BSTR title = SysAllocString(name);
    document->SetDisplayName(title);
    SysFreeString(title);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    // Writing leaves the position at the end, where a reader would find nothing.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    VARIANT content;
    VariantInit(&content);
    V_VT(&content) = VT_UNKNOWN;
    // The variant borrows the reference and is never cleared, so the single Release below balances
    // the stream's creation.
    content.punkVal = stream;
    EXPECT_EQ(document->SetContent(content), S_OK);
    stream->Release();
    LONG status = 0;
    EXPECT_EQ(document->CreateWithContent(&status), S_OK);
    BSTR handle = nullptr;
    document->GetHandle(&handle);
    std::u16string text(handle ? handle : u"");
    SysFreeString(handle);
    document->Release();
    return text;
  }

  RecordingAttachment attachment;
};

// The bytes of a compound file image of the storage.
inline std::string CompoundFileBytes(IStorage* source) {
  ILockBytes* bytes = nullptr;
  IStorage* image = nullptr;
  std::string out;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes))) return out;
  if (SUCCEEDED(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &image)) &&
      SUCCEEDED(source->CopyTo(0, nullptr, nullptr, image)) && SUCCEEDED(image->Commit(STGC_DEFAULT))) {
    // Let go before the bytes are read, so the storage is finished with them; the null keeps the
    // Release at the end from running twice.
    image->Release();
    image = nullptr;
    // The memory belongs to the lock bytes, which free it on their last Release, so it is copied
    // before that and not freed here.
    HGLOBAL memory = nullptr;
    STATSTG stat{};
    if (SUCCEEDED(GetHGlobalFromILockBytes(bytes, &memory)) && SUCCEEDED(bytes->Stat(&stat, STATFLAG_NONAME))) {
      // The length comes from Stat because the memory block can be larger than the image in it.
      out.assign(static_cast<const char*>(GlobalLock(memory)), static_cast<size_t>(stat.cbSize.QuadPart));
      GlobalUnlock(memory);
    }
  }
  if (image) image->Release();
  bytes->Release();
  return out;
}

}  // namespace vntest
