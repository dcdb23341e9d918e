// Server items whose bodies come from their descriptions (an event and a board's post), found
// in their folders' contents tables, opened through the MAPI runtime and shown by the
// simulated Outlook's item window, which streams the bodies: the item's Body, HTMLBody and
// RTFBody agree with what GetProps answers and with what outside readers take from the
// compressed RTF; saved by Item.SaveAs as .msg, the file's RTF gives @kenjiuno/msgreader
// (with @kenjiuno/decompressrtf and rtf-stream-parser) the same HTML, and msgconvert the same
// text. A post and a weblog entry saved so are also read by python3-olefile from the file's
// streams.
#include "mail_members_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "object_model/item_window.h"
#include "object_model/msg_save_as.h"
#include "platform/testing/clock.h"
#include "rtf_html_reader.h"
#include "tests/common/command_line.h"
#include "tests/common/outside_readers.h"

namespace itembodies {

using namespace mailmembers;

// The file's compressed RTF written to argv[4] as it stands, its text body to argv[5].
constexpr const char* kMsgReaderScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const data = new MsgReader(fs.readFileSync(process.argv[3])).getFileData();
if (data.error) { console.log('error=' + data.error); process.exit(1); }
fs.writeFileSync(process.argv[4], Buffer.from(data.compressedRtf || []));
fs.writeFileSync(process.argv[5], data.body || '', 'utf8');
)JS";

// The text/plain body of the mail msgconvert made, decoded by its charset, as UTF-8.
constexpr const char* kPlainBodyScript =
    "import sys, email\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
    "for part in m.walk():\n"
    "    if part.get_content_type() == 'text/plain':\n"
    "        sys.stdout.buffer.write(part.get_payload(decode=True).decode(part.get_content_charset() or 'utf-8')"
    ".encode('utf-8'))\n"
    "        break\n";

const std::vector<std::u16string> kProjects = {u"Projects (Vantorial Workspace)"};

std::vector<std::u16string> Below(const std::u16string& name) {
  std::vector<std::u16string> path = kProjects;
  path.push_back(name);
  return path;
}

// The text without carriage returns and without the line ends it closes with.
std::string Lines(std::string text) {
  std::string lines;
  for (char c : text)
    if (c != '\r') lines.push_back(c);
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  return lines;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "subject=", "class=" and "body=" lines from the file's own streams.
constexpr const char* kOlefileScript = R"PY(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
def text(id):
    for kind, codec in (('001F', 'utf-16-le'), ('001E', 'cp1252')):
        name = '__substg1.0_' + id + kind
        if ole.exists(name): return ole.openstream(name).read().decode(codec).rstrip('\0')
    return '<none>'
sys.stdout.buffer.write(('subject=%s\nclass=%s\nbody=%s\n' % (text('0037'), text('001A'), text('1000'))).encode())
)PY";

constexpr const char* kMsgReaderFieldsScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const data = new MsgReader(fs.readFileSync(process.argv[3])).getFileData();
if (data.error) { console.log('error=' + data.error); process.exit(1); }
process.stdout.write('subject=' + data.subject + '\nclass=' + data.messageClass + '\nbody=' + (data.body || '<none>') + '\n');
)JS";

// The subject and text/plain body of the mail msgconvert made. msgconvert writes a non-ASCII
// subject as raw 8-bit text (Latin-1 where it fits), which the parser leaves undecoded: the
// header line is decoded here.
constexpr const char* kMailScript = R"PY(
import sys, re, email, email.header, email.policy
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
line = re.search(rb'^Subject: ([^\r\n]*)', raw, re.M).group(1)
try: line = line.decode('utf-8')
except UnicodeDecodeError: line = line.decode('latin-1')
subject = str(email.header.make_header(email.header.decode_header(line)))
plain = next((p for p in m.walk() if p.get_content_type() == 'text/plain'), None)
sys.stdout.buffer.write(('subject=%s\nbody=%s\n' % (subject, plain.get_content() if plain else '<none>')).encode())
)PY";

// The reader's "name=value" lines without carriage returns and without the line ends closing
// each value.
std::string Fields(const std::string& text) {
  std::string lines;
  for (char c : text)
    if (c != '\r') lines.push_back(c);
  std::string tidy;
  for (size_t at = 0; at < lines.size(); ++at) {
    if (lines[at] == '\n' && (at + 1 == lines.size() || lines.compare(at + 1, 6, "class=") == 0 ||
                              lines.compare(at + 1, 5, "body=") == 0)) {
      while (!tidy.empty() && tidy.back() == '\n') tidy.pop_back();
    }
    tidy.push_back(lines[at]);
  }
  while (!tidy.empty() && tidy.back() == '\n') tidy.pop_back();
  return tidy;
}

