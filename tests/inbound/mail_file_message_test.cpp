// Internet mail files made messages by the desktop client's MIME mail object and the
// conversion, on a logged-on store's message session: which section becomes the body and in which
// code page, how sections are saved and named beside the mail file, and the header values.
#include <fstream>
#include <string>

#include "inbound/mail_file_message.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/standalone_messages.h"
#include "support/data_folders.h"
#include "tests/messages/server_message_fixture.h"
#include "platform/win32/kernel/utf.h"

namespace vntest {
namespace {

std::string Utf8(const std::u16string& text) { return vnp::Utf16ToUtf8(text); }

class MailFileMessageTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    holder_ = LoadMessage(ServerFolder(u"Collection-26"), u"Document-192");
    ASSERT_NE(holder_, nullptr);
    session_ = holder_->GetStore() ? holder_->GetStore()->GetMsgSession() : nullptr;
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    if (converted_) converted_->Release();
    if (holder_) holder_->Release();
    ServerMessageTest::TearDown();
  }

  // The mail text converted; the message stays for the test.
  IMessage* Convert(const std::string& text) {
    if (converted_) converted_->Release();
    converted_ = nullptr;
    std::ofstream(scratch_.hostPath("mail.eml"), std::ios::binary) << text;
    EXPECT_EQ(ConvertMailFileToMessage(*session_, scratch_(u"mail.eml").c_str(), &converted_), S_OK);
    return converted_;
  }
  // A value as text: 8-bit texts decoded from UTF-7 unless raw is asked, binaries as bytes.
  std::string Value(ULONG tag, bool raw = false) {
    SPropValue* value = nullptr;
    if (HrGetOneProp(converted_, tag, &value) != S_OK || !value) return "none";
    std::string shown;
    switch (PROP_TYPE(value->ulPropTag)) {
      case PT_STRING8: {
        const std::string bytes = value->Value.lpszA;
        if (raw) {
          shown = bytes;
          break;
        }
        std::u16string wide(bytes.size() + 1, u'\0');
        const int n = MultiByteToWideChar(CP_UTF7, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                          static_cast<int>(wide.size()));
        wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
        shown = Utf8(wide);
        break;
      }
      case PT_UNICODE: shown = Utf8(value->Value.lpszW); break;
      case PT_LONG: shown = std::to_string(value->Value.l); break;
      case PT_BINARY: shown.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb); break;
      default: shown = "other";
    }
    MAPIFreeBuffer(value);
    return shown;
  }
  std::string Stream(ULONG tag) {
    IStream* stream = nullptr;
    if (FAILED(converted_->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream)))) return "none";
    std::string bytes;
    char buffer[512];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read) bytes.append(buffer, read);
    stream->Release();
    return bytes;
  }
  // The long file names of the attachments, in order.
  std::vector<std::string> AttachmentNames() {
    std::vector<std::string> names;
    IMAPITable* table = nullptr;
    EXPECT_EQ(converted_->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_LONG_FILENAME_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i)
      names.push_back(rows->aRow[i].lpProps[0].ulPropTag == PR_ATTACH_LONG_FILENAME_W
                          ? Utf8(rows->aRow[i].lpProps[0].Value.lpszW)
                          : "none");
    FreeProws(rows);
    table->Release();
    return names;
  }
  static bool SavedBesideTheMail(const char16_t* name) {
    WCHAR path[kPathChars] = {};
    return SUCCEEDED(MakeItemFilePath(name, u"", path, 0, 0, ITEM_FILE_MODE_LOGGED)) && FileExists(path);
  }

  VNMAPIMessage* holder_ = nullptr;
  MAPIMsgSession* session_ = nullptr;
  IMessage* converted_ = nullptr;
};

std::string Mixed(const std::string& parts) {
  return "From: Ana <ana@halvik.example>\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
         parts + "--b--\r\n";
}

