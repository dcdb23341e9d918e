// The reply recipients of a server mail, which prefill a reply: a value stored with the item
// as it stands, else the sender alone (sent-representing before sender, from the loaded
// values or the cached object, else the record's "from"); the mail's recipients never.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "inbound/reply_recipients.h"
#include "messages/message_item_data.h"
#include "server/object_descriptor.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/cache/standalone_messages.h"
#include "tests/messages/server_message_fixture.h"
#include "win32/kernel/path_names.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

// A FLATENTRYLIST read back: its entries, or a text saying what is wrong with its layout.
struct FlatList {
  // Raw bytes of each entry identifier in list order, without the length before it or the padding
  // after it, so they compare directly with what OneOff returns.
  std::vector<std::string> entries;
  // Empty when the layout held. A fault comes back with no entries, so a test that only counts
  // entries fails as well.
  std::string fault;
};

// Copies the four bytes out because a byte buffer gives no alignment guarantee for a direct ULONG
// read. It does no bounds check, so callers first make sure that four bytes remain.
ULONG Read32(const BYTE* at) {
  ULONG value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Walks the list strictly: an 8-byte header (entry count, then size of the entry area), then for
// each entry a 4-byte length, its bytes and zero padding up to the next multiple of 4. The first
// departure ends the walk with a fault.
FlatList ReadFlatList(const SBinary& bin) {
  FlatList list;
  if (bin.cb < 8) return {{}, "shorter than its header"};
  const ULONG count = Read32(bin.lpb), area = Read32(bin.lpb + 4);
  // The area size leaves out the 8 header bytes but includes lengths and padding: a list of 8 + 20
  // bytes must say 20.
  if (area + 8 != bin.cb) return {{}, "entry area size " + std::to_string(area) + " of " + std::to_string(bin.cb)};
  ULONG at = 8;
  for (ULONG i = 0; i < count; ++i) {
    if (at % 4 != 0 || at + 4 > bin.cb) return {{}, "entry " + std::to_string(i) + " misplaced"};
    const ULONG cb = Read32(bin.lpb + at);
    if (at + 4 + cb > bin.cb) return {{}, "entry " + std::to_string(i) + " too long"};
    list.entries.emplace_back(reinterpret_cast<const char*>(bin.lpb + at + 4), cb);
    at += 4 + cb;
    // Padding is demanded after the last entry too. A 5-byte entry at offset 8 ends at 17, so
    // bytes 17 to 19 must be zero and the next entry starts at 20.
    for (; at % 4 != 0; ++at) {
      if (at >= bin.cb || bin.lpb[at] != 0) return {{}, "entry " + std::to_string(i) + " not zero-padded"};
    }
  }
  // Catches a count that is too low for the area, which the size check above cannot see.
  if (at != bin.cb) return {{}, "bytes after the last entry"};
  return list;
}

class ReplyRecipientsTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    // From Ana Ruiz, to Jonas Berg, copy to Marta Nuñez-Østergaard.
    mail_.p = LoadMessage(ServerFolder(u"Collection-14"), u"MailMessage-160");
    ASSERT_NE(mail_.p, nullptr);
    support_ = mail_.p->GetSupport();
    ASSERT_NE(support_, nullptr);
  }

  // Makes the expected entry with the same support object that the code under test is given, so
  // entries can be compared byte for byte. MAPI_UNICODE is what makes the casts valid: it tells
  // CreateOneOff that the LPTSTR arguments are wide strings.
  std::string OneOff(const std::u16string& name, const std::u16string& type, const std::u16string& address) {
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    EXPECT_EQ(support_->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(name.c_str())),
                                     reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(type.c_str())),
                                     reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(address.c_str())), MAPI_UNICODE, &cb,
                                     &id),
              S_OK);
    // The bytes are copied before the buffer is freed, so the returned string owns them.
    std::string bytes(reinterpret_cast<const char*>(id), cb);
    MAPIFreeBuffer(id);
    return bytes;
  }

  MessageRef mail_;
  LPMAPISUP support_ = nullptr;
};

