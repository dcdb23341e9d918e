// The MIME mail object over mail files written by the tests: what the stored-mail conversion
// relies on (address lines, decoded subject, section list of a flat and of a nested mail, types
// without parameters, dispositions, the attachment rule, texts in their charsets, enclosed
// mails kept byte for byte, content ids, a section's bytes) and what it must survive (missing and broken files).
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "com/wide_text.h"
#include "com_test_support.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/mime_mail.h"
#include "vnclient/registration.h"

namespace vnclient::testing {
namespace {

// Tests hand a mail's text to Load and read the result through the entity, section and attachment
// interfaces. mail_ holds the object loaded last.
class MimeMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(RegisterClientClasses(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  // The mail text written into a file and loaded; the root entity, or none.
  Ref<IMimeMailEntity> Load(const std::string& text, HRESULT* loaded = nullptr) {
    // Binary mode keeps the line ends and 8-bit bytes as given, and the temporary stream closes
    // the file before it is loaded. Each call writes the same file anew, so a test that loads
    // twice replaces the earlier text.
    std::ofstream(scratch_.hostPath("mail.eml"), std::ios::binary) << text;
    EXPECT_EQ(CoCreateInstance(CLSID_MimeMail, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMail,
                               reinterpret_cast<void**>(mail_.put())),
              S_OK);
    const std::u16string path = scratch_(u"mail.eml");
    BSTR name = SysAllocString(path.c_str());
    mail_->SetFileName(name);
    // The name is freed before Load runs, so the object has to work from a copy of its own.
    SysFreeString(name);
    const HRESULT hr = mail_->Load();
    if (loaded) *loaded = hr;
    Ref<IMimeMailEntity> root;
    // After a failed load the returned reference stays empty, so callers check it before use. The
    // code itself goes out through loaded when they ask for it.
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(mail_->GetRootEntity(root.put()), S_OK);
    }
    return root;
  }
  static std::string Text(IMimeMailEntity* root, HRESULT (STDMETHODCALLTYPE IMimeMailEntity::*read)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((root->*read)(&text), S_OK);
    return Take(text);
  }
  // Each section of the list: "type|disposition|attachment?|text".
  static std::vector<std::string> Parts(IMimeMailPartList* list) {
    std::vector<std::string> shown;
    LONG count = 0;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    // The PDF of the nested mail shows as "application/pdf|attachment|attachment|%PDF-": the
    // second field is the disposition it states, the third says that GetAttachment gave an object.
    // A section with neither leaves both fields empty.
    for (LONG i = 0; i < count; ++i) {
      Ref<IMimeMailPart> part;
      EXPECT_EQ(list->GetItem(i, part.put()), S_OK);
      BSTR text = nullptr;
      part->GetContentType(&text);
      std::string line = Take(text) + "|";
      part->GetDisposition(&text);
      line += Take(text) + "|";
      Ref<IMimeMailAttachment> attachment;
      line += part->GetAttachment(attachment.put()) == S_OK ? "attachment|" : "|";
      part->GetText(&text);
      line += Take(text);
      shown.push_back(line);
    }
    return shown;
  }

  vntest::ScratchFolder scratch_{"vnmime"};
  Ref<IMimeMail> mail_;
};

// A multipart/mixed mail with three sections: an alternative holding plain text and HTML, a base64
// PDF with two differing names, and an enclosed mail with raw 8-bit bytes. The header adds a comma
// inside a quoted name, an address group, encoded words, a folded date and two Received lines.
constexpr const char* kNestedMail =
    "From: \"Ruiz, Ana\" <ana.ruiz@halvik.example>\r\n"
    "To: Jonas Berg <jonas.berg@halvik.example>, team: marta@halvik.example, <ops@halvik.example>;\r\n"
    "Cc: =?iso-8859-1?q?Bj=F6rn_=5BIT=5D?= <bjorn@halvik.example>\r\n"
    "Subject: =?utf-8?b?R3LDvMOfZSDihpIgV2llbg==?=\r\n"
    "Date: Tue, 02 Apr 2024 10:15:00\r\n"
    " +0200\r\n"
    "Received: from b by c; Tue, 02 Apr 2024 08:16:31 +0000\r\n"
    "Received: from a by b; Tue, 02 Apr 2024 08:16:30 +0000\r\n"
    "X-Priority: 5 (Lowest)\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=outer\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Gr=FC=DFe\r\n"
    "--inner\r\n"
    "Content-Type: TEXT/HTML; charset=\"x-unknown-charset\"\r\n"
    "\r\n"
    "<p>caf\xE9</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"=?utf-8?q?Pl=C3=A4ne.pdf?=\"\r\n"
    "Content-Disposition: ATTACHMENT; filename*=utf-8''Pl%C3%A4ne%202024.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0=\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner \xFC\r\n"
    "\r\n"
    "body \xFC\r\n"
    "--outer--\r\n";

TEST_F(MimeMailTest, HeadersAnswerDecodedTextsAndOneMailboxALine) {
  Ref<IMimeMailEntity> root = Load(kNestedMail);
  ASSERT_TRUE(root);
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetSubject), "Grüße → Wien");
  // The comma stands inside quotes, so it belongs to the name and does not split the line into two
  // mailboxes.
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetFirstSenderText), "Ruiz, Ana <ana.ruiz@halvik.example>");
  // Groups are flattened; a name's brackets are left out so the address stays the only one.
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetToText),
            "Jonas Berg <jonas.berg@halvik.example>\nmarta@halvik.example\nops@halvik.example");
  // The encoded word reads "Björn [IT]": =F6 is ö in ISO-8859-1, and =5B and =5D are the brackets
  // that are then dropped.
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetCcText), "Björn IT <bjorn@halvik.example>");
  // The mail has no Importance header, so the answer is derived from X-Priority 5.
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetImportanceText), "low");
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetSecondSenderText), "");
  const std::string date = Text(root.get(), &IMimeMailEntity::GetDateText);
  EXPECT_EQ(date.find('\n'), std::string::npos) << "unfolded: " << date;
  EXPECT_NE(date.find("+0200"), std::string::npos) << date;
  BSTR text = nullptr;
  ASSERT_EQ(root->GetHeaderValue(Bstr("Received"), &text), S_OK);
  EXPECT_EQ(Take(text), "from b by c; Tue, 02 Apr 2024 08:16:31 +0000") << "the topmost";
  // A header the mail lacks is not an error: the call succeeds with an empty text.
  ASSERT_EQ(root->GetHeaderValue(Bstr("X-Missing"), &text), S_OK);
  EXPECT_EQ(Take(text), "");
}

