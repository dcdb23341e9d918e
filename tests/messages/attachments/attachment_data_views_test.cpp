// An OLE attachment's data as a storage and an embedded message's data as a message: the
// server item's content fetched into the temp file, read whole and opened in memory, for
// reading only: a change is refused, never kept in a copy that is then dropped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "messages/attachments/attachment_data_views.h"
#include "messages/attachments/ole_object_rendering.h"
#include "tests/common/embedded_objects.h"
#include "tests/messages/attachments/attachment_data_fixture.h"
#include "win32/kernel/path_names.h"

namespace vntest {
namespace {

constexpr COLORREF kGreen = RGB(0, 255, 0);

// The views under test take their item from the store through OpenItem and report fetch errors
// into the fixture's attachment, so a failure shows both in Init's result and in
// attachment.lastError.
class AttachmentDataViewsTest : public AttachmentDataTest {
 protected:
  // The bytes of a .msg file with this subject, written by the store's message session.
  std::string MessageFileBytes(const char16_t* subject) {
    IMessage* message = nullptr;
    std::string out;
    if (FAILED(logged_.Object()->GetMsgSession()->CreateMessageOnMemory(&message))) return out;
    SPropValue value{};
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = const_cast<WCHAR*>(subject);
    ILockBytes* bytes = nullptr;
    HGLOBAL memory = nullptr;
    STATSTG stat{};
    // The steps form one && chain, so bytes and memory are used only when the calls that fill them
    // succeeded. The subject is saved first, because the lock bytes show what SaveChanges wrote. A
    // failure anywhere leaves the result empty.
    if (SUCCEEDED(message->SetProps(1, &value, nullptr)) && SUCCEEDED(message->SaveChanges(KEEP_OPEN_READWRITE)) &&
        SUCCEEDED(message->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&bytes))) &&
        SUCCEEDED(GetHGlobalFromILockBytes(bytes, &memory)) && SUCCEEDED(bytes->Stat(&stat, STATFLAG_NONAME))) {
      // The length comes from Stat, since a global memory block may be larger than the content it
      // holds. The block still belongs to the lock bytes, so it is copied before they are
      // released.
      out.assign(static_cast<const char*>(GlobalLock(memory)), static_cast<size_t>(stat.cbSize.QuadPart));
      GlobalUnlock(memory);
    }
    if (bytes) bytes->Release();
    message->Release();
    return out;
  }
  template <typename View>
  HRESULT InitView(View* view, const char16_t* handle) {
    // A null item goes on to Init like any other, which leaves the verdict to the view; only the
    // release needs the check.
    IItemObj* item = OpenItem(handle);
    const HRESULT result = view->Init(item);
    if (item) item->Release();
    return result;
  }
};

