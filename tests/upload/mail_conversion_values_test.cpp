// The server values of a new mail: what stands in for a missing recipient, subject or sender,
// long texts clipped for the server, the mail's own dates, sender, message id and headers,
// and the name an embedded message without one is uploaded under.
#include <string>

#include "tests/messages/commit_fixture.h"
#include "platform/mapi/runtime/runtime_directory.h"
#include "upload/mail_server_values.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char* kUnspecified = "(Unspecified)";

// Cuts each UTF-16 unit to one char, which is right only for ASCII; the texts passed in here are
// all ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The one mail the save created.
const vnclient::sim::StoreRecord* CreatedMail(const std::vector<vnclient::sim::StoreRecord>& stores) {
  // The result points into the caller's vector, so the tests keep Stores() in a local variable for
  // as long as they read the record. "CreateChild" starts with "Create" too and has to be ruled
  // out by name.
  for (const auto& record : stores)
    if (record.call.rfind("Create", 0) == 0 && record.call != "CreateChild" && record.classCode == kTypeMailMessage)
      return &record;
  return nullptr;
}

std::string Sent(const vnclient::sim::StoreRecord& record, const char* name) {
  const auto found = record.properties.find(name);
  return found == record.properties.end() ? "<none>" : found->second;
}

// The values hold bare pointers into the strings, so these must live until SetProps returns. Each
// tag must be of the wide text type, as only lpszW is filled.
HRESULT SetTexts(IMAPIProp* object, std::initializer_list<std::pair<ULONG, const std::u16string*>> texts) {
  std::vector<SPropValue> values;
  for (const auto& [tag, text] : texts) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<WCHAR*>(text->c_str());
    values.push_back(value);
  }
  return object->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
}

// The limit is 253 characters. A text of 254 is cut to its first 249 and given the four characters
// " ...", which makes 253 again; a text of 253 stays whole.
TEST(MailServerTexts, TextsFromTwoHundredFiftyFourCharactersAreClipped) {
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {253, 253}, {254, 253}, {300, 253}};
  for (const auto& [length, clipped] : cases) {
    std::u16string text(length, u'x');
    EXPECT_EQ(ClipForServer(text), length >= 254 ? 1 : 0) << length;
    EXPECT_EQ(text.size(), clipped) << length;
    if (length >= 254) {
      EXPECT_EQ(text, std::u16string(249, u'x') + u" ...");
    }
  }
}

// Saves a mail that has only a conversation topic, so that each value the server expects has to
// come from its fallback.
TEST_F(CommitTest, AMailWithoutRecipientsSubjectOrSenderIsStoredAsUnspecified) {
  MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"")};
  // At 300 characters the topic is over the limit, so the same value shows both that it stands in
  // for the id and that it is clipped.
  const std::u16string topic(300, u't');
  ASSERT_EQ(SetTexts(static_cast<IMessage*>(mail.p), {{PR_CONVERSATION_TOPIC_W, &topic}}), S_OK);
  ASSERT_EQ(static_cast<IMessage*>(mail.p)->SaveChanges(0), S_OK);
  const auto stores = Stores();
  const auto* created = CreatedMail(stores);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Sent(*created, "to"), kUnspecified);
  EXPECT_EQ(Sent(*created, "subject"), kUnspecified);
  EXPECT_EQ(Sent(*created, "from"), kUnspecified);
  // Without an Internet message id the conversation topic stands in, clipped.
  EXPECT_EQ(Sent(*created, "messageID"), std::string(249, 't') + " ...");
  // The placeholder is sent as a plain property only. A recipient list holding "(Unspecified)"
  // would look like a real addressee.
  EXPECT_EQ(created->lists.count("to"), 0u);
  EXPECT_EQ(created->lists.count("cc"), 0u);
  // No recipient, no attachment: no member list.
  EXPECT_EQ(Sent(*created, "zpv_0x0E12001F"), "<none>");
  EXPECT_EQ(Sent(*created, "zpv_0x0E13001F"), "<none>");
  // Without times of its own the mail is posted and received now, in the server's ISO form.
  const std::string posted = Sent(*created, "postedDate");
  // The form is YYYY-MM-DDThh:mm:ssZ: 10 characters of date, the T at index 10, 8 of time and the
  // Z make 20. The value itself is the current time, so only its shape can be checked.
  ASSERT_EQ(posted.size(), 20u) << posted;
  EXPECT_EQ(posted[10], 'T');
  EXPECT_EQ(posted.back(), 'Z');
}