TEST_F(MimeMailTest, PartsAnswerTypesDispositionsAndDecodedTexts) {
  Ref<IMimeMailEntity> root = Load(kNestedMail);
  ASSERT_TRUE(root);
  Ref<IMimeMailPartList> top;
  ASSERT_EQ(root->GetPartList(top.put()), S_OK);
  const std::vector<std::string> parts = Parts(top.get());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "multipart/alternative|||");
  // The text is the decoded content: the base64 "JVBERi0=" gives the five characters "%PDF-".
  EXPECT_EQ(parts[1], "application/pdf|attachment|attachment|%PDF-");
  // An enclosed mail is no attachment view; its bytes that are not UTF-8 stay one a character.
  EXPECT_EQ(parts[2].substr(0, parts[2].find('|')), "message/rfc822");
  EXPECT_NE(parts[2].find("Subject: inner \xC3\xBC"), std::string::npos) << parts[2];
  // Finding this would mean that either the disposition or the attachment field is filled, as both
  // are written between the same bars.
  EXPECT_EQ(parts[2].find("|attachment|"), std::string::npos);

  Ref<IMimeMailPart> alternative;
  ASSERT_EQ(top->GetItem(0, alternative.put()), S_OK);
  Ref<IMimeMailPartList> inner;
  ASSERT_EQ(alternative->GetSubPartList(inner.put()), S_OK);
  // The charset is honoured; an unknown one reads as Windows-1252; types lose parameters and
  // case; the line break before a boundary belongs to the boundary.
  EXPECT_EQ(Parts(inner.get()), (std::vector<std::string>{"text/plain|||Grüße", "text/html|||<p>café</p>"}));
  Ref<IMimeMailPart> leaf;
  ASSERT_EQ(inner->GetItem(0, leaf.put()), S_OK);
  Ref<IMimeMailPartList> none;
  // A section that is no container answers with an error and not with an empty list. Indexes run
  // from 0 to 2 here, so 3 and -1 are both refused.
  EXPECT_EQ(leaf->GetSubPartList(none.put()), E_NOINTERFACE);
  EXPECT_EQ(top->GetItem(3, leaf.put()), E_INVALIDARG);
  EXPECT_EQ(top->GetItem(-1, leaf.put()), E_INVALIDARG);

  Ref<IMimeMailPart> pdf;
  ASSERT_EQ(top->GetItem(1, pdf.put()), S_OK);
  Ref<IMimeMailAttachment> attachment;
  ASSERT_EQ(pdf->GetAttachment(attachment.put()), S_OK);
  BSTR text = nullptr;
  attachment->GetName(&text);
  // The two names come from different headers: this one from the name parameter of Content-Type,
  // the file name from the filename* parameter of Content-Disposition, where %C3%A4 is ä and %20 a
  // space.
  EXPECT_EQ(Take(text), "Pläne.pdf");
  attachment->GetFileName(&text);
  EXPECT_EQ(Take(text), "Pläne 2024.pdf");
  const std::u16string saved = scratch_(u"saved.pdf");
  BSTR path = SysAllocString(saved.c_str());
  EXPECT_EQ(attachment->SaveToFile(path), S_OK);
  SysFreeString(path);
  std::ifstream in(scratch_.hostPath("saved.pdf"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-");
}

// The bytes a section writes into a stream.
std::string WrittenBytes(IMimeMailPart* part, HRESULT expected = S_OK) {
  IStream* stream = nullptr;
  // TRUE lets the stream free its memory when it is released, so no handle has to be kept here.
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(part->WriteBytes(stream), expected);
  LARGE_INTEGER start{};
  // Writing leaves the position behind the last byte, so the stream is rewound before reading. The
  // loop then ends at the first read that yields nothing, which for a refused section is the first
  // one.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  std::string bytes;
  char buffer[256];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read) bytes.append(buffer, read);
  stream->Release();
  return bytes;
}