TEST_F(AttachmentDataViewsTest, AnOleAttachmentIsAReadOnlyStorageThatDrawsAsAPicture) {
  // One green pixel with an extent of 2540 by 2540 in units of 0.01 mm, which is 25.4 mm or one
  // inch each way.
  IStorage* object = EmbeddedObjectStorage(
      CLSID_StaticDib, {PresentationStream(CF_DIB, DVASPECT_CONTENT, 2540, 2540, Dib24(1, 1, {kGreen}))});
  ASSERT_NE(object, nullptr);
  const std::u16string handle = NewServerDocument(u"Chart", CompoundFileBytes(object));
  object->Release();
  // Taken before the view exists, as the yardstick for the temp file and for the server's content
  // at the end.
  const std::string onServer = ServerContent(handle.c_str());

  auto* view = new VNAttachStorage(PR_ATTACH_DATA_OBJ, &attachment);
  ASSERT_EQ(InitView(view, handle.c_str()), S_OK);
  // Comparing the whole list shows that there was exactly one fetch, and that it was for reading.
  EXPECT_EQ(ContentFetches(), (std::vector<unsigned long>{vnclient::kContentRead}));
  EXPECT_EQ(TempFileBytes(), onServer);
  IStorage* storage = nullptr;
  ASSERT_EQ(view->QueryInterface(IID_IStorage, reinterpret_cast<void**>(&storage)), S_OK);
  // From here the storage reference alone has to keep the opened content alive; the calls below
  // would fail if it depended on the view.
  view->Release();
  CLSID clsid{};
  ASSERT_EQ(ReadClassStg(storage, &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_StaticDib));

  IStream* created = nullptr;
  EXPECT_EQ(storage->CreateStream(u"Added", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &created),
            STG_E_ACCESSDENIED);
  // A refused call must leave the output pointer null, so that a caller has nothing to release.
  EXPECT_EQ(created, nullptr);
  // The hex escape ends at the O, which is no hex digit, so the name is the character 2 followed
  // by OlePres000.
  EXPECT_EQ(storage->DestroyElement(u"\x0002OlePres000"), STG_E_ACCESSDENIED);
  EXPECT_EQ(storage->SetClass(CLSID_StaticMetafile), STG_E_ACCESSDENIED);
  EXPECT_EQ(storage->Commit(STGC_DEFAULT), S_OK) << "nothing changed, nothing to commit";
  // The class is read again because the refusal alone would not show that SetClass left the
  // storage as it was.
  ASSERT_EQ(ReadClassStg(storage, &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_StaticDib));

  IStream* picture = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &picture), S_OK);
  EXPECT_EQ(RenderStorageToPicture(storage, picture, nullptr), S_OK);
  STATSTG stat{};
  ASSERT_EQ(picture->Stat(&stat, STATFLAG_NONAME), S_OK);
  // 54 bytes are the 14-byte file header and the 40-byte info header of a BMP, so anything above
  // that means pixel rows were written.
  EXPECT_GT(stat.cbSize.QuadPart, 54u);
  picture->Release();
  storage->Release();
  EXPECT_EQ(ServerContent(handle.c_str()), onServer);
  EXPECT_EQ(TempFileBytes(), onServer) << "the temp file is only read";
}

TEST_F(AttachmentDataViewsTest, AnEmbeddedMessageIsAReadOnlyMessage) {
  // The subject set here is the only thing that identifies the message later, before and after the
  // refused changes.
  const std::u16string handle = NewServerDocument(u"Forwarded", MessageFileBytes(u"Quarterly figures"));
  auto* view = new VNAttachMessage(PR_ATTACH_DATA_OBJ, &attachment);
  ASSERT_EQ(InitView(view, handle.c_str()), S_OK);
  IMessage* message = nullptr;
  ASSERT_EQ(view->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message)), S_OK);
  // As with the storage, the message must outlive the view it was obtained from.
  view->Release();
  SPropValue* subject = nullptr;
  ASSERT_EQ(HrGetOneProp(message, PR_SUBJECT_W, &subject), S_OK);
  EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Quarterly figures");
  MAPIFreeBuffer(subject);

  SPropValue changed{};
  changed.ulPropTag = PR_SUBJECT_W;
  changed.Value.lpszW = const_cast<WCHAR*>(u"Changed");
  SizedSPropTagArray(1, subjectTag) = {1, {PR_SUBJECT_W}};
  ULONG number = 0;
  LPATTACH attach = nullptr;
  IUnknown* opened = nullptr;
  // The calls run while the array is being initialised, from top to bottom, so all of them are
  // done before the loop compares results and before attach and opened are checked.
  struct Case {
    const char* call;
    HRESULT result;
  } cases[] = {
      {"SetProps", message->SetProps(1, &changed, nullptr)},
      {"DeleteProps", message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&subjectTag), nullptr)},
      {"CreateAttach", message->CreateAttach(nullptr, 0, &number, &attach)},
      {"DeleteAttach", message->DeleteAttach(0, 0, nullptr, 0)},
      {"ModifyRecipients", message->ModifyRecipients(MODRECIP_ADD, nullptr)},
      {"SetReadFlag", message->SetReadFlag(0)},
      {"OpenProperty for writing",
       message->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &opened)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, MAPI_E_NO_ACCESS) << c.call;
  EXPECT_EQ(attach, nullptr);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(message->SaveChanges(0), S_OK) << "nothing changed, nothing to save";
  // Reads the subject anew into the same pointer, which is possible because the first value was
  // freed above. It must not show "Changed".
  ASSERT_EQ(HrGetOneProp(message, PR_SUBJECT_W, &subject), S_OK);
  EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Quarterly figures");
  MAPIFreeBuffer(subject);
  message->Release();
}

