// .msg files we write, read by independent programs (msgconvert, the npm package
// @kenjiuno/msgreader), and a .msg file written by another writer (the npm package
// @tutao/oxmsg) read by us.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "msg_test_support.h"
#include "tests/common/outside_readers.h"

namespace {

using vntest::Binary;
using vntest::kCustomSet;
using vntest::kPsMapi;
using vntest::kPublicStrings;
using vntest::Long;
using vntest::MapiBuffer;
using vntest::MsgFixture;
using vntest::Ptr;
using vntest::Set;
using vntest::Text;
using vntest::Wide;

constexpr ULONG PR_SMTP_ADDRESS_W = PROP_TAG(PT_UNICODE, 0x39FE);
// The same text as kSubjectUtf8 in UTF-16; change both together. It mixes Latin letters, a dash
// and Japanese, so a reader that squeezes it through a Western code page loses part of it.
constexpr const char16_t kSubject[] = u"Gr\u00FC\u00DFe aus K\u00F6ln \u2014 \u65E5\u672C";
constexpr const char kSubjectUtf8[] = "Grüße aus Köln — 日本";
constexpr const char kHtml[] = "<html><body><p>Hello <b>HTML</b></p></body></html>";
constexpr const char kRtf[] = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}}Hello RTF body\\par}";

// Adding i >> 5 keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is (1792 +
// 8) & 0xFF = 8. A block stored at the wrong offset therefore changes the digest. The MsgReader
// test repeats this formula in JavaScript, and the two must stay equal.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + (i >> 5)) & 0xFF);
  return bytes;
}

