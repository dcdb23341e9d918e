// An opaque S/MIME mail kept on the server as an Internet mail document: the signed whole is
// one "application/pkcs7-mime" section, which the message keeps, byte for byte, as its one
// attachment "smime.p7m". Saved by Item.SaveAs as a .msg file, @kenjiuno/msgreader reads what
// the item window showed, and the mail msgconvert makes of the file carries what Python's
// email package reads in the original.
#include "mail_members_fixture.h"

#include <unistd.h>

#include "object_model/item_window.h"
#include "object_model/msg_save_as.h"
#include "shown_mail_lines.h"

namespace {

using namespace mailmembers;

constexpr const char16_t* kSubject = u"Signed: roof contract Bräunerhof";
constexpr const char* kSampleFile = "mail/roof-contract-signed.eml";

// A mail file's subject, addresses and attachments as Python's email package reads them, one
// line each. msgconvert writes header texts beyond ASCII as raw Latin-1 bytes: headers are read
// as Latin-1, then their encoded words decoded. The attachment keeps the MIME tag the message
// gives "smime.p7m", "multipart/signed", under which msgconvert writes the raw signed bytes;
// Python, finding no sections in them, keeps the line end before the closing boundary as data.
constexpr const char* kHeaderScript = R"PY(
import sys, re, email, email.policy, email.header, email.utils
data = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(data, policy=email.policy.compat32)
head = re.sub(rb'\r?\n[ \t]+', b' ', data.split(b'\r\n\r\n', 1)[0])
def header(name):
    found = re.findall(rb'^' + name + rb':[ \t]*([^\r\n]*)', head, re.M | re.I)
    return [str(email.header.make_header(email.header.decode_header(v.decode('latin-1')))) for v in found]
print('subject=' + ''.join(header(b'subject')))
for h in ('from', 'to', 'cc'):
    for name, address in email.utils.getaddresses(header(h.encode())):
        print(h + '=' + name + '|' + address.lower())
for part in m.walk():
    if part.get_filename():
        data = part.get_payload(decode=True)
        if part.get_content_maintype() == 'multipart' and data.endswith(b'\r\n'): data = data[:-2]
        print('attachment=' + part.get_filename() + '|' + data.hex())
)PY";

class StoredSmimeMailTest : public MailMembersTest {
 protected:
  // The workspace "Finance", which holds "Contracts", is listed under the subtree.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
};

TEST_F(StoredSmimeMailTest, TheSignedWholeIsTheAttachmentAndOutsideReadersReadTheSavedFile) {
  Ref<IMessage> mail;
  OpenRow({u"Finance (Vantorial Workspace)", u"Contracts"}, kSubject, mail);
  ASSERT_NE(mail.p, nullptr);
  vnoutlook::sim::DisplayedItem shown;
  vnoutlook::ReadShownMessage(mail.p, &shown);
  const std::string signedWhole = SampleFile(kSampleFile);
  ASSERT_FALSE(signedWhole.empty());
  ASSERT_EQ(shown.attachments.size(), 1u);
  EXPECT_EQ(shownmail::Utf8(shown.attachments[0].name), "smime.p7m");
  EXPECT_EQ(shown.attachments[0].method, long{ATTACH_BY_VALUE});
  EXPECT_EQ(static_cast<size_t>(shown.attachments[0].size), shown.attachments[0].bytes.size());
  // The section's DER bytes: a PKCS #7 signed-data object (an ASN.1 sequence).
  ASSERT_GT(shown.attachments[0].bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(shown.attachments[0].bytes[0]), 0x30);
  EXPECT_TRUE(shown.body.empty() && shown.html.empty()) << "an opaque mail has no body section";
  LPSPropValue flags = nullptr;
  ASSERT_EQ(HrGetOneProp(mail.p, PR_MESSAGE_FLAGS, &flags), S_OK);
  EXPECT_NE(static_cast<ULONG>(flags->Value.l) & MSGFLAG_HASATTACH, 0u);
  MAPIFreeBuffer(flags);

  const std::string msg = scratch_.hostPath("signed.msg");
  ASSERT_EQ(vnoutlook::SaveAsMsgFile(mail.p, scratch_(u"signed.msg")), S_OK);
  if (vntest::OutsideReaderPresent(shownmail::HaveMsgReader(), "npm @kenjiuno/msgreader")) {
    SCOPED_TRACE("msgreader");
    shownmail::ExpectSameLines(shownmail::MsgFileLines(shown),
                               shownmail::OutsideRead("/usr/bin/node", shownmail::kMsgFileScript, msg, scratch_.host()));
  }
  if (vntest::OutsideReaderPresent(access("/usr/bin/msgconvert", X_OK) == 0, "msgconvert")) {
    SCOPED_TRACE("msgconvert");
    const std::string converted = scratch_.hostPath("signed-converted.eml");
    const vntest::CommandOutcome run = vntest::RunCommand(
        "/usr/bin/msgconvert --outfile " + vntest::ShellQuoted(converted) + " " + vntest::ShellQuoted(msg),
        scratch_.hostPath("msgconvert-stderr.txt"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string original = std::string(std::getenv("VN_SOURCE_DIR")) + "/samples/server/files/" + kSampleFile;
    shownmail::ExpectSameLines(
        shownmail::OutsideRead("/usr/bin/python3", kHeaderScript, converted, scratch_.host()),
        shownmail::OutsideRead("/usr/bin/python3", kHeaderScript, original, scratch_.host()));
  }
}

}  // namespace
