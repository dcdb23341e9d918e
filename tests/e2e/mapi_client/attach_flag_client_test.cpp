// PR_HASATTACH on every row of the sample server's folders (documents, documents of a custom
// class, stored mails with and without attachments): the message a row opens answers it as its
// attachment table says, and a row that answers it agrees.
#include "outside_client_fixture.h"

namespace {

using namespace mapiclient;

// The folders below the subtree to this depth are visited.
constexpr int kVisitedDepth = 3;

class AttachFlagClientTest : public OutsideClientTest {
 protected:
  // Checks every row of the folder's contents, then its subfolders'.
  void Visit(IMAPIFolder* parent, int depth) {
    Ref<IMAPITable> hierarchy;
    ASSERT_EQ(parent->GetHierarchyTable(MAPI_UNICODE, hierarchy.out()), S_OK);
    SizedSPropTagArray(2, folderColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    Rows folders;
    ASSERT_EQ(HrQueryAllRows(hierarchy.p, Columns(&folderColumns), nullptr, nullptr, 0, folders.out()), S_OK);
    for (ULONG f = 0; f < folders.size(); ++f) {
      const std::u16string name = folders[f][1].ulPropTag == PR_DISPLAY_NAME_W ? folders[f][1].Value.lpszW : u"";
      if (name.rfind(kGeneratedName, 0) == 0) continue;  // its 10,000 rows are the paging tests'
      SCOPED_TRACE(vnp::Utf16ToUtf8(name));
      Ref<IMAPIFolder> folder;
      storetest::OpenById(store_.p, BytesOf(folders[f][0].Value.bin), folder);
      if (!folder.p) continue;
      CheckRows(folder.p);
      if (depth + 1 < kVisitedDepth) Visit(folder.p, depth + 1);
    }
  }
  void CheckRows(IMAPIFolder* folder) {
    Ref<IMAPITable> contents;
    if (folder->GetContentsTable(MAPI_UNICODE, contents.out()) != S_OK) return;
    SizedSPropTagArray(4, columns) = {4, {PR_ENTRYID, PR_SUBJECT_W, PR_HASATTACH, PR_MESSAGE_CLASS_W}};
    Rows rows;
    ASSERT_EQ(HrQueryAllRows(contents.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
    for (ULONG i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i][1].ulPropTag == PR_SUBJECT_W ? vnp::Utf16ToUtf8(rows[i][1].Value.lpszW) : "");
      const std::u16string messageClass = rows[i][3].ulPropTag == PR_MESSAGE_CLASS_W ? rows[i][3].Value.lpszW : u"";
      SCOPED_TRACE(vnp::Utf16ToUtf8(messageClass));
      // A stored mail's row leaves the flag unanswered: only its mail file knows, and listing
      // a folder does not fetch every file.
      const bool answered = rows[i][2].ulPropTag == PR_HASATTACH;
      const bool flagged = answered && rows[i][2].Value.b;
      const SBinary& id = rows[i][0].Value.bin;
      ULONG type = 0;
      Ref<IMessage> message;
      ASSERT_EQ(store_->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type, message.out_unknown()),
                S_OK);
      Ref<IMAPITable> attachments;
      ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, attachments.out()), S_OK);
      ULONG count = 0;
      ASSERT_EQ(attachments->GetRowCount(0, &count), S_OK);
      // A signed mail carries its signed content as its one attachment: the paperclip shows
      // what is inside, as Outlook shows it for signed mail of its own stores.
      const bool signedWhole = messageClass.rfind(u"IPM.Note.SMIME", 0) == 0 && count == 1;
      Buffer<SPropValue> own;
      const bool ownFlag = HrGetOneProp(message.p, PR_HASATTACH, own.out()) == S_OK && own->Value.b;
      EXPECT_EQ(ownFlag, count != 0 && !signedWhole) << count << " attachments";
      // A row that answers agrees with the message it opens.
      if (answered) {
        EXPECT_EQ(flagged, ownFlag);
      } else {
        EXPECT_EQ(rows[i][2].Value.err, MAPI_E_NOT_FOUND);
        EXPECT_EQ(messageClass.rfind(u"IPM.Note", 0), 0u) << "only stored mails leave it";
      }
      (count ? withAttachments_ : without_) += 1;
    }
  }

  ULONG withAttachments_ = 0;
  ULONG without_ = 0;
};

TEST_F(AttachFlagClientTest, EveryRowsAttachmentFlagAgreesWithItsAttachmentTable) {
  Visit(subtree_.p, 0);
  // The sample holds both kinds.
  EXPECT_GT(withAttachments_, 0u);
  EXPECT_GT(without_, 0u);
}

}  // namespace