TEST_F(CommitTest, AMailsOwnTimesSenderMessageIdAndHeadersAreItsServerValues) {
  // Seven characters over the limit of 253, so the subject has to arrive clipped.
  const std::u16string subject(260, u's');
  MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", subject.c_str())};
  IMessage* message = static_cast<IMessage*>(mail.p);
  const std::u16string name = u"Ann Lind";
  const std::u16string address = u"ann.lind@halvik.example";
  const std::u16string type = u"SMTP";
  const std::u16string messageId = u"<c0ffee@halvik.example>";
  // Set beside the message id to show that the id wins when the mail has both.
  const std::u16string topic = u"not the id";
  const std::u16string headers = u"Received: from mx.halvik.example\r\n";
  ASSERT_EQ(SetTexts(message, {{PR_SENDER_NAME_W, &name},
                               {PR_SENDER_EMAIL_ADDRESS_W, &address},
                               {PR_SENDER_ADDRTYPE_W, &type},
                               {PR_INTERNET_MESSAGE_ID_W, &messageId},
                               {PR_CONVERSATION_TOPIC_W, &topic},
                               {PR_TRANSPORT_MESSAGE_HEADERS_W, &headers}}),
            S_OK);
  // A leap day with single-digit fields, so that the zero padding of month, minute and second
  // shows. The weekday is left at zero, as SystemTimeToFileTime ignores it.
  SYSTEMTIME submitted{};
  submitted.wYear = 2024;
  submitted.wMonth = 2;
  submitted.wDay = 29;
  submitted.wHour = 13;
  submitted.wMinute = 5;
  submitted.wSecond = 9;
  SPropValue time{};
  time.ulPropTag = PR_CLIENT_SUBMIT_TIME;
  ASSERT_TRUE(SystemTimeToFileTime(&submitted, &time.Value.ft));
  ASSERT_EQ(message->SetProps(1, &time, nullptr), S_OK);
  ASSERT_EQ(message->SaveChanges(0), S_OK);
  const auto stores = Stores();
  const auto* created = CreatedMail(stores);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Sent(*created, "from"), "Ann Lind [ann.lind@halvik.example]");
  EXPECT_EQ(Sent(*created, "messageID"), "<c0ffee@halvik.example>");
  EXPECT_EQ(Sent(*created, "headers"), Narrow(headers));
  // The same hour comes back with a Z: the submit time is taken as UTC and not shifted to the
  // local zone.
  EXPECT_EQ(Sent(*created, "postedDate"), "2024-02-29T13:05:09Z");
  EXPECT_EQ(Sent(*created, "subject"), std::string(249, 's') + " ...");
}