// The node_modules folder `./run test` installs the npm checkers into.
bool HaveNodePackage(const std::string& package) {
  // Checks the same /usr/bin/node that the tests start, not whichever node is on the PATH. The
  // empty test comes first because the package path is built from that folder.
  return !vntest::NodeModules().empty() && access((vntest::NodeModules() + "/" + package + "/package.json").c_str(), R_OK) == 0 &&
         access("/usr/bin/node", X_OK) == 0;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure the test
// goes on with whatever was printed, and the message holds the command and its output, stderr
// included.
std::string RunChecked(const std::string& command) {
  int status = 0;
  std::string output = vntest::RunCommand(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// The added newline pins the end of the line, so a longer value does not match. The start is not
// pinned: text in front of the match is accepted.
void ExpectLine(const std::string& output, const std::string& line) {
  EXPECT_NE(output.find(line + "\n"), std::string::npos) << "missing line: " << line << "\nin:\n" << output;
}

class OutsideReadersTest : public MsgFixture {
 protected:
  // Each call adds one row to those already there. Like the other helpers here it asserts inside a
  // void function, so a failure leaves the helper and not the test that called it.
  void AddRecipient(IMessage* message, const char16_t* name, const char16_t* address, ULONG type) {
    SPropValue values[5] = {Wide(PR_DISPLAY_NAME_W, name), Wide(PR_EMAIL_ADDRESS_W, address),
                            Wide(PR_ADDRTYPE_W, u"SMTP"), Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type)),
                            Wide(PR_SMTP_ADDRESS_W, address)};
    // An ADRLIST ends in an array of entries, so the block is sized for one entry by CbNewADRLIST
    // and filled in place.
    std::vector<BYTE> block(CbNewADRLIST(1));
    auto* list = reinterpret_cast<LPADRLIST>(block.data());
    list->cEntries = 1;
    // The 5 is the length of values and must follow it. The entry points at the local array, which
    // stays alive through the call.
    list->aEntries[0] = {0, 5, values};
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, list), S_OK);
  }

  // The name goes into the long, short and display name properties alike, so a reader reports the
  // same name whichever one it prefers. A rendering position of -1 says that the attachment has no
  // place in the body text.
  void AddFile(IMessage* message, const char16_t* name, const char16_t* mime, const std::string& data) {
    Ptr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Wide(PR_ATTACH_LONG_FILENAME_W, name),
                                 Wide(PR_ATTACH_FILENAME_W, name), Wide(PR_DISPLAY_NAME_W, name),
                                 Wide(PR_ATTACH_MIME_TAG_W, mime), Binary(PR_ATTACH_DATA_BIN, data),
                                 Long(PR_RENDERING_POSITION, -1)}),
              S_OK);
    // An attachment becomes part of the message only when it is saved itself, and the message must
    // be saved after it.
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
  }

  // Fills the sender and the represented sender with the same person, so readers that prefer
  // either pair agree. It takes an IMAPIProp and serves the outer and the embedded message.
  void SetSender(IMAPIProp* message, const char16_t* name, const char16_t* address) {
    ASSERT_EQ(Set(message, {Wide(PR_SENDER_NAME_W, name), Wide(PR_SENDER_EMAIL_ADDRESS_W, address),
                            Wide(PR_SENDER_ADDRTYPE_W, u"SMTP"), Wide(PR_SENT_REPRESENTING_NAME_W, name),
                            Wide(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, address),
                            Wide(PR_SENT_REPRESENTING_ADDRTYPE_W, u"SMTP")}),
              S_OK);
  }

  // A note with every part the outside readers look at.
  void WriteSample(const std::u16string& path) {
    // Declared before the message so that it is released after it. Both go at the end of this
    // function, which frees the exclusively opened file before an outside program reads it.
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    // STORE_UNICODE_OK tells readers of the file that its strings are stored as Unicode. The code
    // page 65001 is UTF-8 and describes the bytes of PR_HTML, which carry no encoding of their
    // own.
    ASSERT_EQ(Set(message.get(), {Wide(PR_MESSAGE_CLASS_W, u"IPM.Note"), Wide(PR_SUBJECT_W, kSubject),
                                  Wide(PR_BODY_W, u"Plain body text"), Binary(PR_HTML, kHtml),
                                  Long(PR_INTERNET_CPID, 65001), Long(PR_STORE_SUPPORT_MASK, STORE_UNICODE_OK),
                                  Long(PR_MESSAGE_FLAGS, MSGFLAG_READ)}),
              S_OK);
    SetSender(message.get(), u"Alice Sender", u"alice@example.com");
    // The RTF body through the compressing stream wrapper.
    Ptr<IStream> compressed, rtf;
    // MAPI_CREATE is needed because the property does not exist yet, and MAPI_MODIFY because the
    // stream is written to.
    ASSERT_EQ(message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    compressed.AsUnknownOut()),
              S_OK);
    ASSERT_EQ(WrapCompressedRTFStream(compressed.get(), MAPI_MODIFY, &rtf), S_OK);
    // sizeof counts the literal's closing zero, which is not part of the RTF.
    ASSERT_EQ(rtf->Write(kRtf, sizeof kRtf - 1, nullptr), S_OK);
    // The wrapper is committed first, since that is what finishes the compressed data and passes
    // it to the stream below. Committing the inner stream first would leave the end of the data
    // out of its commit.
    ASSERT_EQ(rtf->Commit(STGC_DEFAULT), S_OK);
    ASSERT_EQ(compressed->Commit(STGC_DEFAULT), S_OK);
    // The wrapper goes before the stream it writes to, and both are closed before the message is
    // saved.
    rtf.Reset();
    compressed.Reset();

    AddRecipient(message.get(), u"Bob To", u"bob@example.com", MAPI_TO);
    AddRecipient(message.get(), u"Carol Cc", u"carol@example.com", MAPI_CC);
    AddRecipient(message.get(), u"Dave Bcc", u"dave@example.com", MAPI_BCC);
    // Two sizes on purpose of coverage: compound files keep streams under 4096 bytes in the mini
    // stream and larger ones in ordinary sectors, so 5000 and 12 bytes take different paths.
    AddFile(message.get(), u"report.pdf", u"application/pdf", Pattern(5000));
    AddFile(message.get(), u"notes.txt", u"text/plain", "some notes\r\n");

    Ptr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    // The method marks the attachment's data as a message. The data is then opened as IMessage
    // through PR_ATTACH_DATA_OBJ, not set as binary.
    ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG), Wide(PR_DISPLAY_NAME_W, u"Forwarded")}),
              S_OK);
    Ptr<IMessage> inner;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                   inner.AsUnknownOut()),
              S_OK);
    ASSERT_EQ(Set(inner.get(), {Wide(PR_MESSAGE_CLASS_W, u"IPM.Note"), Wide(PR_SUBJECT_W, u"Inner message"),
                                Wide(PR_BODY_W, u"Inner body")}),
              S_OK);
    SetSender(inner.get(), u"Erin Inner", u"erin@example.com");
    AddRecipient(inner.get(), u"Frank Inner", u"frank@example.com", MAPI_TO);
    // Saving runs from the inside out: the inner message, then its attachment, and the outer
    // message at the end. An outer save does not pick up an inner object that has not been saved.
    ASSERT_EQ(inner->SaveChanges(0), S_OK);
    ASSERT_EQ(attach->SaveChanges(0), S_OK);

    MAPINAMEID numeric{const_cast<LPGUID>(&kCustomSet), MNID_ID, {}};
    // This is the number within the set that names the property, not its property id. The id comes
    // from GetIDsFromNames, and the outside reader prints this number as 00008233.
    numeric.Kind.lID = 0x8233;
    MAPINAMEID named{const_cast<LPGUID>(&kPublicStrings), MNID_STRING, {}};
    named.Kind.lpwstrName = const_cast<LPWSTR>(u"X-Vantorial-Handle");
    LPMAPINAMEID names[2] = {&numeric, &named};
    MapiBuffer<SPropTagArray> tags;
    // MAPI_CREATE assigns ids to names the message does not know yet. The tags come back in the
    // order of names, so index 0 is the numeric name and index 1 the string.
    ASSERT_EQ(message->GetIDsFromNames(2, names, MAPI_CREATE, tags.out()), S_OK);
    // The returned tags carry no usable type. Only their id is kept and joined with the type of
    // the value being stored.
    ASSERT_EQ(Set(message.get(), {Long(PROP_TAG(PT_LONG, PROP_ID(tags.p->aulPropTag[0])), 4242),
                                  Wide(PROP_TAG(PT_UNICODE, PROP_ID(tags.p->aulPropTag[1])), u"Document-17")}),
              S_OK);
    // No caller commits the storage itself, so the tests rely on this save to bring the transacted
    // changes into the file.
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
};

