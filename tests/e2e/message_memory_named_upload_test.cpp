// Outlook's own properties of an item saved to the server: a named property of a new note
// travels to the server item as "zpv_0x%08X" with the item's tag list "zpv_OLCPropTags",
// while an appointment's save sends only its event fields.
#include "message_save_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>

#include "held_views.h"
#include "tests/common/public_string_names.h"

namespace {

using rttest::Ref;
using namespace savetest;

constexpr const char* kTagListName = "zpv_OLCPropTags";
constexpr const char* kTagNamePrefix = "zpv_0x";

// The server's name of a tag's value: "zpv_0x" and the tag in eight upper-case hex digits.
std::string ServerNameOf(ULONG tag) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%08lX", kTagNamePrefix, static_cast<unsigned long>(tag));
  return text;
}

// The tag of such a name; 0 for any other name.
ULONG TagOfServerName(const std::string& name) {
  if (name.rfind(kTagNamePrefix, 0) != 0 || name.size() != std::strlen(kTagNamePrefix) + 8) return 0;
  return static_cast<ULONG>(std::strtoul(name.c_str() + std::strlen(kTagNamePrefix), nullptr, 16));
}

// The tag as the server's tag list writes it: lower-case hexadecimal without prefix.
std::string ListedForm(ULONG tag) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(tag));
  return text;
}

bool ListHolds(const std::string& list, ULONG tag) {
  const std::string wanted = ListedForm(tag);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string listed = list.substr(start, end - start);
    listed.erase(0, listed.find_first_not_of(' '));
    if (listed == wanted) return true;
    start = end + 1;
  }
  return false;
}

class MessageNamedUploadTest : public MessageSaveTest {
 protected:
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
};

TEST_F(MessageNamedUploadTest, ANewNotesNamedPropertyReachesTheServerItemWithItsTagList) {
  ULONG tag = 0;
  {
    Ref<IMessage> message;
    ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Desk sharing"), S_OK);
    tag = vntest::PublicStringTag(message.p, u"Review state", MAPI_CREATE);
    ASSERT_NE(tag, 0u);
    ASSERT_EQ(SetText(message.p, tag, u"approved by legal\twith notes"), S_OK);
    vnclient::sim::ClearStoreRecords();
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  std::vector<vnclient::sim::StoreRecord> creates = RecordsOf("Create");
  for (const auto& record : RecordsOf("CreateWithContent")) creates.push_back(record);
  ASSERT_EQ(creates.size(), 1u);
  const auto& sent = creates[0].properties;
  const auto value = sent.find(ServerNameOf(tag));
  ASSERT_NE(value, sent.end()) << "the named property is sent by its tag's server name";
  EXPECT_EQ(value->second, "approved by legal\twith notes");
  const auto list = sent.find(kTagListName);
  ASSERT_NE(list, sent.end()) << "the item lists its stored tags";
  EXPECT_TRUE(ListHolds(list->second, tag)) << list->second;
  EXPECT_TRUE(ListHolds(list->second, PR_SUBJECT_W)) << list->second;
  // Every listed tag has its value on the item (the name map excepted, which the message
  // does not hold).
  for (const auto& [name, text] : sent) {
    const ULONG listed = TagOfServerName(name);
    if (listed) {
      EXPECT_TRUE(ListHolds(list->second, listed)) << name;
    }
  }
}

// An appointment keeps to its event fields on the server: its named properties stay in the
// local cache.
TEST_F(MessageNamedUploadTest, AnAppointmentsSaveSendsNoNamedProperties) {
  Ref<IMAPIFolder> workspace;
  OpenById(store_.p, ChildId(subtree_.p, u"Projects (Vantorial Workspace)"), workspace);
  Ref<IMAPIFolder> calendar;
  OpenById(store_.p, ChildId(workspace.p, u"Team calendar (Vantorial Calendar)"), calendar);
  HeldViews views;
  std::vector<BYTE> id = views.RowId(calendar.p, u"Budget review");
  views.Release();
  ASSERT_FALSE(id.empty());
  Ref<IMessage> event;
  ULONG type = 0;
  ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                              MAPI_MODIFY, &type, event.out_unknown()),
            S_OK);
  const ULONG tag = vntest::PublicStringTag(event.p, u"Review state", MAPI_CREATE);
  ASSERT_NE(tag, 0u);
  ASSERT_EQ(SetText(event.p, tag, u"approved"), S_OK);
  vnclient::sim::ClearStoreRecords();
  ASSERT_EQ(event->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_TRUE(RecordsOf("Update").empty()) << "a named property alone is no change of the server's event";
  // With a new body the event is updated, still without its named properties.
  ASSERT_EQ(SetText(event.p, tag, u"approved again"), S_OK);
  ASSERT_EQ(SetText(event.p, PR_BODY_W, u"Agenda: the budget"), S_OK);
  ASSERT_EQ(event->SaveChanges(0), S_OK);
  const auto updates = RecordsOf("Update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].properties.count(ServerNameOf(tag)), 0u);
  EXPECT_EQ(updates[0].properties.count(kTagListName), 0u);
}

}  // namespace
