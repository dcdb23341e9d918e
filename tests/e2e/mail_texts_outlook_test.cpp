// Mail whose recipients the server keeps as text ("Address lists": tagged member text, and
// "to" and "cc" lists of 300 addresses), opened through the MAPI runtime, read by the
// simulated Outlook's item window and saved by its Item.SaveAs as .msg files; msgconvert
// (libemail-outlook-message-perl) and the npm package @kenjiuno/msgreader read the same
// names, addresses, types and dates from the files.
#include "mail_members_fixture.h"

#include <unistd.h>

#include "object_model/item_window.h"
#include "object_model/msg_save_as.h"
#include "tests/common/command_line.h"
#include "tests/common/outside_readers.h"
#include "tests/common/typed_value_text.h"

namespace {

using namespace mailmembers;

const std::vector<std::u16string> kAddressLists = {u"Projects (Vantorial Workspace)", u"Project Bräunerhof", u"Photos",
                                                   u"Address lists"};

// Recipients and the delivery time as @kenjiuno/msgreader reads them: one line each.
constexpr const char* kMsgReaderScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const data = new MsgReader(fs.readFileSync(process.argv[3])).getFileData();
if (data.error) { console.log('error=' + data.error); process.exit(1); }
console.log('delivered=' + new Date(data.messageDeliveryTime).toISOString());
for (const r of data.recipients) console.log('recipient=' + r.recipType + '|' + r.name + '|' + r.email);
)JS";

// The addresses of the To and Cc headers of the mail msgconvert makes, as Python's mail
// parser splits them: one line each.
constexpr const char* kHeaderScript =
    "import sys, re, email, email.policy\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.compat32)\n"
    "for h in ('to', 'cc'):\n"
    "    for value in m.get_all(h, []):\n"
    "        for address in re.findall(r'<([^<>]*)>', re.sub(r'\\s*\\n\\s*', ' ', str(value))):\n"
    "            print(h + '|' + address)\n";

class MailTextsOutlookTest : public MailMembersTest {
 protected:
  // The workspace "Projects" is listed under the subtree.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
  // What the item window reads of the mail, and the mail saved as `file`.
  vnoutlook::sim::DisplayedItem ShowAndSave(const std::u16string& subject, const std::string& file) {
    Ref<IMessage> mail;
    OpenRow(kAddressLists, subject, mail);
    vnoutlook::sim::DisplayedItem shown;
    if (mail.p == nullptr) return shown;
    vnoutlook::ReadShownMessage(mail.p, &shown);
    EXPECT_EQ(vnoutlook::SaveAsMsgFile(mail.p, scratch_(std::u16string(file.begin(), file.end()))), S_OK);
    return shown;
  }

  std::string MsgReader(const std::string& file) {
    const std::string script = scratch_.hostPath("read.cjs");
    std::ofstream(script) << kMsgReaderScript;
    const vntest::CommandOutcome read = vntest::RunCommand(
        "/usr/bin/node " + vntest::ShellQuoted(script) + " " + vntest::ShellQuoted(vntest::NodeModules()) + " " +
            vntest::ShellQuoted(scratch_.hostPath(file)),
        scratch_.hostPath("node-stderr.txt"));
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    return read.out;
  }

  std::string Msgconvert(const std::string& file) {
    const std::string eml = scratch_.hostPath(file + ".eml");
    const vntest::CommandOutcome converted = vntest::RunCommand(
        "/usr/bin/msgconvert --outfile " + vntest::ShellQuoted(eml) + " " + vntest::ShellQuoted(scratch_.hostPath(file)),
        scratch_.hostPath("msgconvert-stderr.txt"));
    EXPECT_EQ(converted.status, 0) << converted.out << converted.err;
    const vntest::CommandOutcome read = vntest::RunCommand(
        "/usr/bin/python3 -c " + vntest::ShellQuoted(kHeaderScript) + " " + vntest::ShellQuoted(eml),
        scratch_.hostPath("python-stderr.txt"));
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    return read.out;
  }

  bool HaveReaders() {
    return access("/usr/bin/msgconvert", X_OK) == 0 && !vntest::NodeModules().empty() &&
           access((vntest::NodeModules() + "/@kenjiuno/msgreader/package.json").c_str(), R_OK) == 0;
  }
};

// One recipient as the readers show it.
struct Expected {
  std::string type;  // "to" or "cc"
  std::string name;
  std::string address;
  std::u16string addressType;
};