TEST_F(MimeMailTest, SectionsWriteTheirBytesAndTellTheirContentIdAndEnclosedMail) {
  Ref<IMimeMailEntity> root = Load(kNestedMail);
  ASSERT_TRUE(root);
  Ref<IMimeMailPartList> top;
  ASSERT_EQ(root->GetPartList(top.put()), S_OK);
  Ref<IMimeMailPart> alternative, pdf, enclosed;
  ASSERT_EQ(top->GetItem(0, alternative.put()), S_OK);
  ASSERT_EQ(top->GetItem(1, pdf.put()), S_OK);
  ASSERT_EQ(top->GetItem(2, enclosed.put()), S_OK);
  EXPECT_EQ(WrittenBytes(alternative.get(), E_NOINTERFACE), "") << "a container has no bytes of its own";
  EXPECT_EQ(WrittenBytes(pdf.get()), "%PDF-") << "transfer-decoded";
  // An enclosed mail as its bytes: 8-bit characters and line ends as the file has them (the
  // line end before the boundary belongs to the boundary).
  EXPECT_EQ(WrittenBytes(enclosed.get()), "Subject: inner \xFC\r\n\r\nbody \xFC");
  Ref<IMimeMailEntity> inner;
  EXPECT_EQ(pdf->GetEnclosedMail(inner.put()), E_NOINTERFACE);
  ASSERT_EQ(enclosed->GetEnclosedMail(inner.put()), S_OK);
  // Every reference the test holds to the outer mail is dropped, so the enclosed mail must keep
  // alive whatever it needs. The comparison stops after "inner " because the byte that follows is
  // raw 8-bit text in a header without a charset.
  enclosed = Ref<IMimeMailPart>();
  top = Ref<IMimeMailPartList>();
  root = Ref<IMimeMailEntity>();
  mail_ = Ref<IMimeMail>();
  EXPECT_EQ(Text(inner.get(), &IMimeMailEntity::GetSubject).substr(0, 6), "inner ") << "outlives the enclosing mail";

  // This mail has bare LF line ends, so its boundaries and headers must be found without CR.
  root = Load("Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: image/png\nContent-ID: <logo@halvik>\n"
              "Content-Transfer-Encoding: base64\n\niVBO\n--r\nContent-Type: image/gif\n\nG\n--r--\n");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->GetPartList(top.put()), S_OK);
  // The content id loses its angle brackets, and a section without one gives an empty text. "iVBO"
  // decodes to the bytes 89 50 4E, the last two being P and N.
  const std::string expected[][2] = {{"logo@halvik", "\x89PN"}, {"", "G"}};
  for (LONG i = 0; i < 2; ++i) {
    Ref<IMimeMailPart> part;
    ASSERT_EQ(top->GetItem(i, part.put()), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(part->GetContentId(&text), S_OK);
    EXPECT_EQ(Take(text), expected[i][0]);
    EXPECT_EQ(WrittenBytes(part.get()), expected[i][1]);
  }
}

