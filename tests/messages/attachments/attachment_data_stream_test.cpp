// The data stream of a server attachment: opened only when first used, fetched in the mode
// its attachment and access ask for, writable by MAPI_MODIFY, by the check-in control word's
// one-shot bits or by the user's answer, committed into the temp file with the result reported
// to the attachment, and never reading or writing a file other than the attachment's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "messages/attachments/attachment_data_stream.h"
#include "tests/messages/attachments/attachment_data_fixture.h"
#include "vnclient/client_settings.h"

namespace vntest {
namespace {

using vnclient::kContentNotOwnServerObject;
using vnclient::kContentRead;
using vnclient::kContentWrite;

class AttachmentDataStreamTest : public AttachmentDataTest {
 protected:
  void TearDown() override {
    if (stream) stream->Release();
    stream = nullptr;
    AttachmentDataTest::TearDown();
  }
  // A stream over the item of the handle (or the given item), with the OpenProperty flags.
  VNAttachStream* MakeStream(const char16_t* handle, ULONG openFlags, IItemObj* item = nullptr) {
    auto* made = new VNAttachStream(&attachment);
    IItemObj* opened = item ? item : OpenItem(handle);
    EXPECT_EQ(made->Init(opened, openFlags), S_OK);
    if (!item && opened) opened->Release();
    return made;
  }
  static HRESULT WriteText(IStream* to, const std::string& text) {
    ULONG written = 0;
    return to->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  }

  VNAttachStream* stream = nullptr;
};

TEST_F(AttachmentDataStreamTest, NothingIsFetchedUntilTheStreamIsUsed) {
  stream = MakeStream(u"Document-100", 0);
  ULARGE_INTEGER position{};
  position.QuadPart = 99;
  // Moves of 0 from the start or the current position are answered here.
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 0u);
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, nullptr), S_OK);
  ULARGE_INTEGER none{};
  EXPECT_EQ(stream->LockRegion(none, none, 0), E_UNEXPECTED);
  EXPECT_TRUE(ContentFetches().empty());
  EXPECT_FALSE(std::filesystem::exists(TempFileHostPath()));

  LARGE_INTEGER one{};
  one.QuadPart = 1;
  ASSERT_EQ(stream->Seek(one, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 1u);
  EXPECT_EQ(ContentFetches(), (std::vector<unsigned long>{kContentRead}));
  const std::string onServer = ServerContent(u"Document-100");
  EXPECT_EQ(ReadStreamToEnd(stream), onServer.substr(1));
  EXPECT_EQ(TempFileBytes(), onServer);
  EXPECT_EQ(ContentFetches().size(), 1u) << "fetched once";

  // A stream released unused asks nothing and is not left writable.
  stream->Release();
  stream = MakeStream(u"Document-100", MAPI_MODIFY);
  stream->Release();
  stream = nullptr;
  EXPECT_EQ(ContentFetches().size(), 1u);
  EXPECT_EQ(attachment.releases, 2);
  EXPECT_TRUE(attachment.releasedWritableUncommitted);
}