TEST_F(ReplyRecipientsTest, TheValuesAreAFlatEntryListOfOneOffsAndNamesJoinedBySemicolons) {
  ReplyRecipientValues reply;
  ASSERT_EQ(reply.Add(support_, {u"Ana Ruiz", u"ana.ruiz@halvik.example", u"SMTP"}), S_OK);
  // Without a name the address stands in, in the names and in the entry.
  ASSERT_EQ(reply.Add(support_, {u"", u"desk@halvik.example", u"SMTP"}), S_OK);
  // A refused person must leave nothing behind: the list read below still has exactly the two
  // entries added before.
  EXPECT_EQ(reply.Add(support_, {u"No address", u"", u"SMTP"}), E_FAIL);
  EXPECT_EQ(reply.Add(nullptr, {u"Ana Ruiz", u"ana.ruiz@halvik.example", u"SMTP"}), E_FAIL);
  MAPIPropValues out(3);
  ASSERT_EQ(reply.AddValue(PR_REPLY_RECIPIENT_ENTRIES, out), S_OK);
  ASSERT_EQ(reply.AddValue(PR_REPLY_RECIPIENT_NAMES_W, out), S_OK);
  ASSERT_EQ(reply.AddValue(PR_REPLY_RECIPIENT_NAMES_A, out), S_OK);
  ASSERT_EQ(out[0].ulPropTag, ULONG{PR_REPLY_RECIPIENT_ENTRIES});
  const FlatList list = ReadFlatList(out[0].Value.bin);
  EXPECT_EQ(list.fault, "");
  EXPECT_EQ(list.entries, (std::vector<std::string>{OneOff(u"Ana Ruiz", u"SMTP", u"ana.ruiz@halvik.example"),
                                                    OneOff(u"desk@halvik.example", u"SMTP", u"desk@halvik.example")}));
  EXPECT_EQ(std::u16string(out[1].Value.lpszW), u"Ana Ruiz; desk@halvik.example");
  EXPECT_EQ(std::string(out[2].Value.lpszA), "Ana Ruiz; desk@halvik.example");

  // With nobody added the call still succeeds, but the value it adds carries the tag with type
  // PT_ERROR. Callers have to look at the type, not only at the result.
  ReplyRecipientValues none;
  MAPIPropValues missing(1);
  ASSERT_EQ(none.AddValue(PR_REPLY_RECIPIENT_NAMES_W, missing), S_OK);
  EXPECT_EQ(missing[0].ulPropTag, CHANGE_PROP_TYPE(PR_REPLY_RECIPIENT_NAMES_W, PT_ERROR));
}

