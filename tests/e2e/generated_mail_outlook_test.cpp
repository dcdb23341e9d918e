// tools/vngen's generated mail (a small mix: 20 server mails, 20 stored mails), served by the
// simulated client and opened through the store by the entry identifiers of its folders' rows:
// what the item window reads of every stored mail is what Python's email package reads in its
// .eml file and @kenjiuno/msgreader in its .msg file, and what it reads of every server mail is
// what the simulated server holds for it.
#include "mail_members_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "object_model/item_window.h"
#include "tests/common/scratch_folder.h"
#include "program_folder.h"
#include "server_item.h"
#include "shown_mail_lines.h"

namespace {

using namespace mailmembers;

constexpr size_t kMails = 20;
constexpr const char16_t* kServerMailFolder = u"Generated mail 20";
constexpr const char16_t* kStoredMailFolder = u"Generated stored mail 20";

// The sample server with vngen's mix, written by vngen once per test program into a scratch
// folder that goes when the program ends; empty when vngen failed.
const std::string& GeneratedMailSample(const std::string& sourceDir) {
  static const vntest::ScratchFolder scratch{"vngenmail"};
  static const std::string folder = [&] {
    if (scratch.host().empty()) return std::string();
    const std::string& pattern = scratch.host();
    const std::string count = std::to_string(kMails);
    const vntest::CommandOutcome run = vntest::RunCommand(
        vntest::ShellQuoted(e2etest::ProgramFolder() + "/vngen") + " " +
            vntest::ShellQuoted(sourceDir + "/samples/server") + " " + vntest::ShellQuoted(pattern + "/sample") +
            " --server-mail=" + count + " --stored-mail=" + count,
        pattern + "/vngen-stderr.txt");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.status == 0 ? pattern + "/sample" : std::string();
  }();
  return folder;
}

// The handles of the generated objects file's server mails by their names ("name = ..."; a
// stored mail of the same number has the same name).
std::map<std::u16string, std::u16string> ServerMailsByName(const std::string& sample) {
  std::ifstream in(sample + "/objects/91-generated-mail.txt", std::ios::binary);
  std::map<std::u16string, std::u16string> handles;
  std::string line, handle;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') handle = line.substr(1, line.size() - 2);
    else if (line.rfind("name = ", 0) == 0 && handle.rfind("MailMessage-", 0) == 0) handles[vnp::Utf8ToUtf16(line.substr(7))] = vnp::Utf8ToUtf16(handle);
  }
  return handles;
}

// A text value of the server item, a list's texts one a line ("" when it has none).
std::string ServerText(IItemObj* item, const char16_t* name, LONG kind = vnclient::kKindText) {
  BSTR text = SysAllocString(name);
  VARIANT value;
  VariantInit(&value);
  item->GetProperty(text, kind, &value);
  SysFreeString(text);
  std::string found;
  if (V_VT(&value) == VT_BSTR && V_BSTR(&value)) {
    found = vnp::Utf16ToUtf8(V_BSTR(&value));
  } else if (V_VT(&value) == (VT_ARRAY | VT_BSTR) && V_ARRAY(&value)) {
    LONG low = 0, high = -1;
    SafeArrayGetLBound(V_ARRAY(&value), 1, &low);
    SafeArrayGetUBound(V_ARRAY(&value), 1, &high);
    for (LONG i = low; i <= high; ++i) {
      BSTR entry = nullptr;
      if (SUCCEEDED(SafeArrayGetElement(V_ARRAY(&value), &i, &entry)) && entry) found += vnp::Utf16ToUtf8(entry) + "\n";
      SysFreeString(entry);
    }
  } else if (V_VT(&value) != VT_EMPTY) {
    found = "<type " + std::to_string(V_VT(&value)) + ">";
  }
  VariantClear(&value);
  return found;
}

// What the objects file says of the stored .msg mail of the file name: its recipient
// ("MapiRecipsTo") and received time ("MapiRecv"), one line each as MsgFileLines writes them.
std::string RecordOfMsgFile(const std::string& sample, const std::string& fileName) {
  std::ifstream in(sample + "/objects/91-generated-mail.txt", std::ios::binary);
  std::string line, to, received;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("[", 0) == 0) inSection = false;
    if (line == "fileName = " + fileName) inSection = true;
    if (!inSection) continue;
    if (line.rfind("prop.MapiRecipsTo = list ", 0) == 0) {
      const std::string mailbox = line.substr(25);
      const size_t open = mailbox.find(" <");
      to = "recipient=1|" + mailbox.substr(0, open) + "|" + mailbox.substr(open + 2, mailbox.size() - open - 3) + "\n";
    }
    if (line.rfind("prop.MapiRecv = date ", 0) == 0) received = "received=" + line.substr(21) + "\n";
  }
  return to + received;
}

class GeneratedMailOutlookTest : public MailMembersTest {
 protected:
  std::string SampleFolder(const std::string& sourceDir) override { return GeneratedMailSample(sourceDir); }