TEST_F(AttachmentDataViewsTest, ContentThatCannotBeFetchedOrOpenedFailsTheView) {
  const std::u16string text = NewServerDocument(u"Plain", "not a compound file");
  auto* storage = new VNAttachStorage(PR_ATTACH_DATA_OBJ, &attachment);
  // Just any failure is asked of the storage view, while the message view below must answer one
  // particular code for the same text.
  EXPECT_TRUE(FAILED(InitView(storage, text.c_str())));
  storage->Release();
  auto* message = new VNAttachMessage(PR_ATTACH_DATA_OBJ, &attachment);
  EXPECT_EQ(InitView(message, text.c_str()), MAPI_E_NOT_FOUND);
  message->Release();

  // The same document is used again, so the injected status and not the content decides the result
  // this time.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kFetchContent, vnclient::sim::Failure::Status(-300));
  storage = new VNAttachStorage(PR_ATTACH_DATA_OBJ, &attachment);
  EXPECT_EQ(InitView(storage, text.c_str()), E_FAIL);
  storage->Release();
  // The view answers a plain E_FAIL; the status survives only here, as an unsigned value: -300
  // becomes 4294966996.
  EXPECT_EQ(attachment.lastError.LowLevelError(), static_cast<ULONG>(-300));
}

// The sample server's attachment files (tools/vnsamplefiles): the chart object draws at its
// 2 x 1 inch extent, the blank drawing only at the fixed size, and the stored message opens
// with its subject.
TEST_F(AttachmentDataViewsTest, TheSampleAttachmentFilesOpenAsWhatTheyStandFor) {
  // The samples are found below the source tree, so VN_SOURCE_DIR has to be set for this test.
  const std::string folder = std::string(std::getenv("VN_SOURCE_DIR")) + "/samples/server/files/attachments/";
  struct Case {
    const char* file;
    DWORD flags;
    HRESULT result;
    // The chart is 192 by 96 pixels, two inches by one at 96 per inch: 54 + 576 * 96 = 55350. A
    // row of 380 bytes is 126 pixels, 378 bytes and 2 of padding, so the blank drawing gives 54 +
    // 380 * 126 = 47934.
    ULONGLONG pictureBytes;  // a BMP header and 24-bit rows padded to 4 bytes
  } cases[] = {
      {"Budget chart.ole", 0, S_OK, 54 + 192 * 3 * 96},
      {"Blank drawing.ole", 0, OLE_E_BLANK, 0},
      {"Blank drawing.ole", RENDER_BLANK_METAFILE_AT_FIXED_SIZE, S_OK, 54 + 380 * 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IStorage* storage = nullptr;
    ASSERT_EQ(StgOpenStorage(vnp::HostToWindowsPath(folder + c.file).c_str(), nullptr,
                             STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage),
              S_OK);
    IStream* picture = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &picture), S_OK);
    // The renderer takes a pointer to the flags, so it gets a copy and the table stays constant.
    DWORD flags = c.flags;
    EXPECT_EQ(RenderStorageToPicture(storage, picture, &flags), c.result);
    STATSTG stat{};
    ASSERT_EQ(picture->Stat(&stat, STATFLAG_NONAME), S_OK);
    // For the blank drawing without the flag this demands 0 bytes: a refused rendering must not
    // leave a header behind.
    EXPECT_EQ(stat.cbSize.QuadPart, c.pictureBytes);
    picture->Release();
    storage->Release();
  }
  IMessage* message = nullptr;
  ASSERT_EQ(logged_.Object()->GetMsgSession()->OpenMessageFile(
                vnp::HostToWindowsPath(folder + "Site visit.msg").c_str(), &message),
            S_OK);
  SPropValue* subject = nullptr;
  ASSERT_EQ(HrGetOneProp(message, PR_SUBJECT_W, &subject), S_OK);
  EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Site visit on Thursday");
  MAPIFreeBuffer(subject);
  message->Release();
}

}  // namespace
}  // namespace vntest