std::string TextOf(IMessage* message, ULONG tag) {
  LPSPropValue value = nullptr;
  std::string text = "<none>";
  if (HrGetOneProp(message, tag, &value) == S_OK) text = Utf8(value->Value.lpszW);
  MAPIFreeBuffer(value);
  return text;
}

class ItemBodiesOutlookTest : public MailMembersTest {
 protected:
  void SetUp() override {
    // A board's posts live an hour: the clock stands half an hour after the post was written.
    SYSTEMTIME now{};
    now.wYear = 2024;
    now.wMonth = 3;
    now.wDay = 4;
    now.wHour = 11;
    now.wMinute = 30;
    vnp::testing::SetSystemClock(now);
    MailMembersTest::SetUp();
  }
  void TearDown() override {
    MailMembersTest::TearDown();
    vnp::testing::UseHostClock();
  }
  // A workspace's calendars, boards and weblogs are among its folders.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }

  std::string Run(const std::string& command, const char* errors) {
    const vntest::CommandOutcome outcome = vntest::RunCommand(command, scratch_.hostPath(errors));
    EXPECT_EQ(outcome.status, 0) << command << "\n" << outcome.out << outcome.err;
    return outcome.out;
  }

  bool HaveReaders() {
    return e2etest::RtfReadersInstalled() && access("/usr/bin/msgconvert", X_OK) == 0 &&
           access((vntest::NodeModules() + "/@kenjiuno/msgreader/package.json").c_str(), R_OK) == 0;
  }

  vntest::ScratchFolder scratch_{"vnitembodies"};
};

TEST_F(ItemBodiesOutlookTest, TheThreeBodiesAgreeInTheItemWindowAndInTheSavedFile) {
  const struct {
    std::u16string folder;
    const char16_t* subject;
    std::string body;       // Body, up to its closing line ends
    std::string html[2];    // what HTMLBody holds, in this order
  } cases[] = {
      {u"Team calendar (Vantorial Calendar)", u"Budget review",
       "Q1 figures against the 2024 budget; bring the cleaning contract numbers.",
       {"<body>", "Q1 figures against the 2024 budget; bring the cleaning contract numbers.</body>"}},
      {u"Discussions (Vantorial BulletinBoard)", u"Parking during the renovation",
       "Where do we park while the courtyard is closed?",
       {"<body>", "Where do we park while the courtyard is closed?</body>"}},
  };
  const bool readers = vntest::OutsideReaderPresent(HaveReaders(), "node with the npm readers, or msgconvert");
  const std::string script = scratch_.hostPath("read.cjs");
  std::ofstream(script) << kMsgReaderScript;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.subject));
    Ref<IMessage> message;
    OpenRow(Below(c.folder), c.subject, message);
    vnoutlook::sim::DisplayedItem shown;
    vnoutlook::ReadShownMessage(message.p, &shown);
    // What the window streamed is what GetProps answers.
    LPSPropValue rtf = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, PR_RTF_COMPRESSED, &rtf), S_OK);
    EXPECT_EQ(shown.compressedRtf, std::string(reinterpret_cast<const char*>(rtf->Value.bin.lpb), rtf->Value.bin.cb));
    MAPIFreeBuffer(rtf);

    // The item window's three bodies: the text, the HTML the RTF encapsulates, the RTF.
    EXPECT_EQ(Lines(Utf8(shown.itemBody.c_str())), c.body);
    EXPECT_EQ(shown.itemBody, shown.body) << "Body is the text body itself";
    EXPECT_TRUE(shown.html.empty()) << "no HTML body: HTMLBody comes from the RTF";
    EXPECT_EQ(shown.rtfBody.rfind("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 ", 0), 0u) << shown.rtfBody.substr(0, 80);
    const std::string html = Utf8(shown.htmlBody.c_str());
    const size_t first = html.find(c.html[0]);
    EXPECT_NE(first, std::string::npos) << html;
    if (first != std::string::npos) {
      EXPECT_NE(html.find(c.html[1], first), std::string::npos) << html;
    }

    if (!readers) continue;
    // The HTML outside readers take from the RTF the item window read.
    std::string outsideHtml;
    if (!e2etest::HtmlOfCompressedRtf(shown.compressedRtf, scratch_, &outsideHtml)) {
      ADD_FAILURE() << outsideHtml;
      continue;
    }
    EXPECT_EQ(Lines(outsideHtml), Lines(html));

    // Saved as .msg: msgreader's RTF gives that HTML, msgconvert's mail that text.
    const std::string msg = scratch_.hostPath("item.msg");
    std::remove(msg.c_str());
    ASSERT_EQ(vnoutlook::SaveAsMsgFile(message.p, scratch_(u"item.msg")), S_OK);
    const std::string savedRtf = scratch_.hostPath("saved.rtf.bin");
    const std::string savedText = scratch_.hostPath("saved.txt");
    Run("/usr/bin/node " + vntest::ShellQuoted(script) + " " + vntest::ShellQuoted(vntest::NodeModules()) + " " +
            vntest::ShellQuoted(msg) + " " + vntest::ShellQuoted(savedRtf) + " " + vntest::ShellQuoted(savedText),
        "node-stderr.txt");
    EXPECT_EQ(Lines(FileBytes(savedText)), c.body);
    std::string savedHtml;
    ASSERT_TRUE(e2etest::HtmlOfCompressedRtf(FileBytes(savedRtf), scratch_, &savedHtml)) << savedHtml;
    EXPECT_EQ(Lines(savedHtml), Lines(html));

    const std::string eml = scratch_.hostPath("item.eml");
    Run("/usr/bin/msgconvert --outfile " + vntest::ShellQuoted(eml) + " " + vntest::ShellQuoted(msg),
        "msgconvert-stderr.txt");
    EXPECT_EQ(Lines(Run("/usr/bin/python3 -c " + vntest::ShellQuoted(kPlainBodyScript) + " " + vntest::ShellQuoted(eml),
                        "python-stderr.txt")),
              c.body);
  }
}