TEST_F(AttachmentDataStreamTest, TheFetchModeFollowsTheAttachmentAndTheAccess) {
  struct Case {
    const char* name;
    bool ownServerObject;
    ULONG openFlags;
    unsigned long mode;
  } cases[] = {
      {"read", true, 0, kContentRead},
      {"opened for writing", true, MAPI_MODIFY, kContentWrite},
      {"stored inside its item", false, 0, kContentNotOwnServerObject},
      {"stored inside its item, for writing", false, MAPI_MODIFY, kContentNotOwnServerObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vnclient::sim::ClearItemRequests();
    attachment.ownServerObject = c.ownServerObject;
    IItemObj* item = nullptr;
    if (c.ownServerObject) {
      item = OpenItem(u"Document-171");
    } else {
      // The attachment's item as the message makes it: a child of the mail named by its file.
      IItemObj* mail = OpenItem(u"MailMessage-170");
      BSTR className = SysAllocString(u"attachment");
      ASSERT_EQ(mail->CreateChild(className, &item), S_OK);
      SysFreeString(className);
      mail->Release();
      BSTR fileName = SysAllocString(u"Contract draft.pdf");
      item->SetFileName(fileName);
      SysFreeString(fileName);
    }
    stream = MakeStream(nullptr, c.openFlags, item);
    item->Release();
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(ContentFetches(), (std::vector<unsigned long>{c.mode}));
    EXPECT_EQ(ReadStreamToEnd(stream), ServerContent(u"Document-171"));
    EXPECT_EQ(stat.cbSize.QuadPart, ServerContent(u"Document-171").size());
    stream->Release();
    stream = nullptr;
  }
}

TEST_F(AttachmentDataStreamTest, OneShotCheckinBitsOpenOneDocumentStreamWritable) {
  SetCheckinControlBits(kCheckinDecideDocumentWrite | kCheckinWriteDocumentData);
  stream = MakeStream(u"Document-100", 0);
  // The first write opens the data, which decides that it is writable.
  EXPECT_EQ(WriteText(stream, "x"), S_OK);
  EXPECT_TRUE(stream->IsWritable());
  EXPECT_EQ(ContentFetches(), (std::vector<unsigned long>{kContentWrite}));
  char byte = 0;
  EXPECT_EQ(GlobalOptions.CheckinControl.load() & (kCheckinDecideDocumentWrite | kCheckinWriteDocumentData), 0u);

  VNAttachStream* second = MakeStream(u"Document-100", 0);
  ASSERT_EQ(second->Read(&byte, 1, nullptr), S_OK);
  EXPECT_FALSE(second->IsWritable());
  EXPECT_EQ(WriteText(second, "x"), STG_E_ACCESSDENIED);
  second->Release();

  // Attachments of other messages use up only the first bit.
  stream->Release();
  stream = nullptr;
  attachment.serverDocument = false;
  SetCheckinControlBits(kCheckinDecideDocumentWrite | kCheckinWriteDocumentData);
  stream = MakeStream(u"Document-100", 0);
  ASSERT_EQ(stream->Read(&byte, 1, nullptr), S_OK);
  EXPECT_FALSE(stream->IsWritable());
  EXPECT_EQ(GlobalOptions.CheckinControl.load() & (kCheckinDecideDocumentWrite | kCheckinWriteDocumentData),
            kCheckinWriteDocumentData);
}

TEST_F(AttachmentDataStreamTest, TheEmptyDataBitAsksTheServerNothing) {
  SetCheckinControlBits(kCheckinEmptyAttachmentData);
  stream = MakeStream(u"Document-100", MAPI_MODIFY);
  EXPECT_EQ(ReadStreamToEnd(stream), "");
  EXPECT_EQ(WriteText(stream, "new"), S_OK);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_TRUE(ContentFetches().empty());
  EXPECT_FALSE(std::filesystem::exists(TempFileHostPath()));
}

TEST_F(AttachmentDataStreamTest, TheUserIsAskedToLockOnlyWhenTheSettingsAllowIt) {
  IClientSettings* settings = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ClientSettings, nullptr, CLSCTX_INPROC_SERVER, IID_IClientSettings,
                             reinterpret_cast<void**>(&settings)),
            S_OK);
  ULONG setting1 = 0;
  settings->GetSetting(1, &setting1);
  struct Case {
    DWORD canAskLock;
    bool skipConfirmations;
    int answer;
    bool asked;
    bool writable;
  } cases[] = {
      {1, false, IDYES, true, true},
      {1, false, IDNO, true, false},
      {1, true, IDYES, false, false},
      {0, false, IDYES, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CanAskLock " << c.canAskLock << ", skip " << c.skipConfirmations);
    SetSetting(u"CanAskLock", c.canAskLock);
    settings->SetSetting(1, c.skipConfirmations ? (setting1 | 0x1) : (setting1 & ~0x1u));
    auto responder = std::make_shared<vnp::testing::ScriptedUiResponder>();
    responder->AnswerNextBox(c.answer);
    vnp::testing::InstallUiResponder(responder);
    SetCheckinControlBits(kCheckinDecideDocumentWrite);
    stream = MakeStream(u"Document-100", 0);
    char byte = 0;
    ASSERT_EQ(stream->Read(&byte, 1, nullptr), S_OK);
    EXPECT_EQ(stream->IsWritable(), c.writable);
    const auto boxes = responder->Boxes();
    ASSERT_EQ(boxes.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(boxes[0].caption, u"Vantorial");
      EXPECT_EQ(boxes[0].text.rfind(u"Do you want to lock the file", 0), 0u);
      EXPECT_EQ(boxes[0].buttons, (std::vector<int>{IDYES, IDNO}));
    }
    stream->Release();
    stream = nullptr;
  }
  settings->SetSetting(1, setting1);
  settings->Release();
}

TEST_F(AttachmentDataStreamTest, AServerStatusTakesTheItemsErrorAndTheNextUseTriesAgain) {
  vnclient::sim::InjectItemFailure("Document-100", vnclient::sim::Operation::kFetchContent,
                                   vnclient::sim::Failure::Status(-300));
  stream = MakeStream(u"Document-100", 0);
  char byte = 0;
  EXPECT_EQ(stream->Read(&byte, 1, nullptr), E_FAIL);
  EXPECT_EQ(attachment.lastError.Result(), E_FAIL);
  EXPECT_EQ(attachment.lastError.LowLevelError(), static_cast<ULONG>(-300));
  ASSERT_NE(attachment.lastError.Text(), nullptr);
  EXPECT_NE(std::u16string(attachment.lastError.Text()).find(u"server status -300"), std::u16string::npos);
  EXPECT_EQ(stream->Read(&byte, 1, nullptr), S_OK);
  EXPECT_EQ(ContentFetches().size(), 2u);
}

