// A new note with attachments saved into "Policies" through the MAPI runtime: the server's
// mail item gets each attachment as an entry with exactly the bytes Outlook wrote, its number
// and its name. An attachment whose data cannot be opened fails the save with the reason, and
// nothing reaches the server.
#include "copy_move_fixture.h"
#include "message_save_fixture.h"
#include "tests/common/stream_bytes.h"
#include "vnclient/item_collection.h"

#include <map>
#include <string>
#include <vector>

namespace {

using namespace savetest;

// What the server holds of one attachment entry of a mail item.
struct ServerAttachment {
  std::string name;
  std::string bytes;
};

class NoteAttachmentsTest : public MessageSaveTest {
 protected:
  // A new note in "Policies" with its subject and body.
  void NewNote(const char16_t* subject, Ref<IMessage>& message) {
    ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, subject), S_OK);
    ASSERT_EQ(SetText(message.p, PR_BODY_W, u"See the attached files."), S_OK);
  }
  // The attachment entries of the server's item of the handle, by their attachment number.
  static std::map<LONG, ServerAttachment> ServerAttachments(const std::string& handle) {
    std::map<LONG, ServerAttachment> found;
    const ServerView server;
    if (!server.Server()) return found;
    Ref<IItemObj> item;
    BSTR text = SysAllocString(std::u16string(handle.begin(), handle.end()).c_str());
    server.Server()->OpenItem(text, item.out());
    SysFreeString(text);
    LONG status = -1;
    if (!item.p || item->Fetch(&status) != S_OK || status != 0) return found;
    Ref<IItemCollection> entries;
    if (FAILED(item->GetChildren(vnclient::kChildrenAttachments, entries.out())) || !entries.p) return found;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    entries->Reset(&atEnd);
    while (atEnd == VARIANT_FALSE) {
      Ref<IItemObj> entry;
      if (entries->Next(&atEnd, entry.out()) != S_OK || !entry.p) break;
      VARIANT number;
      VariantInit(&number);
      BSTR numberName = SysAllocString(u"OLAttachNum");
      entry->GetProperty(numberName, vnclient::kKindInt, &number);
      SysFreeString(numberName);
      ServerAttachment attachment;
      BSTR name = nullptr;
      entry->GetDisplayName(&name);
      attachment.name = vnp::Utf16ToUtf8(name ? name : u"");
      SysFreeString(name);
      Ref<IUnknown> content;
      Ref<IStream> stream;
      if (SUCCEEDED(entry->GetContentObject(content.out())) && content.p &&
          SUCCEEDED(content->QueryInterface(IID_IStream, stream.out_void())))
        attachment.bytes = vntest::ReadStreamToEnd(stream.p);
      found[V_VT(&number) == VT_I4 ? V_I4(&number) : -1] = attachment;
      VariantClear(&number);
    }
    return found;
  }
};

TEST_F(NoteAttachmentsTest, TheServersMailItemHoldsEachAttachmentWithExactlyItsBytes) {
  const std::string notes = "Keys are at the front desk.\n";
  // Bytes a text conversion would spoil: NULs, a lone CR and high bytes.
  const std::string plan(std::string("PK\x03\x04\0\0\r\xFF\xFE\x80 floor plan", 22));
  Ref<IMessage> message;
  NewNote(u"Moving day", message);
  AttachByValue(message.p, u"notes.txt", &notes);
  AttachByValue(message.p, u"plan.bin", &plan);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  const std::string handle = HandleOf(message.p);
  ASSERT_EQ(handle.rfind("MailMessage-", 0), 0u) << handle;
  const auto attachments = ServerAttachments(handle);
  ASSERT_EQ(attachments.size(), 2u);
  ASSERT_EQ(attachments.count(1), 1u);
  ASSERT_EQ(attachments.count(2), 1u);
  // Named as uploads name attachments: the number first, then the file name.
  EXPECT_EQ(attachments.at(1).name, "Attach-1_notes.txt");
  EXPECT_EQ(attachments.at(1).bytes, notes);
  EXPECT_EQ(attachments.at(2).name, "Attach-2_plan.bin");
  EXPECT_EQ(attachments.at(2).bytes, plan);
  // One store of the mail, with its content.
  const auto mails = RecordsOf("CreateWithContent");
  size_t mailStores = 0;
  for (const auto& record : mails) mailStores += record.handle == handle ? 1 : 0;
  EXPECT_EQ(mailStores, 1u);
}

TEST_F(NoteAttachmentsTest, AnAttachmentWithoutDataFailsTheSaveWithItsReasonAndStoresNothing) {
  const std::string notes = "Keys are at the front desk.\n";
  Ref<IMessage> message;
  NewNote(u"Moving day", message);
  AttachByValue(message.p, u"notes.txt", &notes);
  AttachByValue(message.p, u"lost.doc", nullptr);
  const HRESULT saved = message->SaveChanges(KEEP_OPEN_READWRITE);
  EXPECT_TRUE(FAILED(saved));
  LPMAPIERROR error = nullptr;
  ASSERT_EQ(message->GetLastError(saved, MAPI_UNICODE, &error), S_OK);
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error->lpszError, nullptr);
  EXPECT_EQ(vnp::Utf16ToUtf8(reinterpret_cast<const char16_t*>(error->lpszError)),
            "Content data for attachment (ID 2), 'lost.doc,' is missing or corrupt.");
  MAPIFreeBuffer(error);
  // The entry made for the first attachment never reached the server: no item was stored.
  std::vector<std::string> stored;
  for (const auto& record : vnclient::sim::StoreRecords())
    if (record.call != "CreateChild") stored.push_back(record.call + " " + record.title);
  EXPECT_TRUE(stored.empty()) << stored.front();
  EXPECT_EQ(HandleOf(message.p), "");
}

}  // namespace
