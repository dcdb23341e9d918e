// Messages as an outside client reads them whole: body, RTF and attachment streams read to the
// sizes they state, and a copy into a new .msg file with the subject, body, recipients and
// attachments of the message.
#include "outside_client_fixture.h"

#include <utility>

#include "platform/ole.h"
#include "platform/storage.h"
#include "tests/common/scratch_folder.h"

namespace {

using namespace mapiclient;

// OpenMail compares subjects in full, so these must equal the sample's text to the letter. The
// second holds umlauts and a dash, so non-ASCII text passes through the lookup and the copy as
// well.
constexpr const char16_t* kAurora = u"Aurora: requirements ready for review";
constexpr const char16_t* kViennaGreetings = u"Grüße aus Wien — Bräunerhof Fortschritt";
constexpr const char16_t* kStoredMailDocument = u"RE: Window cleaning offer";
// A path from the IPM subtree down, one hierarchy level per entry. OpenChild matches each entry as
// the beginning of a display name.
const std::vector<std::u16string> kContracts = {u"Finance", u"Contracts"};
constexpr ULONG kStreamChunk = 4096;

class MessageClientTest : public OutsideClientTest {
 protected:
  // The message of the folder's row with the subject.
  void OpenMail(const std::u16string& subject, Ref<IMessage>& message,
                const std::vector<std::u16string>& path = {kMailArchive}) {
    // OpenChild's ASSERTs end only OpenChild, not this method, so a null folder is what shows here
    // that a level was not found; the loop stops on it too.
    Ref<IMAPIFolder> folder;
    OpenChild(subtree_.p, path[0], folder);
    for (size_t i = 1; i < path.size() && folder.p; ++i) {
      Ref<IMAPIFolder> child;
      OpenChild(folder.p, path[i], child);
      // Swapping the raw pointers leaves each Ref with one object of its own. Plain assignment
      // would give two Refs the same pointer. If the child was not found, folder.p becomes null
      // here.
      std::swap(folder.p, child.p);
    }
    if (!folder.p) return;
    Ref<IMAPITable> table;
    ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    Rows rows;
    ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
    for (ULONG i = 0; i < rows.size(); ++i) {
      // A row without the property carries an error tag in this column, and its value is then no
      // string pointer. The tag has to be tested before lpszW is read.
      if (rows[i][1].ulPropTag != PR_SUBJECT_W || subject != rows[i][1].Value.lpszW) continue;
      ULONG type = 0;
      // The entry identifier points into the row set, so the rows must live until OpenEntry has
      // returned. The first row that matches wins.
      ASSERT_EQ(store_->OpenEntry(rows[i][0].Value.bin.cb, reinterpret_cast<LPENTRYID>(rows[i][0].Value.bin.lpb),
                                  nullptr, MAPI_BEST_ACCESS, &type, message.out_unknown()),
                S_OK);
      return;
    }
    // The message is left as the caller passed it, and this failure does not end the calling test.
    // That is why callers assert message.p before using it.
    FAIL() << "no row with that subject";
  }
  // The stream of the property read to its end: the bytes read, and the size it states.
  static void ReadWhole(IMAPIProp* object, ULONG tag, ULONGLONG* stated, ULONGLONG* read) {
    // The results go out through pointers because ASSERT needs a void function. On an early
    // failure the caller's zeros stay, and its check for more than 0 bytes fails as well.
    Ref<IStream> stream;
    ASSERT_EQ(object->OpenProperty(tag, &IID_IStream, 0, 0, stream.out_unknown()), S_OK) << std::hex << tag;
    STATSTG stat{};
    // Without the name there is no string in the STATSTG that the caller would have to free.
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    *stated = stat.cbSize.QuadPart;
    *read = 0;
    BYTE chunk[kStreamChunk];
    for (;;) {
      ULONG got = 0;
      ASSERT_EQ(stream->Read(chunk, sizeof chunk, &got), S_OK);
      // Only a read of 0 bytes ends the loop, not a short one: a stream of 10,000 bytes gives
      // 4096, 4096, 1808 and then 0. That last read must answer S_OK too.
      if (got == 0) break;
      *read += got;
    }
  }
  // A failed call is recorded by EXPECT, since ASSERT cannot be used in a function that returns a
  // value; the count is then still 0.
  static ULONG RowCount(IMAPITable* table) {
    ULONG count = 0;
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    return count;
  }
};

// The text bodies of the archive's mails and the RTF body of a mail kept as a document read
// to their stated sizes.
TEST_F(MessageClientTest, BodyRtfAndAttachmentStreamsReadToTheirStatedSizes) {
  const struct {
    std::vector<std::u16string> folder;
    const char16_t* subject;
    ULONG tag;
  } bodies[] = {{{kMailArchive}, kAurora, PR_BODY_W},
                {{kMailArchive}, kViennaGreetings, PR_BODY_W},
                {kContracts, kStoredMailDocument, PR_BODY_W},
                {kContracts, kStoredMailDocument, PR_RTF_COMPRESSED}};
  for (const auto& body : bodies) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(body.subject));
    Ref<IMessage> mail;
    OpenMail(body.subject, mail, body.folder);
    ASSERT_NE(mail.p, nullptr);
    ULONGLONG stated = 0, read = 0;
    ReadWhole(mail.p, body.tag, &stated, &read);
    // Without this check an empty stream would pass, because 0 bytes read equals 0 stated. For
    // PR_RTF_COMPRESSED both numbers count the compressed bytes; nothing is unpacked here.
    EXPECT_GT(read, 0u) << std::hex << body.tag;
    EXPECT_EQ(read, stated) << std::hex << body.tag;
  }

  Ref<IMessage> message;
  OpenMail(kAurora, message);
  ASSERT_NE(message.p, nullptr);

  Ref<IMAPITable> attachments;
  ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, attachments.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(attachments.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
  // Guards the rows[0] accesses below and pins the sample mail to a single attachment.
  ASSERT_EQ(rows.size(), 1u);
  Ref<IAttach> attachment;
  // OpenAttach takes the PR_ATTACH_NUM of the row, which need not equal the row's index.
  ASSERT_EQ(message->OpenAttach(rows[0][0].Value.l, nullptr, 0, attachment.out()), S_OK);
  // An attachment by value keeps its content in PR_ATTACH_DATA_BIN, the property streamed next.
  ASSERT_EQ(rows[0][1].Value.l, LONG{ATTACH_BY_VALUE});
  ULONGLONG stated = 0, read = 0;
  ReadWhole(attachment.p, PR_ATTACH_DATA_BIN, &stated, &read);
  EXPECT_GT(read, 0u);
  EXPECT_EQ(read, stated);
}