// The attachment itself is given no name. The upload takes the embedded message's subject, and
// "Mail" when that is missing too.
TEST_F(CommitTest, AnEmbeddedMessageWithoutANameIsUploadedUnderItsSubject) {
  struct Case {
    std::u16string subject;
    std::string uploaded;
  } cases[] = {{u"Minutes of the move", "Minutes of the move"}, {u"", "Mail"}};
  for (const Case& c : cases) {
    vnclient::sim::ClearStoreRecords();
    MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Forwarded minutes")};
    IMessage* message = static_cast<IMessage*>(mail.p);
    ULONG number = 0;
    LPATTACH attach = nullptr;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    ASSERT_EQ(attach->SetProps(1, &method, nullptr), S_OK);
    LPMESSAGE embedded = nullptr;
    // MAPI_CREATE makes the embedded message, which doesn't exist yet on a new attachment.
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                   reinterpret_cast<LPUNKNOWN*>(&embedded)),
              S_OK);
    // In the second case the subject isn't written at all, rather than written as an empty text.
    if (!c.subject.empty()) {
      ASSERT_EQ(SetTexts(embedded, {{PR_SUBJECT_W, &c.subject}}), S_OK);
    }
    // The saves run from the inside out: embedded message, attachment, then mail. Each one hands
    // its changes to the object around it, so another order would upload the mail without them.
    ASSERT_EQ(embedded->SaveChanges(0), S_OK);
    embedded->Release();
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    attach->Release();
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    const auto stores = Stores();
    const auto* created = CreatedMail(stores);
    ASSERT_NE(created, nullptr);
    const std::string members = Sent(*created, "zpv_0x0E13001F");
    // The name is looked for as one whole element of the member list, so the same words elsewhere
    // in the list would not pass.
    EXPECT_NE(members.find("<3001001F>" + c.uploaded + "</3001001F>"), std::string::npos) << members;
  }
}

// The "from" value as a table: an SMTP sender; an Exchange-style sender (address type
// "EX") whose directory entry has an SMTP address, and one whose entry has none; one sending
// for another (the sender's own address, not the represented one's); a name only from the
// represented side; and nobody.
TEST_F(CommitTest, TheFromValueNamesTheSenderByItsSmtpAddress) {
  const std::u16string assistantDn = u"/o=Halvik/ou=Site/cn=Recipients/cn=assistant";
  const std::u16string bossDn = u"/o=Halvik/ou=Site/cn=Recipients/cn=boss";
  const std::u16string plainDn = u"/o=Halvik/ou=Site/cn=Recipients/cn=plain";
  ASSERT_EQ(vnhost::AddDirectoryUser(assistantDn.c_str(), u"Assistant", u"assistant@halvik.example"), S_OK);
  ASSERT_EQ(vnhost::AddDirectoryUser(bossDn.c_str(), u"Boss", u"boss@halvik.example"), S_OK);
  // This entry has no SMTP address, so the "from" value has to fall back to the directory name, as
  // in "Plain [/o=Halvik/...]".
  ASSERT_EQ(vnhost::AddDirectoryUser(plainDn.c_str(), u"Plain", nullptr), S_OK);
  struct Case {
    const char* what;
    std::u16string name, address, type;
    std::u16string senderDn;       // "": no PR_SENDER_ENTRYID
    std::u16string representedDn;  // "": no PR_SENT_REPRESENTING_ENTRYID
    std::u16string representedName;
    std::string from;
  } cases[] = {
      {"smtp", u"Ann Lind", u"ann@halvik.example", u"SMTP", u"", u"", u"", "Ann Lind [ann@halvik.example]"},
      {"ex with smtp", u"Assistant", assistantDn, u"EX", assistantDn, u"", u"", "Assistant [assistant@halvik.example]"},
      {"ex without smtp", u"Plain", plainDn, u"EX", plainDn, u"", u"", "Plain [" + Narrow(plainDn) + "]"},
      {"on behalf", u"Assistant", assistantDn, u"EX", assistantDn, bossDn, u"Boss",
       "Assistant [assistant@halvik.example]"},
      {"represented name only", u"", u"", u"", u"", u"", u"Boss", "Boss"},
      {"nobody", u"", u"", u"", u"", u"", u"", kUnspecified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ClearStoreRecords();
    MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"From whom")};
    IMessage* message = static_cast<IMessage*>(mail.p);
    std::initializer_list<std::pair<ULONG, const std::u16string*>> texts = {
        {PR_SENDER_NAME_W, &c.name}, {PR_SENDER_EMAIL_ADDRESS_W, &c.address}, {PR_SENDER_ADDRTYPE_W, &c.type}};
    // An empty name leaves all three sender properties unset, so "nobody" tests missing values and
    // not empty ones.
    if (!c.name.empty()) {
      ASSERT_EQ(SetTexts(message, texts), S_OK);
    }
    if (!c.representedName.empty()) {
      ASSERT_EQ(SetTexts(message, {{PR_SENT_REPRESENTING_NAME_W, &c.representedName}}), S_OK);
    }
    // The entry ids are what ties the mail to the directory. In the "on behalf" case both are set,
    // and the sender's must decide: the result names the assistant, not the boss.
    for (const auto& [tag, dn] : {std::pair{PR_SENDER_ENTRYID, &c.senderDn},
                                  std::pair{PR_SENT_REPRESENTING_ENTRYID, &c.representedDn}}) {
      if (dn->empty()) continue;
      SPropValue id{};
      id.ulPropTag = tag;
      LPENTRYID bytes = nullptr;
      ASSERT_EQ(vnhost::CreateDirectoryEntryId(dn->c_str(), &id.Value.bin.cb, &bytes), S_OK);
      id.Value.bin.lpb = reinterpret_cast<LPBYTE>(bytes);
      // The answer is kept and checked only after the buffer is freed, because a failing ASSERT
      // leaves the test at once.
      const HRESULT set = message->SetProps(1, &id, nullptr);
      MAPIFreeBuffer(bytes);
      ASSERT_EQ(set, S_OK);
    }
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    const auto stores = Stores();
    const auto* created = CreatedMail(stores);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Sent(*created, "from"), c.from);
  }
  // The users live in the directory and not in the mails, so releasing the mails would leave them
  // for later tests.
  for (const std::u16string* dn : {&assistantDn, &bossDn, &plainDn}) vnhost::RemoveDirectoryUser(dn->c_str());
}