TEST_F(AttachmentDataStreamTest, OnlyTheAttachmentsOwnTempFileIsOpened) {
  WCHAR cache[kPathChars];
  const std::u16string mapi = GetCacheMapiFolder(cache);
  const std::u16string paths[] = {
      u"",
      mapi + u"\\ATT_msg_1.tmp",                      // not in the item folder
      mapi + u"\\MS\\..\\ATT_msg_1.tmp",              // climbs out of it
      mapi + u"\\MS\\ATT_msg\\..\\..\\store.tmp",     // through a sub folder
      mapi + u"\\MS\\ATT_msg_1.exe",                  // not a temp file
      mapi + u"\\MS\\other_1.tmp",                    // not an attachment's
      scratch_(u"ATT_msg_1.tmp"),
  };
  for (const std::u16string& path : paths) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    attachment.tempPath = path;
    stream = MakeStream(u"Document-100", MAPI_MODIFY);
    char byte = 0;
    EXPECT_EQ(stream->Read(&byte, 1, nullptr), E_ACCESSDENIED);
    stream->Release();
    stream = nullptr;
  }
  EXPECT_TRUE(ContentFetches().empty());
}

TEST_F(AttachmentDataStreamTest, ACommitRewritesTheTempFileAndIsReported) {
  const std::string onServer = ServerContent(u"Document-104");
  stream = MakeStream(u"Document-104", MAPI_MODIFY);
  // The first write opens the data; a shorter content cuts the file.
  ASSERT_EQ(WriteText(stream, "edited"), S_OK);
  ULARGE_INTEGER size{};
  size.QuadPart = 6;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(TempFileBytes(), onServer) << "nothing written before the commit";
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(TempFileBytes(), "edited");
  EXPECT_EQ(attachment.commits, (std::vector<HRESULT>{S_OK}));
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK) << "nothing to write";
  EXPECT_EQ(attachment.commits.size(), 2u);
  EXPECT_EQ(stream->CommitCount(), 1);
  EXPECT_EQ(stream->Revert(), E_NOTIMPL);
  stream->Release();
  stream = nullptr;
  EXPECT_FALSE(attachment.releasedWritableUncommitted);
  EXPECT_EQ(ServerContent(u"Document-104"), onServer) << "uploading the edit is the message's commit";

  // Read-only streams refuse changes of any size.
  stream = MakeStream(u"Document-104", 0);
  EXPECT_EQ(WriteText(stream, "x"), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->SetSize(size), STG_E_ACCESSDENIED);
}

TEST_F(AttachmentDataStreamTest, ACommittedEditIsReadFromTheTempFileNotFetchedOver) {
  const std::string onServer = ServerContent(u"Document-104");
  stream = MakeStream(u"Document-104", MAPI_MODIFY);
  ASSERT_EQ(WriteText(stream, "edited"), S_OK);
  ULARGE_INTEGER size{};
  size.QuadPart = 6;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  stream->Release();
  stream = nullptr;
  ASSERT_EQ(ContentFetches().size(), 1u);
  // The attachment now answers that its temp file holds the committed edit.
  attachment.committedEdit = true;

  // Whatever the access, the data is the file's: no fetch puts the server's content back.
  for (ULONG openFlags : {ULONG{0}, ULONG{MAPI_MODIFY}}) {
    SCOPED_TRACE(openFlags);
    stream = MakeStream(u"Document-104", openFlags);
    EXPECT_EQ(ReadStreamToEnd(stream), "edited");
    stream->Release();
    stream = nullptr;
  }
  EXPECT_EQ(ContentFetches().size(), 1u) << "fetched only for the first open";
  EXPECT_EQ(TempFileBytes(), "edited");

  // Without the temp file there is nothing to keep: the content is fetched again.
  std::filesystem::remove(TempFileHostPath());
  stream = MakeStream(u"Document-104", 0);
  EXPECT_EQ(ReadStreamToEnd(stream), onServer);
  EXPECT_EQ(ContentFetches(), (std::vector<unsigned long>{kContentWrite, kContentRead}));

  // Once the attachment no longer holds an edit, a read fetches the server's content over the file.
  stream->Release();
  std::ofstream(TempFileHostPath(), std::ios::binary) << "stale";
  attachment.committedEdit = false;
  stream = MakeStream(u"Document-104", 0);
  EXPECT_EQ(ReadStreamToEnd(stream), onServer);
}

TEST_F(AttachmentDataStreamTest, AFailedRewriteOfTheTempFileFailsTheCommit) {
  stream = MakeStream(u"Document-104", MAPI_MODIFY);
  ASSERT_EQ(WriteText(stream, "edited"), S_OK);
  std::filesystem::remove_all(scratch_.hostPath("Cache/MAPI/MS"));
  const HRESULT committed = stream->Commit(STGC_DEFAULT);
  EXPECT_EQ(committed, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(attachment.commits, (std::vector<HRESULT>{committed}));
  stream->Release();
  stream = nullptr;
  EXPECT_TRUE(attachment.releasedWritableUncommitted) << "a failed commit leaves the changes uncommitted";
}

}  // namespace
}  // namespace vntest