// Takes the modules folder and the message file as arguments and prints one key=value line per
// part, the form ExpectLine looks for. A parse error exits with 1, which RunChecked reports.
// Attachments are printed as name, length and digest, so binary data stays out of the output. Raw
// properties are switched on because the named= lines are built from them.
constexpr const char* kMsgReaderScript = R"JS(
const fs = require('fs');
const crypto = require('crypto');
const modules = process.argv[2];
const MsgReader = require(modules + '/@kenjiuno/msgreader').default;
const { decompressRTF } = require(modules + '/@kenjiuno/decompressrtf');
const reader = new MsgReader(fs.readFileSync(process.argv[3]));
reader.parserConfig = { includeRawProps: true };
const data = reader.getFileData();
if (data.error) { console.log('error=' + data.error); process.exit(1); }
const lines = [];
lines.push('subject=' + data.subject);
lines.push('sender=' + data.senderName + ' <' + data.senderEmail + '>');
lines.push('body=' + data.body);
lines.push('html=' + Buffer.from(data.html || []).toString('utf8'));
lines.push('rtf=' + Buffer.from(decompressRTF(Array.from(data.compressedRtf || []))).toString('latin1'));
for (const r of data.recipients || []) lines.push('recipient=' + r.recipType + '|' + r.name + '|' + (r.smtpAddress || r.email));
for (const a of data.attachments || []) {
  if (a.innerMsgContent) {
    const inner = a.innerMsgContentFields;
    lines.push('embedded=' + inner.subject + '|' + inner.senderName + '|' + inner.body + '|' + (inner.recipients || []).map(r => r.name).join(','));
  } else {
    const file = reader.getAttachment(a);
    lines.push('attachment=' + file.fileName + '|' + file.content.length + '|' + crypto.createHash('sha256').update(file.content).digest('hex'));
  }
}
// Named properties: ids from 0x8000; the reader names the set of numeric names only.
for (const p of data.rawProps || []) {
  if (p.propertyTag && parseInt(p.propertyTag.substring(0, 4), 16) >= 0x8000) {
    lines.push('named=' + (p.propertySet || '') + '|' + (p.propertyName || p.propertyLid) + '|' + p.value);
  }
}
console.log(lines.join('\n'));
)JS";

