// A stored mail and a new note saved as .msg files through the platform's message-on-storage
// library, each filled by the message's own CopyTo, and read back by msgconvert
// (libemail-outlook-message-perl): the mail it makes carries the message's recipients and
// attachments, each with its name and content.
#include "mail_members_fixture.h"

#include <unistd.h>

#include "tests/common/command_line.h"
#include "outlook/object_model/msg_save_as.h"
#include "tests/common/outside_readers.h"

namespace {

using namespace mailmembers;

// The mail msgconvert makes, as Python's mail parser reads it: one line per header and per
// attachment (its file name and the hexadecimal SHA-256 of its content). msgconvert
// writes header texts beyond ASCII as raw Latin-1 bytes.
constexpr const char* kMailScript =
    "import sys, hashlib, email, email.policy\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "header = data.split(b'\\r\\n\\r\\n', 1)[0].replace(b'\\r\\n', b'\\n').split(b'\\n')\n"
    "for h in (b'subject', b'to', b'cc'):\n"
    "    found = [line.split(b':', 1)[1].strip() for line in header if line.lower().startswith(h + b':')]\n"
    "    print(h.decode() + '=' + b''.join(found).decode('latin-1'))\n"
    "m = email.message_from_bytes(data, policy=email.policy.default)\n"
    "for piece in m.iter_attachments():\n"
    "    print('attachment=' + str(piece.get_filename()) + ' ' +\n"
    "          hashlib.sha256(piece.get_payload(decode=True)).hexdigest())\n";

std::string Sha256(const std::string& bytes, const std::string& scratch) {
  const std::string file = scratch + "/content.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  const vntest::CommandOutcome sum = vntest::RunCommand("/usr/bin/sha256sum " + vntest::ShellQuoted(file),
                                                        scratch + "/sum-stderr.txt");
  return sum.out.substr(0, sum.out.find(' '));
}

class MsgFileTest : public ComposingTest {
 protected:
  void SetUp() override {
    VN_REQUIRE_OUTSIDE_READER(access("/usr/bin/msgconvert", X_OK) == 0,
                              "msgconvert (libemail-outlook-message-perl) is missing");
    ComposingTest::SetUp();
  }

  // The message saved as a .msg file, converted by msgconvert and read by the script.
  std::string SavedAndConverted(IMessage* message, vnoutlook::MsgSaveResult* exported) {
    const std::string msg = scratch_.hostPath("saved.msg");
    const std::string eml = scratch_.hostPath("saved.eml");
    EXPECT_EQ(vnoutlook::SaveAsMsgFile(message, scratch_(u"saved.msg"), exported), S_OK);
    const vntest::CommandOutcome converted = vntest::RunCommand(
        "/usr/bin/msgconvert --outfile " + vntest::ShellQuoted(eml) + " " + vntest::ShellQuoted(msg),
        scratch_.hostPath("msgconvert-stderr.txt"));
    EXPECT_EQ(converted.status, 0) << converted.out << converted.err;
    const vntest::CommandOutcome read = vntest::RunCommand(
        "/usr/bin/python3 -c " + vntest::ShellQuoted(kMailScript) + " " + vntest::ShellQuoted(eml),
        scratch_.hostPath("python-stderr.txt"));
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    return read.out;
  }
};

// A stored mail's file: its copy falls back to one made piece by piece while a mail's own
// CopyTo fails (some computed properties answer E_FAIL), which is not what is tested here.
TEST_F(MsgFileTest, AStoredMailsFileCarriesItsRecipientsAndAttachments) {
  Ref<IMessage> mail;
  OpenRow({u"Mail archive"}, u"Aurora: requirements ready for review", mail);
  vnoutlook::MsgSaveResult exported;
  const std::string read = SavedAndConverted(mail.p, &exported);
  EXPECT_EQ(exported.recipients, 2u);
  EXPECT_EQ(exported.attachments, 1u);
  const std::string content = SampleFile("aurora/Aurora requirements.docx");
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(read,
            "subject=Aurora: requirements ready for review\n"
            "to=Jonas Berg <jonas.berg@halvik.example>\n"
            "cc=Marta Nuñez-Østergaard <marta.nunez@halvik.example>\n"
            "attachment=Aurora requirements.docx " +
                Sha256(content, scratch_.host()) + "\n");
}

// A note composed in a server collection copies itself whole into its file.
TEST_F(MsgFileTest, ANewNotesFileCarriesItsRecipientsAndAttachment) {
  IMAPIFolder* policies = Folder({u"Policies"});
  ASSERT_NE(policies, nullptr);
  Ref<IMessage> note;
  Compose(policies, note);
  ASSERT_NE(note.p, nullptr);
  vnoutlook::MsgSaveResult exported;
  const std::string read = SavedAndConverted(note.p, &exported);
  EXPECT_TRUE(exported.copiedWhole) << "the message copies itself";
  EXPECT_EQ(exported.recipients, 2u);
  EXPECT_EQ(exported.attachments, 1u);
  EXPECT_EQ(read,
            "subject=Keys for the new office\n"
            "to=Jonas Berg <jonas.berg@halvik.example>\n"
            "cc=Marta Nuñez-Østergaard <marta.nunez@halvik.example>\n"
            "attachment=keys.txt " +
                Sha256(kKeysText, scratch_.host()) + "\n");
}

}  // namespace