// The rule, whatever the mail's recipients (the sample mail has a TO and a CC recipient):
// never a recipient of the mail, only a stored value or the sender.
TEST_F(ReplyRecipientsTest, AStoredValueElseTheSenderAloneNeverTheMailsRecipients) {
  struct Person {
    const char16_t* name;
    const char16_t* address;
  };
  const struct Case {
    const char* what;
    Person sentRepresenting, sender;  // in the cached object; null names for none
    // Null and empty differ: null keeps the sample's own sender, while an empty text overwrites it
    // and so leaves the record without one.
    const char16_t* from;             // the record's sender text; null to leave it
    const char16_t* stored;           // a stored names value; null for none
    // The 1 used for "no sender anywhere" is not a failure code, so a SUCCEEDED test alone would
    // not tell it from an answer.
    HRESULT result;
    std::u16string names;             // "" when nothing is answered
  } cases[] = {
      {"the record's sender", {}, {}, nullptr, nullptr, S_OK, u"Ana Ruiz"},
      {"the sender of the cached object", {}, {u"Desk", u"desk@halvik.example"}, nullptr, nullptr, S_OK, u"Desk"},
      {"sent-representing before sender", {u"Board", u"board@halvik.example"}, {u"Desk", u"desk@halvik.example"},
       nullptr, nullptr, S_OK, u"Board"},
      {"no sender anywhere", {}, {}, u"", nullptr, 1, u""},
      {"a stored value as it stands", {}, {u"Desk", u"desk@halvik.example"}, nullptr, u"Team Aurora", S_OK,
       u"Team Aurora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for each case, since the cases write into the mail's record and cached object.
    MessageRef mail{LoadMessage(ServerFolder(u"Collection-14"), u"MailMessage-160")};
    ASSERT_NE(mail.p, nullptr);
    MessageContentLoader& loader = mail.p->ItemData().Loader();
    MessageItemRecord& record = mail.p->ItemData().Record();
    MAPIObject* cached = nullptr;
    ASSERT_EQ(mail.p->OpenCacheObject(TRUE, &cached), S_OK);
    std::vector<SPropValue> values;
    // Queues name, address and type in the order of the tags given. The values only point at the
    // texts, which are literals and so still valid when WriteProps reads them.
    const auto person = [&](const Person& p, const ULONG (&tags)[3]) {
      if (!p.name) return;
      const WCHAR* texts[] = {p.name, p.address, u"SMTP"};
      for (int i = 0; i < 3; ++i) {
        SPropValue value{};
        value.ulPropTag = tags[i];
        value.Value.lpszW = const_cast<WCHAR*>(texts[i]);
        values.push_back(value);
      }
    };
    person(c.sentRepresenting,
           {PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, PR_SENT_REPRESENTING_ADDRTYPE_W});
    person(c.sender, {PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W, PR_SENDER_ADDRTYPE_W});
    if (!values.empty()) {
      // Storage is ensured before the write; zero would mean there is none.
      ASSERT_NE(cached->EnsureStorage(), 0);
      ASSERT_EQ(cached->WriteProps(static_cast<ULONG>(values.size()), values.data()), S_OK);
    }
    if (c.from) {
      ASSERT_EQ(record.SetProp(u"from", c.from, 1), S_OK);
    }
    if (c.stored) {
      loader.MergeNamedTags({PR_REPLY_RECIPIENT_NAMES_W});
      // The name spells out the tag in hexadecimal: property 0x0050 with type 0x001F, the wide
      // names value.
      ASSERT_EQ(record.SetProp(u"zpv_0x0050001F", c.stored, 1), S_OK);
    }
    // The stored value is the names' alone (the other tags would be fetched from the server).
    std::vector<ULONG> asked{PR_REPLY_RECIPIENT_NAMES_W};
    if (!c.stored) asked.insert(asked.end(), {PR_REPLY_RECIPIENT_NAMES_A, PR_REPLY_RECIPIENT_ENTRIES});
    for (ULONG tag : asked) {
      SCOPED_TRACE(tag);
      MAPIPropValues out(1);
      EXPECT_EQ(loader.GetReplyRecipientProps(tag, out, cached), c.result);
      if (c.names.empty()) {
        EXPECT_EQ(out.Count(), 0u);
        // Moves on to the next tag only, so the cached object is still released after the loop.
        continue;
      }
      ASSERT_EQ(out.Count(), 1u);
      ASSERT_EQ(out[0].ulPropTag, tag);
      if (tag == PR_REPLY_RECIPIENT_NAMES_W) {
        EXPECT_EQ(std::u16string(out[0].Value.lpszW), c.names);
      } else if (tag == PR_REPLY_RECIPIENT_NAMES_A) {
        EXPECT_EQ(WideOfAnsi(out[0].Value.lpszA), c.names);
      }
      if (tag == PR_REPLY_RECIPIENT_ENTRIES) {
        EXPECT_EQ(ReadFlatList(out[0].Value.bin).entries.size(), 1u) << "the sender alone";
      }
    }
    cached->Release();
  }
}

// A stored message file that keeps no reply recipients answers its sender alone, the
// sent-representing sender first; one without a complete sender answers nothing.
TEST_F(ReplyRecipientsTest, AMessageFileWithoutReplyRecipientsAnswersItsSenderAlone) {
  using Values = std::vector<std::pair<ULONG, const char16_t*>>;
  // The order matters: the "no address type" case takes the first two values and thereby drops the
  // type.
  const Values sender = {{PR_SENDER_NAME_W, u"Ana Ruiz"},
                         {PR_SENDER_EMAIL_ADDRESS_W, u"ana.ruiz@halvik.example"},
                         {PR_SENDER_ADDRTYPE_W, u"SMTP"}};
  Values both = sender;
  // Appended after the plain sender, so an answer of "Facility team" cannot come from taking
  // whichever sender was written first.
  both.insert(both.end(), {{PR_SENT_REPRESENTING_NAME_W, u"Facility team"},
                           {PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, u"facility@halvik.example"},
                           {PR_SENT_REPRESENTING_ADDRTYPE_W, u"SMTP"}});
  const struct {
    const char* what;
    Values values;
    HRESULT result;
    std::u16string names;
    std::u16string address;
  } cases[] = {
      {"sent-representing before sender", both, S_OK, u"Facility team", u"facility@halvik.example"},
      {"the sender", sender, S_OK, u"Ana Ruiz", u"ana.ruiz@halvik.example"},
      {"no address type", Values(sender.begin(), sender.begin() + 2), MAPI_E_NOT_FOUND, u"", u""},
      {"no sender", {}, MAPI_E_NOT_FOUND, u"", u""},
  };
  MAPIMsgSession session;
  ASSERT_EQ(session.Open(nullptr), S_OK);
  // Closed on every way out, a failed assertion's included.
  struct SessionCloser {
    MAPIMsgSession& session;
    ~SessionCloser() { session.Close(); }
  } closer{session};
  // The process id keeps test runs going on at the same time from sharing a file.
  const std::u16string path = vnp::HostToWindowsPath(
      (std::filesystem::temp_directory_path() / ("vnreply-" + std::to_string(getpid()) + ".msg")).string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file of the previous case. The result is ignored because on the first pass there
    // is usually nothing to delete.
    DeleteFileW(path.c_str());
    IMessage* file = nullptr;
    ASSERT_EQ(session.CreateMessageFile(path.c_str(), &file), S_OK);
    std::vector<SPropValue> values;
    for (const auto& [tag, text] : c.values) {
      SPropValue value{};
      value.ulPropTag = tag;
      value.Value.lpszW = const_cast<LPWSTR>(text);
      values.push_back(value);
    }
    if (!values.empty()) {
      EXPECT_EQ(file->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), S_OK);
    }
    MAPIPropValues names(1), entries(1);
    EXPECT_EQ(AddReplyRecipientsOfFile(file, support_, PR_REPLY_RECIPIENT_NAMES_W, names), c.result);
    EXPECT_EQ(AddReplyRecipientsOfFile(file, support_, PR_REPLY_RECIPIENT_ENTRIES, entries), c.result);
    // Released before the branch so that both ways on are covered. The answers are read after this
    // point, so they must not depend on the file staying open.
    file->Release();
    if (c.result != S_OK) {
      // Counts are unsigned, so a sum of zero means that both are empty.
      EXPECT_EQ(names.Count() + entries.Count(), 0u);
      continue;
    }
    ASSERT_EQ(names.Count(), 1u);
    EXPECT_EQ(std::u16string(names[0].Value.lpszW), c.names);
    ASSERT_EQ(entries.Count(), 1u);
    const FlatList list = ReadFlatList(entries[0].Value.bin);
    ASSERT_EQ(list.entries.size(), 1u) << list.fault;
    // The sender is the only entry, so the names text is also that entry's display name.
    EXPECT_EQ(list.entries[0], OneOff(c.names, u"SMTP", c.address));
  }
  // Each pass deletes the file before creating it, which leaves just the last case's file to
  // remove.
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace vntest