TEST_F(OutsideReadersTest, MsgReaderReadsEveryPart) {
  VN_REQUIRE_OUTSIDE_READER(HaveNodePackage("@kenjiuno/msgreader"),
                            "npm @kenjiuno/msgreader is not installed");
  WriteSample(folder_(u"sample.msg"));
  // The .cjs ending makes node load the script as CommonJS, which its require calls need.
  const std::string script = folder_.hostPath("read.cjs");
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete before node starts.
  std::ofstream(script) << kMsgReaderScript;
  const std::string output = RunChecked("/usr/bin/node " + script + " " + vntest::NodeModules() + " " + folder_.hostPath("sample.msg"));
  ExpectLine(output, std::string("subject=") + kSubjectUtf8);
  ExpectLine(output, "sender=Alice Sender <alice@example.com>");
  ExpectLine(output, "body=Plain body text");
  ExpectLine(output, std::string("html=") + kHtml);
  // Searched without a newline, so characters after the closing brace of the RTF do not matter.
  EXPECT_NE(output.find("rtf={\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}}Hello RTF body\\par}"), std::string::npos)
      << output;
  ExpectLine(output, "recipient=to|Bob To|bob@example.com");
  ExpectLine(output, "recipient=cc|Carol Cc|carol@example.com");
  ExpectLine(output, "recipient=bcc|Dave Bcc|dave@example.com");
  // The data's digest, computed by node on the same pattern.
  const std::string digest = RunChecked("/usr/bin/node -e \"const b=Buffer.alloc(5000);for(let i=0;i<5000;i++)b[i]=(i*7+(i>>5))&255;"
                                 "console.log(require('crypto').createHash('sha256').update(b).digest('hex'))\"");
  // console.log ends the digest with a newline, which is cut here: 65 characters become the 64 hex
  // digits.
  ExpectLine(output, "attachment=report.pdf|5000|" + digest.substr(0, digest.size() - 1));
  // "some notes\r\n" is 10 characters plus 2 for the line end, hence 12. The search stops before
  // the digest, so just the name and length are compared.
  EXPECT_NE(output.find("attachment=notes.txt|12|"), std::string::npos) << output;
  ExpectLine(output, "embedded=Inner message|Erin Inner|Inner body|Frank Inner");
  ExpectLine(output, "named=12345678-9abc-def0-1122-334455667788|00008233|4242");
  ExpectLine(output, "named=|X-Vantorial-Handle|Document-17");
}

// Shared by two tests. The default policy decodes encoded headers, so the subject prints as
// readable text. An embedded message is kept out of the attachment branch because decoding its
// payload yields None, which has no length; its single inner message is taken from the payload
// list. walk also goes into that inner message, so its parts are printed too.
constexpr const char* kEmlScript = R"PY(
import sys, email, email.policy, hashlib
message = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print('subject=' + str(message['subject']))
print('from=' + str(message['from']))
print('to=' + str(message['to']))
print('cc=' + str(message['cc']))
for part in message.walk():
    name = part.get_filename()
    if name and part.get_content_type() != 'message/rfc822':
        payload = part.get_payload(decode=True)
        print('attachment=%s|%d|%s' % (name, len(payload), hashlib.sha256(payload).hexdigest()))
    if part.get_content_type() == 'message/rfc822':
        inner = part.get_payload()[0]
        print('embedded=' + str(inner['subject']))
    if part.get_content_type() == 'text/plain' and not name and part.get_content_maintype() == 'text':
        print('text=' + part.get_content().strip())
)PY";

TEST_F(OutsideReadersTest, MsgconvertTurnsItIntoMail) {
  VN_REQUIRE_OUTSIDE_READER(access("/usr/bin/msgconvert", X_OK) == 0,
                            "msgconvert (libemail-outlook-message-perl) is missing");
  WriteSample(folder_(u"sample.msg"));
  RunChecked("/usr/bin/msgconvert --outfile " + folder_.hostPath("sample.eml") + " " + folder_.hostPath("sample.msg"));
  const std::string script = folder_.hostPath("eml.py");
  std::ofstream(script) << kEmlScript;
  const std::string output = RunChecked("/usr/bin/python3 " + script + " " + folder_.hostPath("sample.eml"));
  ExpectLine(output, std::string("subject=") + kSubjectUtf8);
  ExpectLine(output, "from=Alice Sender <alice@example.com>");
  // Searched as a substring, unlike the sender's line, so the header may hold more after the
  // address.
  EXPECT_NE(output.find("to=Bob To <bob@example.com>"), std::string::npos) << output;
  EXPECT_NE(output.find("cc=Carol Cc <carol@example.com>"), std::string::npos) << output;
  EXPECT_NE(output.find("attachment=report.pdf|5000|"), std::string::npos) << output;
  EXPECT_NE(output.find("attachment=notes.txt|12|"), std::string::npos) << output;
  ExpectLine(output, "embedded=Inner message");
}