std::string Part(const std::string& headers, const std::string& body) { return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n"; }

TEST_F(MailFileMessageTest, TheBodyIsTheHtmlPartElseTheLastPlainTextOfAFlatList) {
  struct Case {
    const char* what;
    std::string mail;
    std::string html, plain;
  } cases[] = {
      {"plain then HTML", Mixed(Part("Content-Type: text/plain", "plain") + Part("Content-Type: text/html", "<p>h</p>")),
       "<p>h</p>", "none"},
      {"two plain texts", Mixed(Part("Content-Type: text/plain", "one") + Part("Content-Type: text/plain", "two")), "none",
       "two"},
      {"a plain text given as attachment is no body",
       Mixed(Part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=n.txt", "note")), "none", ""},
      {"an inline plain text is", Mixed(Part("Content-Type: text/plain\r\nContent-Disposition: inline", "seen")), "none",
       "seen"},
      {"a mail of one section", "Subject: s\r\n\r\nonly\r\n", "none", "only\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(Convert(c.mail), nullptr);
    EXPECT_EQ(Value(PR_HTML), c.html);
    EXPECT_EQ(c.plain == "none" ? Value(PR_BODY_A, true) : Stream(PR_BODY_A), c.plain);
    EXPECT_EQ(Value(PR_MESSAGE_CLASS_W), "IPM.Note");
  }
}

TEST_F(MailFileMessageTest, BodiesBeyondLatinOneTakeUtf8OrUtf7) {
  struct Case {
    const char* type;
    const char* body;  // UTF-8
    std::string cpid;
    ULONG tag;
    std::string bytes;
  } cases[] = {
      {"text/html", "<p>\xE2\x86\x92</p>", "65001", PR_HTML, "<p>\xE2\x86\x92</p>"},
      {"text/plain", "a \xE2\x86\x92 b", "65000", PR_BODY_A, "a \xE2\x86\x92 b"},
      {"text/plain", "caf\xC3\xA9", "none", PR_BODY_A, "caf\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_NE(Convert(Mixed(Part(std::string("Content-Type: ") + c.type + "; charset=utf-8", c.body))), nullptr);
    EXPECT_EQ(Value(PR_INTERNET_CPID), c.cpid);
    const std::string bytes = Stream(c.tag);
    if (c.cpid == "65000") {
      // UTF-7 text: compared as the text it spells.
      std::u16string wide(bytes.size() + 1, u'\0');
      const int n = MultiByteToWideChar(CP_UTF7, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                        static_cast<int>(wide.size()));
      wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
      EXPECT_EQ(bytes.find('\xE2'), std::string::npos) << "7-bit bytes";
      EXPECT_EQ(Utf8(wide), c.bytes);
    } else {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

TEST_F(MailFileMessageTest, PartsAreSavedBesideTheMailNumberedByListAndContainer) {
  const std::string enclosed = "Subject: Site visit\r\n\r\nThursday\r\n";
  ASSERT_NE(Convert(Mixed(Part("Content-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; "
                               "filename=a.pdf",
                               "A") +
                          Part("Content-Type: message/rfc822", enclosed) +
                          Part("Content-Type: message/rfc822", "X-Empty: 1\r\n\r\nno subject") +
                          Part("Content-Type: multipart/mixed; boundary=c",
                               "--c\r\nContent-Type: image/png\r\nContent-Disposition: attachment; "
                               "filename=\"dir\\\\x:y.png\"\r\n\r\nP\r\n--c--") +
                          Part("Content-Type: multipart/mixed; boundary=d",
                               "--d\r\nContent-Type: application/zip; name=z.zip\r\n\r\nZ\r\n--d--"))),
            nullptr);
  // An enclosed mail is named after its subject, made safe as a file name.
  EXPECT_EQ(AttachmentNames(), (std::vector<std::string>{"a.pdf", "Site_visit.eml", "[Untitled].eml", "dir\\x:y.png",
                                                          "z.zip"}));
  EXPECT_TRUE(SavedBesideTheMail(u"Attach-1_a.pdf"));
  EXPECT_TRUE(SavedBesideTheMail(u"Attach-2_mail1.eml"));
  EXPECT_TRUE(SavedBesideTheMail(u"Attach-3_mail2.eml"));
  EXPECT_TRUE(SavedBesideTheMail(u"Attach-1-1_dir_x_y.png")) << "separators and ':' become '_'";
  EXPECT_TRUE(SavedBesideTheMail(u"Attach-1-2_z.zip")) << "the second container entered";
}

// The converted message says whether it has attachments as a store would: the stored-mail
// document's row and opened message read its paperclip from here.
TEST_F(MailFileMessageTest, TheAttachmentFlagFollowsTheAttachmentsAdded) {
  struct Case {
    const char* what;
    std::string mail;
    bool has;
  } cases[] = {
      {"a file attached", Mixed(Part("Content-Type: text/plain", "b") +
                                Part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf",
                                     "A")),
       true},
      {"an enclosed mail", Mixed(Part("Content-Type: message/rfc822", "Subject: x\r\n\r\ny")), true},
      {"a body alone", Mixed(Part("Content-Type: text/html", "<p>h</p>")), false},
      {"a single plain body", "Subject: s\r\n\r\nplain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(Convert(c.mail), nullptr);
    EXPECT_EQ(AttachmentNames().empty(), !c.has);
    SPropValue* has = nullptr;
    ASSERT_EQ(HrGetOneProp(converted_, PR_HASATTACH, &has), S_OK);
    EXPECT_EQ(has->Value.b != FALSE, c.has);
    MAPIFreeBuffer(has);
    EXPECT_EQ(Value(PR_MESSAGE_FLAGS), std::to_string(MSGFLAG_READ | MSGFLAG_UNMODIFIED | (c.has ? MSGFLAG_HASATTACH : 0)));
  }
}

TEST_F(MailFileMessageTest, HeadersGiveSenderRecipientsTimesAndImportance) {
  ASSERT_NE(Convert("To: Ana <ana@halvik.example>\n\t, jonas@halvik.example, \"Berg, M\" <m@halvik.example>\r\n"
                    "Subject: RE: Gr=?utf-8?q?=C3=BC=C3=9Fe?=\r\n"
                    "Date: Tue, 02 Apr 2024 10:15:00 +0200\r\n"
                    "Importance: LOW\r\n\r\nx"),
            nullptr);
  EXPECT_EQ(Value(PR_SENDER_NAME_A), "Not specified");
  EXPECT_EQ(Value(PR_SUBJECT_A), "RE: Grüße");
  EXPECT_EQ(Value(PR_NORMALIZED_SUBJECT_A), "Grüße");
  EXPECT_EQ(Value(PR_SUBJECT_PREFIX_A), "RE:");
  EXPECT_EQ(Value(PR_DISPLAY_TO_A), "Ana; jonas; Berg, M");
  EXPECT_EQ(Value(PR_IMPORTANCE), "0");
  EXPECT_EQ(Value(PR_MESSAGE_FLAGS), std::to_string(MSGFLAG_READ | MSGFLAG_UNMODIFIED));
  SPropValue* submit = nullptr;
  ASSERT_EQ(HrGetOneProp(converted_, PR_CLIENT_SUBMIT_TIME, &submit), S_OK);
  SYSTEMTIME time{};
  FileTimeToSystemTime(&submit->Value.ft, &time);
  EXPECT_EQ(time.wHour, 8) << "10:15 at +0200";
  MAPIFreeBuffer(submit);
  SPropValue* delivery = nullptr;
  ASSERT_EQ(HrGetOneProp(converted_, PR_MESSAGE_DELIVERY_TIME, &delivery), S_OK) << "the date stands in";
  MAPIFreeBuffer(delivery);
  IMAPITable* table = nullptr;
  ASSERT_EQ(converted_->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  ULONG rows = 0;
  EXPECT_EQ(table->GetRowCount(0, &rows), S_OK);
  EXPECT_EQ(rows, 3u);
  table->Release();

  const struct {
    const char* header;
    std::string value;
  } importance[] = {{"Importance: HIGH", "2"}, {"Importance: Low", "0"}, {"Importance: urgent", "1"}, {"X-Other: 1", "none"}};
  for (const auto& row : importance) {
    ASSERT_NE(Convert(std::string(row.header) + "\r\nFrom: Desk <desk@halvik.example>\r\n\r\nx"), nullptr);
    EXPECT_EQ(Value(PR_IMPORTANCE), row.value) << row.header;
    EXPECT_EQ(Value(PR_SENDER_EMAIL_ADDRESS_A), "desk@halvik.example");
  }
  // A date whose day name is written out gives neither time.
  ASSERT_NE(Convert("Date: Tuesday, 02 Apr 2024 10:15:00 +0200\r\n\r\nx"), nullptr);
  EXPECT_EQ(Value(PR_CLIENT_SUBMIT_TIME), "none");
  EXPECT_EQ(Value(PR_MESSAGE_DELIVERY_TIME), "none");
}

// Containers nested `levels` deep around a plain text body and an attachment.
std::string Nested(int levels) {
  std::string mail = "Subject: deep\r\n";
  for (int i = 0; i < levels; ++i)
    mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  return mail + "Content-Type: multipart/mixed; boundary=leaf\r\n\r\n--leaf\r\nContent-Type: text/plain\r\n\r\n"
                "bottom\r\n--leaf\r\nContent-Type: application/zip; name=z.zip\r\n\r\nZ\r\n--leaf--\r\n";
}

TEST_F(MailFileMessageTest, ContainersAreEnteredToABoundedDepth) {
  // Near the top the plain text inside a container is no body (the walk ends at the first
  // container, as the walk is described), but its attachment is found.
  ASSERT_NE(Convert(Nested(3)), nullptr);
  EXPECT_EQ(AttachmentNames(), std::vector<std::string>{"z.zip"});
  // A mail that nests without end is walked no deeper than the bound: nothing below is found,
  // and the walk does not exhaust the stack.
  ASSERT_NE(Convert(Nested(20000)), nullptr);
  EXPECT_EQ(AttachmentNames(), std::vector<std::string>{});
  EXPECT_EQ(Value(PR_SUBJECT_A), "deep");
}

TEST_F(MailFileMessageTest, AFileThatIsNoMailGivesAnEmptyUnsavedMessage) {
  ASSERT_NE(Convert(std::string("\0\x01\xFF", 3)), nullptr);
  EXPECT_EQ(Value(PR_SUBJECT_A), "none");
  EXPECT_EQ(AttachmentNames(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vntest