// Bytes of every value, 300 KB: longer than a chunk the decoder reads at a time.
std::string LargeBinary() {
  std::string bytes(300 * 1024, '\0');
  // 131 is odd, so i * 131 runs through all 256 byte values before it repeats. The i / 251 term
  // shifts that pattern as it goes on, so bytes 256 apart differ and a block of that size put in
  // the wrong place shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Three bytes become four characters of six bits each. "hal" is 104, 97, 108 and gives the indexes
// 26, 6, 5 and 44, so "aGFs". Missing bytes at the end count as 0 in the bits and show as "=": one
// byte left over gives two characters and "==".
std::string Base64Lines(const std::string& bytes, const char* lineEnd) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    text += kAlphabet[a >> 2];
    text += kAlphabet[((a & 3) << 4) | (b >> 4)];
    text += i + 1 < bytes.size() ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[c & 63] : '=';
    if ((i / 3 + 1) % 19 == 0) text += lineEnd;  // 76 characters a line
  }
  return text + lineEnd;
}

// A section's bytes are its content with the transfer encoding undone, whatever the encoding,
// the line ends or the length (the decoder's chunks meet inside a base64 group and a
// quoted-printable escape).
TEST_F(MimeMailTest, EachTransferEncodingIsUndoneWhole) {
  const std::string large = LargeBinary();
  std::string qpLarge, qpExpected;
  // The growing number varies the length of the lines, so escapes fall at shifting offsets of a
  // chunk. "caf=" at a line's end is a soft break, which vanishes and joins the next line: the
  // result is "café" with no line end inside.
  for (int i = 0; qpExpected.size() < 200 * 1024; ++i) {
    qpLarge += "Gr=C3=BC=C3=9Fe Zeile " + std::to_string(i) + " caf=\r\n=C3=A9\r\n";
    // The literal is split before the e because e is a hex digit and would otherwise be read as
    // part of the \x9F escape.
    qpExpected += "Gr\xC3\xBC\xC3\x9F" "e Zeile " + std::to_string(i) + " caf\xC3\xA9\r\n";
  }
  // The upper-case "BASE64" checks that case does not matter. In the uuencode case the first
  // character of the data line gives its length: "&" is 38, less 32 makes 6, the length of
  // "halvik".
  const struct {
    const char* what;
    const char* encoding;  // the Content-Transfer-Encoding header's value, null for none
    std::string content, expected;
  } cases[] = {
      {"base64, CR LF", "base64", Base64Lines(large, "\r\n"), large},
      {"base64, LF", "BASE64", Base64Lines(large, "\n"), large},
      {"base64, short", "base64", "aGFsdmlr\r\n", "halvik"},
      {"quoted-printable", "quoted-printable", qpLarge, qpExpected},
      {"7bit", "7bit", "plain line\r\n", "plain line\r\n"},
      {"8bit", "8bit", "Gr\xC3\xBC\xC3\x9F" "e\r\n", "Gr\xC3\xBC\xC3\x9F" "e\r\n"},
      {"binary", "binary", "\x01\x02\xFF\r\n", "\x01\x02\xFF\r\n"},
      {"none", nullptr, "as written\r\n", "as written\r\n"},
      {"uuencode", "x-uuencode", "begin 644 h.txt\r\n&:&%L=FEK\r\n`\r\nend\r\n", "halvik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string mail = "Subject: decoded\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                       "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\n";
    if (c.encoding) mail += std::string("Content-Transfer-Encoding: ") + c.encoding + "\r\n";
    // The line end added before the closing boundary belongs to that boundary. Content that ends
    // in CR LF therefore keeps its own: "plain line\r\n" must come back with both characters.
    mail += "\r\n" + c.content + "\r\n--b--\r\n";
    Ref<IMimeMailEntity> root = Load(mail);
    ASSERT_TRUE(root);
    Ref<IMimeMailPartList> top;
    ASSERT_EQ(root->GetPartList(top.put()), S_OK);
    Ref<IMimeMailPart> part;
    ASSERT_EQ(top->GetItem(0, part.put()), S_OK);
    const std::string bytes = WrittenBytes(part.get());
    EXPECT_EQ(bytes.size(), c.expected.size());
    // Comparing to a bool keeps a failure from printing hundreds of kilobytes; the size check
    // above tells whether bytes were lost or merely changed.
    EXPECT_TRUE(bytes == c.expected) << "the bytes differ";
  }
}

TEST_F(MimeMailTest, ASinglePartMailListsItsBodyAndTheSecondSenderComesFromSenderOrReturnPath) {
  Ref<IMimeMailEntity> root = Load("Return-Path: <bounce@halvik.example>\r\nSubject: plain\r\n\r\nHello\r\n");
  ASSERT_TRUE(root);
  Ref<IMimeMailPartList> top;
  ASSERT_EQ(root->GetPartList(top.put()), S_OK);
  // Without a Content-Type header the body counts as text/plain, and the mail itself is the one
  // section listed. No boundary follows, so the last line end stays part of the text.
  EXPECT_EQ(Parts(top.get()), (std::vector<std::string>{"text/plain|||Hello\r\n"}));
  // Return-Path does not stand in for a missing From; it answers for the second sender alone.
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetFirstSenderText), "");
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetSecondSenderText), "bounce@halvik.example");
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetToText), "");
  root = Load("Sender: Desk <desk@halvik.example>\r\nImportance: High\r\nX-Priority: 5\r\n\r\nx");
  ASSERT_TRUE(root);
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetSecondSenderText), "Desk <desk@halvik.example>");
  // An Importance header is given back as written, with its capital, while X-Priority 5 alone
  // would read "low". Each mail of this test has either Sender or Return-Path, so it does not
  // settle which of the two wins.
  EXPECT_EQ(Text(root.get(), &IMimeMailEntity::GetImportanceText), "High") << "the header before the priority";
}

TEST_F(MimeMailTest, FilesThatCannotBeReadAreNotLoaded) {
  ASSERT_EQ(CoCreateInstance(CLSID_MimeMail, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMail,
                             reinterpret_cast<void**>(mail_.put())),
            S_OK);
  // A failure HRESULT is negative, so this accepts whichever code is given. The object has no file
  // name yet and must refuse without one.
  EXPECT_LT(mail_->Load(), 0) << "no file name";
  BSTR missing = SysAllocString(scratch_(u"missing.eml").c_str());
  mail_->SetFileName(missing);
  SysFreeString(missing);
  EXPECT_LT(mail_->Load(), 0);
  Ref<IMimeMailEntity> root;
  // After failed loads there is no root to hand out, and asking for one is an error of its own,
  // not an empty success.
  EXPECT_EQ(mail_->GetRootEntity(root.put()), E_UNEXPECTED);
  // Bytes that are no mail are refused, not guessed at.
  HRESULT loaded = S_OK;
  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end. It counts three single bytes and the eight characters of " garbage", so 11.
  root = Load(std::string("\0\x01\xFF garbage", 11), &loaded);
  EXPECT_LT(loaded, 0);
  EXPECT_FALSE(root);
}

}  // namespace
}  // namespace vnclient::testing