// Writes a message to the path in the second argument. The names, texts and the 3000-byte formula
// appear again as expectations in the test below and must be changed together.
constexpr const char* kOxmsgScript = R"JS(
const { Email, Attachment } = require(process.argv[2] + '/@tutao/oxmsg');
const data = new Uint8Array(3000);
for (let i = 0; i < data.length; i++) data[i] = (i * 13) & 255;
const mail = new Email(false, false)
  .sender('alice@example.com', 'Alice Sender')
  .to('bob@example.com', 'Bob To')
  .cc('carol@example.com', 'Carol Cc')
  .bcc('dave@example.com', 'Dave Bcc')
  .subject('Grüße von oxmsg')
  .bodyText('Body from another writer')
  .bodyHtml('<p>html</p>');
mail.attach(new Attachment(data, 'data.bin'));
require('fs').writeFileSync(process.argv[3], Buffer.from(mail.msg()));
)JS";

TEST_F(OutsideReadersTest, ReadsAMessageWrittenByOxmsg) {
  VN_REQUIRE_OUTSIDE_READER(HaveNodePackage("@tutao/oxmsg"), "npm @tutao/oxmsg is not installed");
  const std::string script = folder_.hostPath("write.cjs");
  std::ofstream(script) << kOxmsgScript;
  RunChecked("/usr/bin/node " + script + " " + vntest::NodeModules() + " " + folder_.hostPath("oxmsg.msg"));

  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(OpenFile(folder_(u"oxmsg.msg"), storage, message), S_OK);
  EXPECT_EQ(Text(message.get(), PR_SUBJECT_W), u"Gr\u00FC\u00DFe von oxmsg");
  EXPECT_EQ(Text(message.get(), PR_BODY_W), u"Body from another writer");
  EXPECT_EQ(Text(message.get(), PR_SENDER_EMAIL_ADDRESS_W), u"alice@example.com");
  EXPECT_EQ(Text(message.get(), PR_SENDER_NAME_W), u"Alice Sender");

  Ptr<IMAPITable> table;
  ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  LPSRowSet rows = nullptr;
  // The null arguments ask for the table's own columns, no restriction and no sort order, and 0
  // sets no row limit.
  ASSERT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
  // Has to be an ASSERT: the loop below indexes three rows.
  ASSERT_EQ(rows->cRows, 3u);
  const char16_t* expected[3][2] = {{u"Bob To", u"bob@example.com"}, {u"Carol Cc", u"carol@example.com"},
                                    {u"Dave Bcc", u"dave@example.com"}};
  for (ULONG r = 0; r < 3; ++r) {
    const SRow& row = rows->aRow[r];
    // The lookup compares the whole tag, type included. It finds the Unicode name because the
    // table was opened with MAPI_UNICODE.
    const SPropValue* name = PpropFindProp(row.lpProps, row.cValues, PR_DISPLAY_NAME_W);
    const SPropValue* type = PpropFindProp(row.lpProps, row.cValues, PR_RECIPIENT_TYPE);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(std::u16string(name->Value.lpszW), expected[r][0]);
    // MAPI_TO, MAPI_CC and MAPI_BCC are 1, 2 and 3, so row 0 must be of type 1, row 1 of type 2
    // and row 2 of type 3. This also fixes the row order to the one the script wrote.
    EXPECT_EQ(type->Value.l, static_cast<LONG>(r + 1));
  }
  // Frees each row's properties as well as the set; freeing the set alone would leave them
  // allocated.
  FreeProws(rows);

  Ptr<IAttach> attach;
  ASSERT_EQ(message->OpenAttach(0, nullptr, 0, &attach), S_OK);
  EXPECT_EQ(Text(attach.get(), PR_ATTACH_LONG_FILENAME_W), u"data.bin");
  std::string data(3000, '\0');
  // The script's formula again: byte 20 is 260 & 0xFF = 4.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13) & 0xFF);
  EXPECT_EQ(vntest::Bytes(attach.get(), PR_ATTACH_DATA_BIN), data);

  // The file's own named properties resolve through its mapping.
  LPSPropTagArray none = nullptr;
  // Passing a null tag array asks for the names of all named properties. The call then supplies
  // the array itself, which is why none is freed after it.
  ULONG count = 0;
  MapiBuffer<LPMAPINAMEID> names;
  ASSERT_EQ(message->GetNamesFromIDs(&none, nullptr, 0, &count, names.out()), S_OK);
  MAPIFreeBuffer(none);
  for (ULONG i = 0; i < count; ++i) EXPECT_NE(names.p[i], nullptr);
}