// The message's own CopyTo fills a new .msg file: subject, body, recipients and attachments
// read back from the file equal the message's.
TEST_F(MessageClientTest, CopyToANewMsgFileKeepsSubjectBodyRecipientsAndAttachments) {
  vntest::ScratchFolder scratch{"vnmapiclientmsg"};
  for (const char16_t* subject : {kAurora, kViennaGreetings}) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(subject));
    Ref<IMessage> message;
    OpenMail(subject, message);
    ASSERT_NE(message.p, nullptr);
    Ref<IMalloc> malloc;
    ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, malloc.out()), S_OK);
    LPMSGSESS msgSession = nullptr;
    ASSERT_EQ(OpenIMsgSession(malloc.p, MAPI_UNICODE, &msgSession), S_OK);
    const std::u16string path = scratch(u"copy.msg");
    Ref<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                               0, storage.out()),
              S_OK);
    Ref<IMessage> file;
    ASSERT_EQ(OpenIMsgOnIStg(msgSession, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc.p, nullptr,
                             storage.p, nullptr, 0, MAPI_UNICODE, file.out()),
              S_OK);
    LPSPropProblemArray problems = nullptr;
    // Nothing is excluded, so recipients and attachments are copied along with the properties.
    // S_OK may still come with a problem array for single properties. It is only freed here; the
    // comparisons below are what notice a lost subject or body.
    EXPECT_EQ(message->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, file.p, 0, &problems), S_OK);
    if (problems) MAPIFreeBuffer(problems);
    // KEEP_OPEN_READWRITE keeps the copy usable after the save, as it is read again below.
    ASSERT_EQ(file->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, PR_BODY_W}};
    ULONG count = 0;
    Buffer<SPropValue> mine, copied;
    // S_OK, rather than MAPI_W_ERRORS_RETURNED, means that both properties were found. GetProps
    // answers in the order of the tags, so index i names the same property in mine, copied and
    // tags.
    ASSERT_EQ(message->GetProps(Columns(&tags), MAPI_UNICODE, &count, mine.out()), S_OK);
    ASSERT_EQ(file->GetProps(Columns(&tags), MAPI_UNICODE, &count, copied.out()), S_OK);
    for (ULONG i = 0; i < count; ++i) {
      ASSERT_EQ(copied.p[i].ulPropTag, tags.aulPropTag[i]);
      EXPECT_EQ(std::u16string(copied.p[i].Value.lpszW), std::u16string(mine.p[i].Value.lpszW));
    }
    Ref<IMAPITable> ownRecipients, fileRecipients, ownAttachments, fileAttachments;
    ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, ownRecipients.out()), S_OK);
    ASSERT_EQ(file->GetRecipientTable(MAPI_UNICODE, fileRecipients.out()), S_OK);
    ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, ownAttachments.out()), S_OK);
    ASSERT_EQ(file->GetAttachmentTable(MAPI_UNICODE, fileAttachments.out()), S_OK);
    // The message must have recipients, and attachments below, or the equal counts would hold as 0
    // and 0.
    EXPECT_GT(RowCount(ownRecipients.p), 0u);
    EXPECT_EQ(RowCount(fileRecipients.p), RowCount(ownRecipients.p));
    EXPECT_GT(RowCount(ownAttachments.p), 0u);
    EXPECT_EQ(RowCount(fileAttachments.p), RowCount(ownAttachments.p));
    // Released from the inside out: the message before the storage it lies on, then the session.
    // The next pass asks for the same file name, and the storage was opened for exclusive use.
    file.reset();
    storage.reset();
    CloseIMsgSession(msgSession);
  }
}

}  // namespace