// A weblog's entries are of a custom server class: the weblog lists every one of them, and
// each opens with its summary above its text.
TEST_F(ItemBodiesOutlookTest, AWeblogListsItsEntriesAndEachOpensWithItsSummaryAboveItsText) {
  const struct {
    const char16_t* subject;
    std::string body;  // Body, up to its closing line ends
    std::string html;  // in HTMLBody
  } entries[] = {
      {u"Why we moved to layered storage",
       "A short history of our storage layer\n----------------------\nWe split storage from indexing so that each can "
       "scale.",
       "A short history of our storage layer<hr><p>We split storage from indexing so that each can scale.</p>"},
      {u"Search in two seconds",
       "How the index answers fast\n----------------------\nMost queries hit the in-memory term index.",
       "How the index answers fast<hr><p>Most queries hit the in-memory term index.</p>"},
      {u"Lessons from Bräunerhof",
       "What the renovation taught us\n----------------------\nPlan for noise & dust; keep the server room cool.",
       "What the renovation taught us<hr><p>Plan for noise &amp; dust; keep the server room cool.</p>"},
  };
  const bool readers = vntest::OutsideReaderPresent(HaveReaders(), "node with the npm readers");
  const std::string script = scratch_.hostPath("read.cjs");
  std::ofstream(script) << kMsgReaderScript;
  IMAPIFolder* weblog = Folder(Below(u"Engineering weblog (Vantorial Weblog)"));
  ASSERT_NE(weblog, nullptr);
  Ref<IMAPITable> table;
  ASSERT_EQ(weblog->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
  SizedSPropTagArray(3, columns) = {3, {PR_SUBJECT_W, PR_MESSAGE_CLASS_A, PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  std::map<std::u16string, Bytes> listed;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    EXPECT_EQ(values[0].ulPropTag, PR_SUBJECT_W);
    EXPECT_EQ(values[1].ulPropTag, PR_MESSAGE_CLASS_A);
    EXPECT_EQ(values[2].ulPropTag, PR_ENTRYID);
    if (values[0].ulPropTag != PR_SUBJECT_W || values[1].ulPropTag != PR_MESSAGE_CLASS_A ||
        values[2].ulPropTag != PR_ENTRYID)
      continue;
    EXPECT_STREQ(values[1].Value.lpszA, "IPM.Post.VNWeblogEntry");
    listed[values[0].Value.lpszW].assign(values[2].Value.bin.lpb, values[2].Value.bin.lpb + values[2].Value.bin.cb);
  }
  EXPECT_EQ(rows->cRows, std::size(entries));
  FreeProws(rows);

  for (const auto& entry : entries) {
    SCOPED_TRACE(Utf8(entry.subject));
    const auto row = listed.find(entry.subject);
    ASSERT_NE(row, listed.end()) << "the entry is listed";
    Ref<IMessage> message;
    OpenEntry(row->second, MAPI_BEST_ACCESS, message);
    ASSERT_NE(message.p, nullptr);
    vnoutlook::sim::DisplayedItem shown;
    vnoutlook::ReadShownMessage(message.p, &shown);
    EXPECT_EQ(Lines(Utf8(shown.itemBody.c_str())), entry.body);
    const std::string html = Utf8(shown.htmlBody.c_str());
    EXPECT_NE(html.find(entry.html), std::string::npos) << html;

    if (!readers) continue;
    // Saved as .msg, the entry keeps the summary above its text: msgreader's text body and
    // the HTML of its RTF are what the window showed.
    const std::string msg = scratch_.hostPath("entry.msg");
    std::remove(msg.c_str());
    ASSERT_EQ(vnoutlook::SaveAsMsgFile(message.p, scratch_(u"entry.msg")), S_OK);
    const std::string savedRtf = scratch_.hostPath("entry.rtf.bin");
    const std::string savedText = scratch_.hostPath("entry.txt");
    Run("/usr/bin/node " + vntest::ShellQuoted(script) + " " + vntest::ShellQuoted(vntest::NodeModules()) + " " +
            vntest::ShellQuoted(msg) + " " + vntest::ShellQuoted(savedRtf) + " " + vntest::ShellQuoted(savedText),
        "node-stderr.txt");
    EXPECT_EQ(Lines(FileBytes(savedText)), entry.body);
    std::string savedHtml;
    ASSERT_TRUE(e2etest::HtmlOfCompressedRtf(FileBytes(savedRtf), scratch_, &savedHtml)) << savedHtml;
    EXPECT_EQ(Lines(savedHtml), Lines(html));
  }
}

// A board's post, a weblog entry, a link and a wiki page, saved as .msg: the three outside
// readers of the file read the subject, message class and text body the provider answers.
TEST_F(ItemBodiesOutlookTest, TheOutsideReadersOfASavedServerItemReadWhatTheProviderAnswers) {
  const struct {
    std::vector<std::u16string> folder;
    const char16_t* subject;
    const char* shown;  // a text the body shows; null: the item has no text body
  } items[] = {
      {{u"Projects (Vantorial Workspace)", u"Discussions (Vantorial BulletinBoard)"}, u"Parking during the renovation",
       "Where do we park while the courtyard is closed?"},
      {{u"Projects (Vantorial Workspace)", u"Engineering weblog (Vantorial Weblog)"}, u"Lessons from Bräunerhof",
       "Plan for noise & dust; keep the server room cool."},
      {{u"Projects (Vantorial Workspace)", u"Project Bräunerhof"}, u"Vendor portal", "Where suppliers upload their offers"},
      // A wiki's page is a document: it has no text body of its own.
      {{u"Handbook wiki (Vantorial Wiki)"}, u"Onboarding", nullptr},
  };
  VN_REQUIRE_OUTSIDE_READER(HaveReaders() && vntest::RunCommand("/usr/bin/python3 -c 'import olefile'",
                                                                 scratch_.hostPath("olefile.txt")).status == 0,
                            "python3-olefile, msgconvert or npm @kenjiuno/msgreader is missing");
  const std::string olefile = scratch_.hostPath("read_streams.py");
  const std::string msgreader = scratch_.hostPath("msgreader.cjs");
  const std::string mail = scratch_.hostPath("mail.py");
  std::ofstream(olefile) << kOlefileScript;
  std::ofstream(msgreader) << kMsgReaderFieldsScript;
  std::ofstream(mail) << kMailScript;
  for (const auto& item : items) {
    SCOPED_TRACE(Utf8(item.subject));
    Ref<IMessage> message;
    OpenRow(item.folder, item.subject, message);
    ASSERT_NE(message.p, nullptr);
    const std::string subject = TextOf(message.p, PR_SUBJECT_W);
    const std::string messageClass = TextOf(message.p, PR_MESSAGE_CLASS_W);
    const std::string body = TextOf(message.p, PR_BODY_W);
    EXPECT_EQ(subject, Utf8(item.subject));
    if (item.shown) EXPECT_NE(body.find(item.shown), std::string::npos) << body;
    else EXPECT_EQ(body, "<none>");

    const std::string msg = scratch_.hostPath("item.msg");
    std::remove(msg.c_str());
    ASSERT_EQ(vnoutlook::SaveAsMsgFile(message.p, scratch_(u"item.msg")), S_OK);
    const std::string expected = "subject=" + subject + "\nclass=" + messageClass + "\nbody=" + body;
    EXPECT_EQ(Fields(Run("/usr/bin/python3 " + vntest::ShellQuoted(olefile) + " " + vntest::ShellQuoted(msg),
                        "olefile-stderr.txt")),
              Fields(expected));
    EXPECT_EQ(Fields(Run("/usr/bin/node " + vntest::ShellQuoted(msgreader) + " " +
                            vntest::ShellQuoted(vntest::NodeModules()) + " " + vntest::ShellQuoted(msg),
                        "node-stderr.txt")),
              Fields(expected));
    const std::string eml = scratch_.hostPath("item.eml");
    std::remove(eml.c_str());
    Run("/usr/bin/msgconvert --outfile " + vntest::ShellQuoted(eml) + " " + vntest::ShellQuoted(msg),
        "msgconvert-stderr.txt");
    EXPECT_EQ(Fields(Run("/usr/bin/python3 " + vntest::ShellQuoted(mail) + " " + vntest::ShellQuoted(eml),
                        "python-stderr.txt")),
              // msgconvert writes an empty text part for a message without a text body.
              Fields("subject=" + subject + "\nbody=" + (item.shown ? body : "")));
  }
}

}  // namespace itembodies