// Compares the size the queue reports while the mail waits with the size of the content that is
// sent in the end.
TEST_F(CommitTest, AQueuedMailCountsTheBodyItsConversionStored) {
  MessagesInQueue& queue = GetUploadQueue();
  // Stopped and started again so the test begins with a queue in a known state, which it then
  // moves on itself by calling Pump.
  queue.Stop(0, nullptr);
  queue.Start(FALSE);
  const std::u16string body(20000, u'b');
  // This kind makes SaveChanges put the mail in the queue instead of storing it directly, which is
  // why one mail is pending after the save.
  MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Long minutes", body.c_str(),
                             Kind::kCreatedForBackground)};
  ASSERT_EQ(static_cast<IMessage*>(mail.p)->SaveChanges(0), S_OK);
  ASSERT_EQ(queue.PendingCount(), 1u);
  // What the queue counts for the mail is the content its upload sends, not a guess.
  const ULONGLONG queued = queue.GetQueuedBytes();
  // Bounded at 2000 rounds with a pause of at least a millisecond each, so an upload that gets
  // stuck fails the check below instead of hanging the run.
  for (int step = 0; step < 2000 && queue.PendingCount() != 0; ++step) {
    queue.Pump();
    Sleep(1);
  }
  ASSERT_EQ(queue.PendingCount(), 0u);
  const auto stores = Stores();
  const vnclient::sim::StoreRecord* sent = CreatedMail(stores);
  ASSERT_NE(sent, nullptr);
  ASSERT_TRUE(sent->contentSent);
  // The content may be larger than the 20000 characters of the body, because it is the stored form
  // of the mail, but never smaller.
  EXPECT_GE(sent->content.size(), body.size()) << "the whole body went";
  // An exact match: a count taken from the body's length alone would differ as soon as the stored
  // form adds anything.
  EXPECT_EQ(queued, sent->content.size());
  queue.Stop(0, nullptr);
}

}  // namespace
}  // namespace vntest