// The 300 recipients the sample's "to" and "cc" lists give, in order: four forms in turn
// (a quoted name holding a comma, a non-ASCII name in the '[' form, a bare address named by
// its local part, a non-ASCII name in angle brackets), then an X.500 and a server address.
std::vector<Expected> ThreeHundredReaders() {
  std::vector<Expected> all;
  char number[8];
  for (int i = 0; i < 298; ++i) {
    std::snprintf(number, sizeof number, "%03d", i);
    const std::string n = number;
    switch (i % 4) {
      case 0: all.push_back({"to", "Reader, No " + n, "reader" + n + "@halvik.example", u"SMTP"}); break;
      case 1: all.push_back({"to", "Zoë Ångström " + n, "zoe" + n + "@halvik.example", u"SMTP"}); break;
      case 2: all.push_back({"to", "bare" + n, "bare" + n + "@halvik.example", u"SMTP"}); break;
      default: all.push_back({"to", "Jürgen Groß " + n, "jurgen" + n + "@halvik.example", u"SMTP"}); break;
    }
  }
  all.push_back({"cc", "Exchange User", "/o=Halvik/ou=Vienna/cn=Recipients/cn=euser", u"EX"});
  all.push_back({"cc", "Server Item", "https://dm.halvik.example/vncgi/vn.py/View/Document-102", u"VNCMSG"});
  return all;
}

// Recipients the server keeps as tagged member text: names holding '<', '>' and '&' come back
// as written, a name shaped like the member markup stays one name, and each reader of the
// saved file sees the same three.
TEST_F(MailTextsOutlookTest, RecipientsKeptAsMemberTextReachTheItemWindowAndTheSavedFile) {
  const std::vector<Expected> expected = {
      {"to", "Ann <Sales> & Co", "ann@halvik.example", u"SMTP"},
      {"cc", "x</member><member><0C150003>1</0C150003>", "bob@halvik.example", u"SMTP"},
      {"to", "Eve", "eve@halvik.example", u"SMTP"},
  };
  const vnoutlook::sim::DisplayedItem shown = ShowAndSave(u"Values kept as text", "values.msg");
  ASSERT_EQ(shown.recipients.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(shown.recipients[i].type, expected[i].type == "to" ? MAPI_TO : MAPI_CC);
    EXPECT_EQ(Utf8(shown.recipients[i].name.c_str()), expected[i].name);
    EXPECT_EQ(Utf8(shown.recipients[i].address.c_str()), expected[i].address);
    EXPECT_EQ(shown.recipients[i].addressType, expected[i].addressType);
  }
  VN_REQUIRE_OUTSIDE_READER(HaveReaders(), "msgconvert or npm @kenjiuno/msgreader is missing");
  std::string reader = "delivered=2024-03-10T09:15:00.000Z\n";
  for (const Expected& e : expected) reader += "recipient=" + e.type + "|" + e.name + "|" + e.address + "\n";
  EXPECT_EQ(MsgReader("values.msg"), reader);
  // msgconvert writes the names as they stand, markup and all: each address is looked for
  // under its header.
  const std::string headers = Msgconvert("values.msg");
  for (const Expected& e : expected)
    EXPECT_NE(headers.find(e.type + "|" + e.address + "\n"), std::string::npos) << e.address << "\n" << headers;
}

TEST_F(MailTextsOutlookTest, ThreeHundredRecipientsReachTheItemWindowAndBothReadersOfTheSavedFile) {
  const std::vector<Expected> expected = ThreeHundredReaders();
  const vnoutlook::sim::DisplayedItem shown = ShowAndSave(u"Three hundred readers", "readers.msg");
  ASSERT_EQ(shown.recipients.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const vnoutlook::sim::ShownRecipient& got = shown.recipients[i];
    SCOPED_TRACE(expected[i].address);
    EXPECT_EQ(got.type, expected[i].type == "to" ? MAPI_TO : MAPI_CC);
    EXPECT_EQ(Utf8(got.name.c_str()), expected[i].name);
    EXPECT_EQ(Utf8(got.address.c_str()), expected[i].address);
    EXPECT_EQ(got.addressType, expected[i].addressType);
  }
  VN_REQUIRE_OUTSIDE_READER(HaveReaders(), "msgconvert or npm @kenjiuno/msgreader is missing");

  std::string reader = "delivered=2024-03-11T10:00:00.000Z\n";
  for (const Expected& e : expected) reader += "recipient=" + e.type + "|" + e.name + "|" + e.address + "\n";
  EXPECT_EQ(MsgReader("readers.msg"), reader);

  // msgconvert writes names as they stand (a comma in a name splits it for the parser) and
  // only SMTP addresses (an X.500 or server address leaves "<>"): the addresses in angle
  // brackets are compared.
  const std::string headers = Msgconvert("readers.msg");
  std::string addresses;
  for (const Expected& e : expected) addresses += e.type + "|" + (e.addressType == u"SMTP" ? e.address : "") + "\n";
  EXPECT_EQ(headers, addresses);
}