  // Every mail of the folder, opened by its row and read by the item window, with its subject.
  std::vector<vnoutlook::sim::DisplayedItem> ShowAll(const char16_t* folderName) {
    std::vector<vnoutlook::sim::DisplayedItem> shown;
    IMAPIFolder* folder = Folder({folderName});
    if (folder == nullptr) return shown;
    Ref<IMAPITable> table;
    EXPECT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    if (table.p == nullptr) return shown;
    Rows rows(table.p, {PR_ENTRYID});
    for (ULONG i = 0; i < rows.Count(); ++i) {
      const SPropValue* id = Find(rows[i], PR_ENTRYID);
      if (id == nullptr) continue;
      Ref<IMessage> mail;
      OpenEntry(Bytes(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb), MAPI_BEST_ACCESS, mail);
      if (mail.p == nullptr) continue;
      vnoutlook::ReadShownMessage(mail.p, &shown.emplace_back());
    }
    return shown;
  }
  std::string Sample() const { return GeneratedMailSample(std::getenv("VN_SOURCE_DIR")); }
};

// A generated subject ends with the mail's number, which names its file ("stored-<n>.eml").
std::string NumberOf(const std::u16string& subject) {
  const std::string text = vnp::Utf16ToUtf8(subject);
  return text.substr(text.rfind(' ') + 1);
}

TEST_F(GeneratedMailOutlookTest, EveryStoredMailShowsWhatOutsideReadersReadInItsFile) {
  ASSERT_FALSE(Sample().empty());
  VN_REQUIRE_OUTSIDE_READER(shownmail::HaveMsgReader(), "npm @kenjiuno/msgreader is missing");
  const std::vector<vnoutlook::sim::DisplayedItem> mails = ShowAll(kStoredMailFolder);
  ASSERT_EQ(mails.size(), kMails);
  size_t eml = 0, msg = 0, attachments = 0;
  for (const vnoutlook::sim::DisplayedItem& shown : mails) {
    const std::string file = Sample() + "/files/generated-mail/stored-" + NumberOf(shown.subject);
    SCOPED_TRACE(file);
    attachments += shown.attachments.size();
    if (access((file + ".eml").c_str(), R_OK) == 0) {
      ++eml;
      shownmail::ExpectSameLines(shownmail::MailFileLines(shown),
                                 shownmail::OutsideRead("/usr/bin/python3", shownmail::kMailFileScript, file + ".eml",
                                                        scratch_.host()));
    } else {
      ++msg;
      // The file holds the recipient and the time the server's record gives the mail.
      const std::string lines = shownmail::MsgFileLines(shown);
      std::string fileValues;
      for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at) + 1;
        const std::string line = lines.substr(at, end - at);
        if (line.rfind("recipient=", 0) == 0 || line.rfind("received=", 0) == 0) fileValues += line;
        at = end;
      }
      EXPECT_EQ(fileValues, RecordOfMsgFile(Sample(), "stored-" + NumberOf(shown.subject) + ".msg"));
      shownmail::ExpectSameLines(shownmail::MsgFileLines(shown),
                                 shownmail::OutsideRead("/usr/bin/node", shownmail::kMsgFileScript, file + ".msg",
                                                        scratch_.host()));
    }
  }
  // The mix: every fourth a .msg file, some with a scanned attachment.
  EXPECT_EQ(msg, kMails / 4);
  EXPECT_EQ(eml, kMails - kMails / 4);
  EXPECT_GT(attachments, 0u);
}

TEST_F(GeneratedMailOutlookTest, EveryServerMailShowsWhatTheServerHolds) {
  ASSERT_FALSE(Sample().empty());
  const std::map<std::u16string, std::u16string> handles = ServerMailsByName(Sample());
  const std::vector<vnoutlook::sim::DisplayedItem> mails = ShowAll(kServerMailFolder);
  ASSERT_EQ(mails.size(), kMails);
  for (const vnoutlook::sim::DisplayedItem& shown : mails) {
    SCOPED_TRACE(shownmail::Utf8(shown.subject));
    const auto handle = handles.find(shown.subject);
    ASSERT_NE(handle, handles.end());
    Ref<IItemObj> item;
    item.p = e2etest::FetchServerItem(handle->second);
    ASSERT_NE(item.p, nullptr);
    LONG status = -1;
    ASSERT_EQ(item->FetchProperties(&status), S_OK);
    ASSERT_EQ(status, 0);
    // "Name <address>" as the server keeps the sender and each recipient.
    const std::string from = ServerText(item.p, u"from");
    EXPECT_EQ(from.substr(0, from.find(" <")), shownmail::Utf8(shown.sender));
    std::string to, cc;
    for (const vnoutlook::sim::ShownRecipient& r : shown.recipients)
      (r.type == MAPI_TO ? to : cc) += shownmail::Utf8(r.name) + " <" + shownmail::Utf8(r.address) + ">\n";
    EXPECT_EQ(to, ServerText(item.p, u"to", vnclient::kKindText | vnclient::kKindMultiValued));
    EXPECT_EQ(cc, ServerText(item.p, u"cc", vnclient::kKindText | vnclient::kKindMultiValued));
    const std::string body = ServerText(item.p, u"body");
    if (body.rfind("<html>", 0) == 0) {
      EXPECT_EQ(shown.html, body);
    } else {
      EXPECT_EQ(shownmail::PlainText(shown.body), shownmail::PlainText(vnp::Utf8ToUtf16(body)));
    }
  }
}

}  // namespace