// Accepts several files and prints one line for each in argument order. JSON keeps an empty string
// ("") apart from a missing one (null), a difference that plain printing could hide.
constexpr const char* kSubjectAndBodyScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
for (const file of process.argv.slice(3)) {
  const data = new MsgReader(fs.readFileSync(file)).getFileData();
  console.log(JSON.stringify([data.subject, data.body]));
}
)JS";

// Empty strings and the 8-bit strings of a legacy Japanese message, through save, a copy the
// way programs copy (read as Unicode, written to a new message) and the outside readers.
TEST_F(OutsideReadersTest, EmptyStringsAndLegacyJapaneseTextReachTheReaders) {
  {
    // Each block ends by releasing its message and storage, so the exclusively opened file is free
    // for the next block or program.
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(folder_(u"empty.msg"), storage, message), S_OK);
    ASSERT_EQ(Set(message.get(), {Wide(PR_MESSAGE_CLASS_W, u"IPM.Note"), Wide(PR_SUBJECT_W, u""),
                                  Wide(PR_BODY_W, u"body")}),
              S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(folder_(u"legacy.msg"), storage, message), S_OK);
    // The 8-bit strings carry no encoding mark; the message has its code page property set beside
    // them. The six subject bytes must come back as the three characters checked on the copy
    // below.
    ASSERT_EQ(Set(message.get(), {vntest::Narrow(PR_MESSAGE_CLASS_A, "IPM.Note"),
                                  vntest::Narrow(PR_SUBJECT_A, "\x93\xFA\x96\x7B\x8C\xEA"),
                                  vntest::Narrow(PR_BODY_A, "\x96\x7B\x95\xB6"), Long(PR_INTERNET_CPID, 50220)}),
              S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  {
    Ptr<IStorage> sourceStorage, copyStorage;
    Ptr<IMessage> source, copy;
    ASSERT_EQ(OpenFile(folder_(u"legacy.msg"), sourceStorage, source), S_OK);
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    // Without a tag list the call returns every property it can, and MAPI_UNICODE has the 8-bit
    // strings delivered as Unicode ones.
    ASSERT_EQ(source->GetProps(nullptr, MAPI_UNICODE, &count, values.out()), S_OK);
    ASSERT_EQ(CreateFile(folder_(u"copy.msg"), copyStorage, copy), S_OK);
    // The vector copies the SPropValue structs, not the strings they point to. Those stay in the
    // buffer of values, which must live until Set returns. One refused property is enough to fail
    // this line.
    ASSERT_EQ(Set(copy.get(), std::vector<SPropValue>(values.p, values.p + count)), S_OK);
    ASSERT_EQ(copy->SaveChanges(0), S_OK);
    EXPECT_EQ(Text(copy.get(), PR_SUBJECT_W), u"\u65E5\u672C\u8A9E");
  }

  // An absent reader skips its own block here and not the whole test, since the copy above is
  // checked without outside programs.
  if (vntest::OutsideReaderPresent(HaveNodePackage("@kenjiuno/msgreader"), "npm @kenjiuno/msgreader")) {
    const std::string script = folder_.hostPath("read.cjs");
    std::ofstream(script) << kSubjectAndBodyScript;
    const std::string output = RunChecked("/usr/bin/node " + script + " " + vntest::NodeModules() + " " +
                                          folder_.hostPath("empty.msg") + " " + folder_.hostPath("copy.msg"));
    // Compares the complete output, so the order follows the arguments: the empty subject first,
    // then the Japanese copy.
    EXPECT_EQ(output, "[\"\",\"body\"]\n[\"日本語\",\"本文\"]\n");
  }
  if (vntest::OutsideReaderPresent(access("/usr/bin/msgconvert", X_OK) == 0, "msgconvert")) {
    RunChecked("/usr/bin/msgconvert --outfile " + folder_.hostPath("copy.eml") + " " + folder_.hostPath("copy.msg"));
    const std::string script = folder_.hostPath("eml.py");
    std::ofstream(script) << kEmlScript;
    const std::string output = RunChecked("/usr/bin/python3 " + script + " " + folder_.hostPath("copy.eml"));
    ExpectLine(output, "subject=日本語");
  }
}

}  // namespace