// Values the server keeps as text under "zpv_0x%08X" names, listed in the item's
// "zpv_OLCPropTags", answer GetProps with their tag's type; one that does not convert
// leaves the others standing.
TEST_F(MailTextsOutlookTest, ValuesKeptAsTextAnswerWithTheirTagsTypes) {
  Ref<IMessage> mail;
  OpenRow(kAddressLists, u"Values kept as text", mail);
  SizedSPropTagArray(5, asked) = {5, {0x6810001F, 0x68110003, 0x6812000B, 0x68140040, 0x0E12001F}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_TRUE(SUCCEEDED(mail.p->GetProps(reinterpret_cast<LPSPropTagArray>(&asked), MAPI_UNICODE, &count, &values)));
  ASSERT_EQ(count, 5u);
  ASSERT_EQ(values[0].ulPropTag, 0x6810001Fu);
  EXPECT_EQ(Utf8(values[0].Value.lpszW), "Bell\x07 \xE6\x97\xA5\xE6\x9C\xAC");
  ASSERT_EQ(values[1].ulPropTag, 0x68110003u);
  EXPECT_EQ(values[1].Value.l, -5);
  ASSERT_EQ(values[2].ulPropTag, 0x6812000Bu);
  EXPECT_NE(values[2].Value.b, 0);
  ASSERT_EQ(values[4].ulPropTag, 0x0E12001Fu);
  EXPECT_NE(Utf8(values[4].Value.lpszW).find("<3003001F>eve@halvik.example</3003001F>"), std::string::npos);
  MAPIFreeBuffer(values);
}


// The tags the item's "zpv_OLCPropTags" lists are part of the mail's property list, as an
// outside client sees it through GetPropList.
TEST_F(MailTextsOutlookTest, PropListNamesTheValuesKeptAsText) {
  Ref<IMessage> mail;
  OpenRow(kAddressLists, u"Values kept as text", mail);
  ASSERT_NE(mail.p, nullptr);
  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(mail.p->GetPropList(MAPI_UNICODE, &tags), S_OK);
  std::vector<ULONG> listed(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  MAPIFreeBuffer(tags);
  for (ULONG tag : {0x0E12001Fu, 0x6810001Fu, 0x68110003u, 0x6812000Bu, 0x68130005u, 0x68140040u, 0x68150102u,
                    0x6816101Fu})
    EXPECT_NE(std::find(listed.begin(), listed.end(), tag), listed.end()) << std::hex << tag;
}

// Every kind of value the server keeps as text under a "zpv_" name answers GetProps with its
// tag's own type: asked one by one (each a fresh request of the server) and all at once.
TEST_F(MailTextsOutlookTest, ValuesKeptAsTextOfEveryTypeAnswerTyped) {
  const auto& cases = vntest::kSampleValuesKeptAsText;
  for (const bool together : {false, true}) {
    Ref<IMessage> mail;
    OpenRow(kAddressLists, u"Values kept as text", mail);
    ASSERT_NE(mail.p, nullptr);
    std::vector<ULONG> asked;
    for (const auto& c : cases) asked.push_back(c.tag);
    for (size_t first = 0; first < std::size(cases); first += together ? std::size(cases) : 1) {
      const size_t count = together ? std::size(cases) : 1;
      std::vector<ULONG> array(1 + count);
      array[0] = static_cast<ULONG>(count);
      std::copy_n(asked.begin() + static_cast<long>(first), count, array.begin() + 1);
      ULONG got = 0;
      LPSPropValue values = nullptr;
      ASSERT_TRUE(SUCCEEDED(
          mail.p->GetProps(reinterpret_cast<LPSPropTagArray>(array.data()), MAPI_UNICODE, &got, &values)));
      ASSERT_EQ(got, count);
      for (size_t i = 0; i < count; ++i) {
        const auto& c = cases[first + i];
        SCOPED_TRACE(std::to_string(together) + " " + c.shown);
        EXPECT_EQ(values[i].ulPropTag, c.tag);
        EXPECT_EQ(vntest::TypedValueText(values[i]), c.shown);
      }
      MAPIFreeBuffer(values);
    }
  }
}

}  // namespace
