// Internet mail files made messages by the desktop client's MIME mail object and the
// conversion, on a logged-on store's message session: which section becomes the body and in which
// code page, how sections become attachments (byte for byte, nothing left on disk), the
// header values, and the bounds past which a mail is refused.
#include <fstream>
#include <set>
#include <string>

#include "inbound/mail_file_message.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/standalone_messages.h"
#include "support/data_folders.h"
#include "tests/messages/server_message_fixture.h"
#include "platform/win32/kernel/utf.h"

namespace vntest {
namespace {

// Writes mail texts to a file, has ConvertMailFileToMessage turn them into MAPI messages, and
// compares the properties, attachments and recipients with what the mail said. Mixed, Part, Nested
// and Addresses build the mail texts. Convert must run first in each test: it leaves the message
// in converted_, from which Value, Stream, AttachmentNames and Attachments read. Absent values are
// shown as the text "none", so that a table row can expect absence like any other value.
std::string Utf8(const std::u16string& text) { return vnp::Utf16ToUtf8(text); }

// The fixture owns one reference to holder_ and one to the latest converted_, while session_ is
// borrowed from the store of holder_ and is not released here. Holding the loaded message for the
// whole test keeps the source of that session in place.
class MailFileMessageTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    holder_ = LoadMessage(ServerFolder(u"Collection-26"), u"Document-192");
    // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown tests
    // both pointers before it releases them.
    ASSERT_NE(holder_, nullptr);
    session_ = holder_->GetStore() ? holder_->GetStore()->GetMsgSession() : nullptr;
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    // The converted message goes before the holder whose store supplied its session, and both go
    // before the base class takes down what it set up.
    if (converted_) converted_->Release();
    if (holder_) holder_->Release();
    ServerMessageTest::TearDown();
  }

