// OLE attachments uploaded as pictures: the drawn BMP becomes a document sub-item of the
// message's server item, titled "<name>.bmp", marked as a picture of its parent unless the
// message is a mail, stored with the parent; nothing is added when there is nothing to draw.
#include <gtest/gtest.h>

#include "messages/attachments/attachment_data_link.h"
#include "messages/attachments/attachment_data_picture.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/attachments/ole_object_rendering.h"
#include "tests/common/embedded_objects.h"
#include "tests/messages/message_fixture.h"
#include "tests/messages/outside_bmp_reader.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/common/outside_readers.h"
#include "vnclient/item_collection.h"

namespace vntest {
namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr CLSID kOtherClass = {0x5A1E4002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};

// An OLE attachment as the upload sees it: its object's storage, name and message kind.
class TestOleAttachment : public OlePictureSource {
 public:
  TestOleAttachment(IStorage* storage, const WCHAR* name, bool ofMail) : storage_(storage), name_(name), ofMail_(ofMail) {}
  HRESULT OpenPictureStorage(IStorage** storage) override {
    ++opened;
    if (!storage_) return MAPI_E_NOT_FOUND;
    storage_->AddRef();
    *storage = storage_;
    return S_OK;
  }
  const WCHAR* GetPictureName() override { return name_; }
  bool IsOfMailMessage() override { return ofMail_; }
  HRESULT GetPictureUploadName(BSTR* name) override {
    *name = SysAllocString(u"Attach-1_Chart");
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  int opened = 0;

 private:
  IStorage* storage_;
  const WCHAR* name_;
  bool ofMail_;
};

struct PictureChild {
  std::u16string title;
  LONG baseClass = 0;
  bool markedPicture = false;
  std::string content;
};

class AttachmentDataPictureTest : public ServerMessageTest {
 protected:
  // The stored attachment sub-items of the item.
  std::vector<PictureChild> Children(const char16_t* handle) {
    std::vector<PictureChild> found;
    IItemObj* parent = OpenItem(handle);
    IItemCollection* children = nullptr;
    if (!parent || FAILED(parent->GetChildren(vnclient::kChildrenAttachments, &children))) return found;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    children->Reset(&atEnd);
    IItemObj* child = nullptr;
    while (SUCCEEDED(children->Next(&atEnd, &child)) && child) {
      PictureChild entry;
      BSTR title = nullptr;
      child->GetDisplayName(&title);
      entry.title = title ? title : u"";
      SysFreeString(title);
      child->GetBaseClassCode(&entry.baseClass);
      VARIANT marked;
      BSTR name = SysAllocString(u"pictureChild");
      entry.markedPicture = child->GetProperty(name, vnclient::kKindBool, &marked) == S_OK && marked.boolVal;
      SysFreeString(name);
      IUnknown* content = nullptr;
      IStream* stream = nullptr;
      if (SUCCEEDED(child->GetContentObject(&content)) &&
          SUCCEEDED(content->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) {
        char chunk[4096];
        ULONG read = 0;
        while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) entry.content.append(chunk, read);
        stream->Release();
      }
      if (content) content->Release();
      found.push_back(entry);
      child->Release();
      child = nullptr;
    }
    children->Release();
    parent->Release();
    return found;
  }
  // Runs the upload on the item of the handle and stores the item, as a converter does.
  HRESULT Upload(TestOleAttachment& attachment, const char16_t* handle, std::u16string* uploadName) {
    IItemObj* parent = OpenItem(handle);
    BSTR name = nullptr;
    const HRESULT result = UploadOleObjectAsPicture(attachment, parent, &name);
    if (name) *uploadName = name;
    SysFreeString(name);
    LONG status = 0;
    EXPECT_EQ(parent->Update(&status), S_OK);
    parent->Release();
    return result;
  }
};

TEST_F(AttachmentDataPictureTest, TheDrawnObjectBecomesATitledPictureUnderTheServerItem) {
  IStorage* chart = EmbeddedObjectStorage(
      CLSID_StaticDib, {PresentationStream(CF_DIB, DVASPECT_CONTENT, 2540, 1270, Dib24(1, 1, {kRed}))});
  IStorage* blank = EmbeddedObjectStorage(CLSID_StaticMetafile,
                                          {PresentationStream(CF_METAFILEPICT, DVASPECT_CONTENT, 0, 0, Metafile({}))});
  struct Case {
    const char16_t* handle;
    IStorage* storage;
    const WCHAR* name;
    bool ofMail;
    LONG width, height;
  } cases[] = {
      {u"Document-104", chart, u"Chart", false, 96, 48},
      {u"MailMessage-160", chart, u"Chart", true, 96, 48},
      {u"Document-103", blank, u"Logo", false, kFixedPictureSide, kFixedPictureSide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.handle, c.handle + std::char_traits<char16_t>::length(c.handle)));
    const size_t before = Children(c.handle).size();
    TestOleAttachment attachment(c.storage, c.name, c.ofMail);
    std::u16string uploadName;
    ASSERT_EQ(Upload(attachment, c.handle, &uploadName), S_OK);
    EXPECT_EQ(uploadName, u"Attach-1_Chart");
    const auto children = Children(c.handle);
    ASSERT_EQ(children.size(), before + 1);
    const PictureChild& picture = children.back();
    EXPECT_EQ(picture.title, std::u16string(c.name) + u".bmp");
    EXPECT_EQ(picture.baseClass, 3);
    EXPECT_EQ(picture.markedPicture, !c.ofMail);
    ASSERT_GT(picture.content.size(), 26u);
    EXPECT_EQ(picture.content.substr(0, 2), "BM");
    LONG width = 0, height = 0;
    std::memcpy(&width, picture.content.data() + 18, sizeof width);
    std::memcpy(&height, picture.content.data() + 22, sizeof height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  chart->Release();
  blank->Release();
}

TEST_F(AttachmentDataPictureTest, NothingIsAddedWhenTheObjectCannotBeDrawn) {
  IStorage* empty = EmbeddedObjectStorage(kOtherClass, {});
  struct Case {
    const char* name;
    IStorage* storage;
    HRESULT result;
  } cases[] = {
      {"nothing to draw", empty, OLE_E_BLANK},
      {"no object data", nullptr, MAPI_E_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Children(u"Document-104").size();
    TestOleAttachment attachment(c.storage, u"Chart", false);
    std::u16string uploadName;
    EXPECT_EQ(Upload(attachment, u"Document-104", &uploadName), c.result);
    EXPECT_EQ(attachment.opened, 1);
    EXPECT_TRUE(uploadName.empty());
    EXPECT_EQ(Children(u"Document-104").size(), before);
  }
  empty->Release();
}

// The upload converters' call on a mail's own OLE attachment: the attachment's object is
// fetched from its server piece, drawn from its cached picture and stored under the mail as
// "<name>.bmp", a BMP that an outside reader takes.
TEST_F(AttachmentDataPictureTest, AMailsOleAttachmentGoesUnderTheMailAsItsPicture) {
  struct Case {
    const char16_t* folder;
    const char16_t* mail;
    ULONG number;
    const char16_t* title;
    const char16_t* uploadName;
    std::vector<std::pair<int, int>> pixels;
    std::string pil;  // format, mode, size, then the pixels' colours
  } cases[] = {
      // 2 x 1 inches at 96 dpi; the chart's 8 x 4 pixels drawn 24 times as large: white above
      // the first bar, the first bar (31, 119, 180) at the foot, the highest bar reaching the top. The upload
      // name is the name the object's server piece is stored under, blanks made '_'.
      {u"Collection-14", u"MailMessage-164", 2, u"Budget chart.bmp", u"Attach-2_OLEOBJ_Budget_chart",
       {{0, 0}, {0, 95}, {150, 0}}, "BMP RGB 192 96 (255, 255, 255) (31, 119, 180) (31, 119, 180)\n"},
      // A blank drawing without extent: the fixed size, white.
      {u"Collection-26", u"MailMessage-186", 2, u"Blank drawing.bmp", u"Attach-2_OLEOBJ_Blank_drawing",
       {{0, 0}, {0, 125}, {125, 0}}, "BMP RGB 126 126 (255, 255, 255) (255, 255, 255) (255, 255, 255)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mail, c.mail + std::char_traits<char16_t>::length(c.mail)));
    const size_t before = Children(c.mail).size();
    MessageRef mail{LoadMessage(ServerFolder(c.folder), c.mail)};
    LPATTACH attach = nullptr;
    ASSERT_EQ(mail->OpenAttach(c.number, nullptr, MAPI_BEST_ACCESS, &attach), S_OK);
    VNMAPIAttachment* attachment = GetProviderAttachment(attach);
    ASSERT_NE(attachment, nullptr);
    IItemObj* parent = OpenItem(c.mail);
    BSTR uploadName = nullptr;
    EXPECT_EQ(UploadOleObjectAsPicture(*attachment, parent, &uploadName), S_OK);
    EXPECT_EQ(std::u16string(uploadName ? uploadName : u""), c.uploadName);
    SysFreeString(uploadName);
    LONG status = -1;
    EXPECT_EQ(parent->Update(&status), S_OK);
    EXPECT_EQ(status, 0);
    parent->Release();
    attachment->Release();
    attach->Release();

    const auto children = Children(c.mail);
    ASSERT_EQ(children.size(), before + 1);
    const PictureChild& picture = children.back();
    EXPECT_EQ(picture.title, c.title);
    EXPECT_EQ(picture.baseClass, 3);
    EXPECT_FALSE(picture.markedPicture) << "a mail's picture is an attachment of its own";
    const OutsideBmpReading reading = ReadBmpWithPil(picture.content, c.pixels);
    if (!OutsideReaderPresent(!reading.readerMissing, "python3-pil")) continue;
    EXPECT_EQ(reading.exitStatus, 0) << reading.description;
    EXPECT_EQ(reading.description, c.pil);
  }
}

}  // namespace
}  // namespace vntest