  // The mail text converted; the message stays for the test.
  IMessage* Convert(const std::string& text, HRESULT expected = S_OK) {
    if (converted_) converted_->Release();
    // Cleared before the call, so that a refused mail gives null instead of a pointer to the
    // message just released. The bounds test relies on this.
    converted_ = nullptr;
    // The temporary stream closes at the end of this statement, so the whole mail is on disk
    // before the converter opens it. Binary mode keeps CRLF pairs, bare LFs and 8-bit bytes as
    // written. A second call in the same test overwrites the same file.
    std::ofstream(scratch_.hostPath("mail.eml"), std::ios::binary) << text;
    EXPECT_EQ(ConvertMailFileToMessage(*session_, scratch_(u"mail.eml").c_str(), &converted_), expected);
    // The pointer is lent: the fixture still releases it, at the next Convert or in TearDown, so
    // callers must not.
    return converted_;
  }
  // A value as text: 8-bit texts as their bytes, Unicode ones as UTF-8, binaries as bytes.
  std::string Value(ULONG tag) {
    SPropValue* value = nullptr;
    // Any failure to read the value counts as "none", not only a missing property. Long texts that
    // may come only as a stream are read through Stream instead.
    if (HrGetOneProp(converted_, tag, &value) != S_OK || !value) return "none";
    std::string shown;
    // The type returned decides, not the type asked for. Types without a case, such as booleans
    // and times, show as "other", which still tells them apart from an absent value.
    switch (PROP_TYPE(value->ulPropTag)) {
      case PT_STRING8: shown = value->Value.lpszA; break;
      case PT_UNICODE: shown = Utf8(value->Value.lpszW); break;
      case PT_LONG: shown = std::to_string(value->Value.l); break;
      // Copied by count, since a binary may hold zero bytes and has no terminator.
      case PT_BINARY: shown.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb); break;
      default: shown = "other";
    }
    MAPIFreeBuffer(value);
    return shown;
  }
  std::string Stream(ULONG tag) { return StreamOf(converted_, tag); }
  // Static and given its object, so it serves the message as well as a single attachment. It reads
  // pieces of up to 512 bytes until a read brings none, and returns them undecoded: a Unicode body
  // comes out as UTF-16LE bytes. A property that cannot be opened gives "none", an empty one gives
  // an empty string.
  static std::string StreamOf(IMAPIProp* object, ULONG tag) {
    IStream* stream = nullptr;
    if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream)))) return "none";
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
    // The macro declares an array type of fixed size with the layout of SPropTagArray, hence the
    // cast in the query.
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_LONG_FILENAME_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    // For a column without a value MAPI puts an error type into the tag, and the union then holds
    // an error code instead of a string pointer. The tag is therefore compared before the name is
    // read.
    for (ULONG i = 0; rows && i < rows->cRows; ++i)
      names.push_back(rows->aRow[i].lpProps[0].ulPropTag == PR_ATTACH_LONG_FILENAME_W
                          ? Utf8(rows->aRow[i].lpProps[0].Value.lpszW)
                          : "none");
    FreeProws(rows);
    table->Release();
    return names;
  }
  // Each attachment in order: "name|content id|bytes".
  std::vector<std::string> Attachments() {
    std::vector<std::string> shown;
    IMAPITable* table = nullptr;
    EXPECT_EQ(converted_->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      IAttach* attach = nullptr;
      // OpenAttach wants the attachment number from PR_ATTACH_NUM, which need not equal the row
      // index.
      if (converted_->OpenAttach(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l), nullptr, 0, &attach) != S_OK) {
        // An entry is added even here, so later attachments keep their places and the comparison
        // shows which one failed.
        shown.push_back("unopened");
        continue;
      }
      std::string line;
      // The size is put in as well, so a line reads "name|content id|size|bytes", for example
      // "z.zip|none|1|Z".
      for (ULONG tag : {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_CONTENT_ID_W, PR_ATTACH_SIZE}) {
        SPropValue* value = nullptr;
        if (HrGetOneProp(attach, tag, &value) != S_OK) {
          line += "none|";
        } else {
          line += (PROP_TYPE(tag) == PT_LONG ? std::to_string(value->Value.l) : Utf8(value->Value.lpszW)) + "|";
        }
        MAPIFreeBuffer(value);
      }
      shown.push_back(line + StreamOf(attach, PR_ATTACH_DATA_BIN));
      attach->Release();
    }
    FreeProws(rows);
    table->Release();
    return shown;
  }
  // The names of the files in the item folder the mail file sits in.
  static std::set<std::u16string> ItemFolderFiles() {
    WCHAR probe[kPathChars] = {};
    // The path made for "probe" serves only to learn the folder: it is cut after its last
    // backslash and "*" is added to list what lies there.
    EXPECT_EQ(MakeItemFilePath(u"probe", u"", probe, 0, 0, ITEM_FILE_MODE_LOGGED), S_OK);
    std::u16string pattern(probe);
    pattern = pattern.substr(0, pattern.rfind(u'\\') + 1) + u"*";
    // A set, so the order in which the file system lists the names does not matter when two
    // listings are compared. Folder entries are included on both sides alike.
    std::set<std::u16string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      names.insert(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  VNMAPIMessage* holder_ = nullptr;
  MAPIMsgSession* session_ = nullptr;
  IMessage* converted_ = nullptr;
};

// Wraps ready-made parts in a multipart mail with the boundary "b". The parts must come from Part
// or follow its form, because the closing "--b--" has to start on a new line.
std::string Mixed(const std::string& parts) {
  return "From: Ana <ana@halvik.example>\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
         parts + "--b--\r\n";
}

// The line break after the body belongs to the next boundary line under MIME rules, so "plain"
// arrives without a trailing CRLF. A mail of one section has no boundary and keeps it, as in
// "only\r\n".
std::string Part(const std::string& headers, const std::string& body) { return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n"; }

TEST_F(MailFileMessageTest, TheBodyIsTheHtmlPartElseTheLastPlainTextOfAFlatList) {
  // In both columns "none" means that the property is absent. The row with an attached text
  // expects an empty plain body instead: the property is there but holds nothing.
  struct Case {
    const char* what;
    std::string mail;
    std::string html;
    std::u16string plain;
  } cases[] = {
      {"plain then HTML", Mixed(Part("Content-Type: text/plain", "plain") + Part("Content-Type: text/html", "<p>h</p>")),
       "<p>h</p>", u"none"},
      {"two plain texts", Mixed(Part("Content-Type: text/plain", "one") + Part("Content-Type: text/plain", "two")), "none",
       u"two"},
      {"a plain text given as attachment is no body",
       Mixed(Part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=n.txt", "note")), "none", u""},
      {"an inline plain text is", Mixed(Part("Content-Type: text/plain\r\nContent-Disposition: inline", "seen")), "none",
       u"seen"},
      {"a mail of one section", "Subject: s\r\n\r\nonly\r\n", "none", u"only\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(Convert(c.mail), nullptr);
    EXPECT_EQ(Value(PR_HTML), c.html);
    const std::string plain = Stream(PR_BODY_W);
    // The expected text is compared as raw UTF-16 bytes, two for each unit: u"two" becomes 6
    // bytes. The marker u"none" is mapped to the narrow "none" that Stream returns.
    EXPECT_EQ(plain, c.plain == u"none" ? "none" : std::string(reinterpret_cast<const char*>(c.plain.data()), c.plain.size() * 2));
    EXPECT_EQ(Value(PR_MESSAGE_CLASS_W), "IPM.Note");
  }
}

// An HTML body is UTF-8 whatever its characters, as its rewritten META says; a plain body is
// Unicode. Neither goes through the ANSI code page, which would lose or mangle characters.
TEST_F(MailFileMessageTest, AnHtmlBodyIsUtf8AndAPlainBodyUnicode) {
  // The same character reaches the message from different charsets: byte E9 of iso-8859-1 must
  // become C3 A9 in an HTML body and E9 00 in a plain one. The plain rows give their lengths, 10
  // and 8, because their zero bytes would otherwise end the string early.
  struct Case {
    const char* type;
    const char* charset;
    std::string body;  // in the charset
    std::string cpid;
    ULONG tag;
    std::string bytes;  // UTF-8 for HTML, UTF-16LE for plain text
  } cases[] = {
      {"text/html", "utf-8", "<p>\xE2\x86\x92</p>", "65001", PR_HTML, "<p>\xE2\x86\x92</p>"},
      {"text/html", "iso-8859-1", "<p>caf\xE9</p>", "65001", PR_HTML, "<p>caf\xC3\xA9</p>"},
      {"text/html", "windows-1251", "<p>\xCF\xF0\xE8</p>", "65001", PR_HTML, "<p>\xD0\x9F\xD1\x80\xD0\xB8</p>"},
      {"text/plain", "utf-8", "a \xE2\x86\x92 b", "none", PR_BODY_W, std::string("a\0 \0\x92\x21 \0b\0", 10)},
      {"text/plain", "iso-8859-1", "caf\xE9", "none", PR_BODY_W, std::string("c\0a\0f\0\xE9\0", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.charset);
    ASSERT_NE(Convert(Mixed(Part(std::string("Content-Type: ") + c.type + "; charset=" + c.charset, c.body))), nullptr);
    // The code page is recorded with an HTML body alone, always as 65001 in these rows, whatever
    // the charset of the mail. A plain body is already Unicode and has none.
    EXPECT_EQ(Value(PR_INTERNET_CPID), c.cpid);
    EXPECT_EQ(Stream(c.tag), c.bytes);
  }
}

TEST_F(MailFileMessageTest, SectionsBecomeAttachmentsByteForByteAndNothingStaysOnDisk) {
  // An enclosed mail with 8-bit text: its bytes as they stand, not re-encoded.
  const std::string enclosed = "Subject: Site visit \xFC\r\n\r\nThursday \xFC\r\n";
  // Listed before the conversion, so files that were already there do not count against it.
  const std::set<std::u16string> before = ItemFolderFiles();
  ASSERT_NE(Convert(Mixed(Part("Content-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; "
                               "filename=a.pdf\r\nContent-Transfer-Encoding: base64",
                               "JVBERi0A/w==") +
                          Part("Content-Type: message/rfc822", enclosed) +
                          Part("Content-Type: message/rfc822", "X-Empty: 1\r\n\r\nno subject") +
                          Part("Content-Type: message/rfc822\r\nContent-Disposition: attachment",
                               "Subject: Forwarded\r\n\r\nas attachment") +
                          Part("Content-Type: multipart/related; boundary=c",
                               "--c\r\nContent-Type: image/png\r\nContent-ID: <logo@halvik>\r\n"
                               "Content-Disposition: inline; filename=\"dir\\\\x:y.png\"\r\n\r\nP\r\n--c--") +
                          Part("Content-Type: multipart/mixed; boundary=d",
                               "--d\r\nContent-Type: application/zip; name=z.zip\r\n\r\nZ\r\n--d--"))),
            nullptr);
  // The order is that of the sections, with those inside nested containers in their place. An
  // enclosed mail is named after its subject, with spaces as underscores, or "[Untitled]" when it
  // has none. The base64 text decodes to 7 bytes, one of them zero, so the first line states its
  // length: 13 characters of prefix and 7 of data make 20. The content id loses its angle
  // brackets, and the doubled backslash in the quoted name stands for one.
  EXPECT_EQ(Attachments(), (std::vector<std::string>{
                               std::string("a.pdf|none|7|%PDF-\0\xFF", 20),
                               "Site_visit_\xC3\xBC.eml|none|" + std::to_string(enclosed.size()) + "|" + enclosed,
                               "[Untitled].eml|none|24|X-Empty: 1\r\n\r\nno subject",
                               "Forwarded.eml|none|35|Subject: Forwarded\r\n\r\nas attachment",
                               "dir\\x:y.png|logo@halvik|1|P",
                               "z.zip|none|1|Z",
                           }));
  EXPECT_EQ(ItemFolderFiles(), before) << "no section is saved beside the mail";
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
    // The table itself is checked too, so the flag is compared with the attachments really present
    // and not only with the expected column.
    EXPECT_EQ(AttachmentNames().empty(), !c.has);
    // Read directly, because Value has no case for booleans and would show "other" for both
    // states.
    SPropValue* has = nullptr;
    ASSERT_EQ(HrGetOneProp(converted_, PR_HASATTACH, &has), S_OK);
    EXPECT_EQ(has->Value.b != FALSE, c.has);
    MAPIFreeBuffer(has);
    // The flags are compared as a whole number: 1 | 2 gives 3 without attachments, and 16 more
    // gives 19 with them.
    EXPECT_EQ(Value(PR_MESSAGE_FLAGS), std::to_string(MSGFLAG_READ | MSGFLAG_UNMODIFIED | (c.has ? MSGFLAG_HASATTACH : 0)));
  }
}

TEST_F(MailFileMessageTest, HeadersGiveSenderRecipientsTimesAndImportance) {
  ASSERT_NE(Convert("To: Ana <ana@halvik.example>\n\t, jonas@halvik.example, \"Berg, M\" <m@halvik.example>\r\n"
                    "Subject: RE: Gr=?utf-8?q?=C3=BC=C3=9Fe?=\r\n"
                    "Date: Tue, 02 Apr 2024 10:15:00 +0200\r\n"
                    "Importance: LOW\r\n\r\nx"),
            nullptr);
  EXPECT_EQ(Value(PR_SENDER_NAME_W), "Not specified");
  // Value returns UTF-8, so this literal has to be compiled as UTF-8 to match.
  EXPECT_EQ(Value(PR_SUBJECT_W), "RE: Grüße");
  EXPECT_EQ(Value(PR_NORMALIZED_SUBJECT_W), "Grüße");
  EXPECT_EQ(Value(PR_SUBJECT_PREFIX_W), "RE:");
  EXPECT_EQ(Value(PR_DISPLAY_TO_W), "Ana; jonas; Berg, M");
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

  // The word is matched without regard to case. An unknown word gives normal importance, 1,
  // whereas a mail without the header gets no property at all.
  const struct {
    const char* header;
    std::string value;
  } importance[] = {{"Importance: HIGH", "2"}, {"Importance: Low", "0"}, {"Importance: urgent", "1"}, {"X-Other: 1", "none"}};
  for (const auto& row : importance) {
    ASSERT_NE(Convert(std::string(row.header) + "\r\nFrom: Desk <desk@halvik.example>\r\n\r\nx"), nullptr);
    EXPECT_EQ(Value(PR_IMPORTANCE), row.value) << row.header;
    EXPECT_EQ(Value(PR_SENDER_EMAIL_ADDRESS_W), "desk@halvik.example");
  }
  // A date whose day name is written out gives neither time.
  ASSERT_NE(Convert("Date: Tuesday, 02 Apr 2024 10:15:00 +0200\r\n\r\nx"), nullptr);
  // "none" proves absence here, since a time that was set would show as "other".
  EXPECT_EQ(Value(PR_CLIENT_SUBMIT_TIME), "none");
  EXPECT_EQ(Value(PR_MESSAGE_DELIVERY_TIME), "none");
}

// Containers nested `levels` deep around a plain text body and an attachment.
std::string Nested(int levels) {
  // Each round opens one container, and its first part begins with the headers of the next. The
  // leaf container comes on top, so Nested(3) holds four containers. Only the leaf has a closing
  // line; the outer ones run to the end of the mail.
  std::string mail = "Subject: deep\r\n";
  for (int i = 0; i < levels; ++i)
    mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  return mail + "Content-Type: multipart/mixed; boundary=leaf\r\n\r\n--leaf\r\nContent-Type: text/plain\r\n\r\n"
                "bottom\r\n--leaf\r\nContent-Type: application/zip; name=z.zip\r\n\r\nZ\r\n--leaf--\r\n";
}

// Texts with '+' are what a UTF-7 form would change for any reader that does not decode it.
TEST_F(MailFileMessageTest, TextsReachEveryReaderAsWritten) {
  ASSERT_NE(Convert("From: A+B <a+b@x.example>\r\nTo: C++ Team <c++@x.example>\r\nSubject: 1+1 =?utf-8?q?=E2=86=92?= 2\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
                    Part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=C++.txt", "c") + "--b--\r\n"),
            nullptr);
  const struct {
    ULONG tag;
    std::string shown;
  } cases[] = {
      {PR_SENDER_EMAIL_ADDRESS_A, "a+b@x.example"}, {PR_SENDER_EMAIL_ADDRESS_W, "a+b@x.example"},
      {PR_SENDER_NAME_A, "A+B"},                    {PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, "a+b@x.example"},
      {PR_DISPLAY_TO_A, "C++ Team"},                {PR_SUBJECT_W, "1+1 \xE2\x86\x92 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.tag), c.shown) << std::hex << c.tag;
  EXPECT_EQ(AttachmentNames(), std::vector<std::string>{"C++.txt"});
}

TEST_F(MailFileMessageTest, ContainersAreEnteredToABoundedDepth) {
  // Near the top the plain text inside a container is no body (the walk ends at the first
  // container, as the walk is described), but its attachment is found.
  ASSERT_NE(Convert(Nested(3)), nullptr);
  // The exact list also shows that the plain text beside the zip does not turn up as an
  // attachment.
  EXPECT_EQ(AttachmentNames(), std::vector<std::string>{"z.zip"});
  EXPECT_EQ(Value(PR_SUBJECT_W), "deep");
}

std::string Addresses(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? ", m" : "m") + std::to_string(i) + "@x.example";
  return list;
}

// Past a bound the mail is refused as a whole: a message holding only part of it would pass
// for the whole mail. Within the bounds it converts.
TEST_F(MailFileMessageTest, MailsPastTheBoundsAndFilesThatAreNoMailAreRefused) {
  // The name limit is inclusive, tried at its exact length and one past it. For depth, the leaf
  // container counts too: Nested(kDeepestMailContainer - 1) holds exactly kDeepestMailContainer
  // containers.
  const struct {
    const char* what;
    std::string mail;
    HRESULT result;
  } cases[] = {
      {"nested too deep", Nested(kDeepestMailContainer + 1), MAPI_E_TOO_COMPLEX},
      {"nested as deep as allowed", Nested(kDeepestMailContainer - 1), S_OK},
      {"too many addresses", "To: " + Addresses(static_cast<int>(kMostMailAddresses) + 1) + "\r\n\r\nx", MAPI_E_TOO_COMPLEX},
      {"an attachment name too long",
       Mixed(Part("Content-Type: application/zip\r\nContent-Disposition: attachment; filename=" +
                      std::string(kLongestMailName + 1, 'n'),
                  "Z")),
       MAPI_E_TOO_BIG},
      {"a name as long as allowed",
       Mixed(Part("Content-Type: application/zip\r\nContent-Disposition: attachment; filename=" +
                      std::string(kLongestMailName, 'n'),
                  "Z")),
       S_OK},
      {"a subject too long", "Subject: " + std::string(kLongestMailHeader + 1, 's') + "\r\n\r\nx", MAPI_E_TOO_BIG},
      {"no mail", std::string("\0\x01\xFF", 3), E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IMessage* message = Convert(c.mail, c.result);
    // Convert has already compared the result code; this adds that a refusal leaves no message
    // behind.
    EXPECT_EQ(message != nullptr, c.result == S_OK);
  }
}

}  // namespace
}  // namespace vntest
