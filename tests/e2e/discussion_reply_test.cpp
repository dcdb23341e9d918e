// A reply to a board's topic, written in Outlook over the sample server (whose workspaces list
// their boards): the machine's add-in classes the post as a discussion post of the topic when
// it is written, the store uploads it as a server bulletin under the topic and records the
// topic's update for the board, and the server's notice of the topic's change, mapped to the
// board, refreshes the board's message list and consumes the record. A record left earlier is
// consumed the same way when the topic is changed by another client program, whose notice
// reaches Outlook's process through the client's shared state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/ole/dispatch_helper.h"
#include "platform/win32/kernel/utf.h"
#include "extended_classes.h"
#include "newest_window_item.h"
#include "program_folder.h"
#include "ribbon_selection.h"
#include "runtime_fixture.h"
#include "store_logon_fixture.h"
#include "tests/common/command_line.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/notifications.h"
#include "vnclient/store_records.h"
#include "vnoutlook/folder_view.h"
#include "vnoutlook/registration.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace {

using rttest::Ref;

constexpr char16_t kTopicSubject[] = u"Parking during the renovation";
constexpr char kTopicHandle[] = "Bulletin-150";
constexpr char kBoardHandle[] = "BulletinBoard-22";
constexpr char16_t kTopicHandle16[] = u"Bulletin-150";
constexpr char16_t kBoardHandle16[] = u"BulletinBoard-22";
// The sample server's address, as its notices name it.
constexpr char kServerUrl[] = "https://dms.halvik.example/vncgi/vn.py/";
constexpr char16_t kWritten[] = u"Level -2 of the garage is ours until May.";
constexpr long kBulletinClass = 8;
// The recorded topic updates, below the client key.
constexpr char16_t kTopicUpdates[] = u"\\VNCMS\\UIEvents\\TopicUpdate";
// The notice is drained by Outlook's idle passes: generous, for a loaded machine.
constexpr auto kNoticeWait = std::chrono::seconds(60);
constexpr auto kPollStep = std::chrono::milliseconds(20);

std::u16string TopicUpdatesKey(int index) {
  std::u16string key = std::u16string(vnshell::kClientKey) + kTopicUpdates;
  return index < 0 ? key : key + u"\\Item-" + vnp::Utf8ToUtf16(std::to_string(index));
}

DWORD RecordedUpdates() {
  DWORD count = 0;
  DWORD size = sizeof count;
  if (RegGetValueW(HKEY_CURRENT_USER, TopicUpdatesKey(-1).c_str(), u"Count", RRF_RT_REG_DWORD, nullptr, &count,
                   &size) != ERROR_SUCCESS)
    return 0;
  return count;
}

std::string RecordedText(int index, const char16_t* name) {
  WCHAR buffer[300] = {};
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  if (RegGetValueW(HKEY_CURRENT_USER, TopicUpdatesKey(index).c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return "<absent>";
  return vnp::Utf16ToUtf8(buffer);
}

std::u16string Text(IDispatch* item, const char16_t* member) {
  VARIANT value;
  VariantInit(&value);
  std::u16string text;
  if (vnp::InvokeByName(item, member, DISPATCH_PROPERTYGET, nullptr, 0, &value) == S_OK && value.vt == VT_BSTR &&
      value.bstrVal != nullptr)
    text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return text;
}

// What the reply's upload left, read on Outlook's thread right after the save, before any
// idle pass can drain the topic's notice.
struct SavedReply {
  HRESULT saved = E_FAIL;
  std::u16string messageClass;
  DWORD recorded = 0;
  std::string parentHandle, containerHandle, title;
};

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kNoticeWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

// The board as the user looks at it in vnshell's Outlook over the sample server: its message
// list advised for the store's table events, the folder list showing the store's folders (whose
// idle passes drain the server's notices) with the board selected.
struct BoardInOutlook {
  std::u16string storeHex, subtreeHex, boardHex, topicHex;
  Ref<IMAPIFolder> board;
  std::unique_ptr<vnoutlook::FolderView> list;

  void Show(vnshell::ShellSession& session) {
    session.RunOnUiThread([&] {
      Ref<IMAPIFolder> projects;
      storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Projects (Vantorial Workspace)"),
                          projects);
      ASSERT_NE(projects.p, nullptr);
      storetest::OpenById(session.Store(), storetest::ChildId(projects.p, u"Discussions (Vantorial BulletinBoard)"),
                          board);
      ASSERT_NE(board.p, nullptr);
      storeHex = e2etest::EntryIdHex(session.Store());
      subtreeHex = e2etest::EntryIdHex(session.Subtree());
      boardHex = e2etest::EntryIdHex(board.p);
      topicHex = e2etest::FirstItemWith(board.p, PR_SUBJECT_W, kTopicSubject);
    });
    ASSERT_FALSE(topicHex.empty());
    list = std::make_unique<vnoutlook::FolderView>(session.Outlook());
    std::vector<vnoutlook::ViewRow> rows;
    ASSERT_EQ(list->Open(board.p, vnoutlook::FolderViewKind::kMessages), S_OK);
    ASSERT_EQ(list->Read(&rows), S_OK);
    ASSERT_EQ(vnoutlook::actions::ExpandFolder(session.Outlook(), {subtreeHex, storeHex}), S_OK);
    ASSERT_EQ(vnoutlook::actions::SelectFolder(session.Outlook(), boardHex, storeHex), S_OK);
  }
  void Close() {
    if (list) list->Close();
    list.reset();
    board.reset();
  }
};

TEST(DiscussionReply, AReplyWrittenInOutlookGoesUnderItsTopicAndTheTopicsNoticeRefreshesTheBoard) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vndiscussionreply"};
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  ASSERT_NO_FATAL_FAILURE(e2etest::ListExtendedClasses(options.dataFolder));
  vnshell::ShellSession session;
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;

  ASSERT_EQ(RecordedUpdates(), 0u);
  BoardInOutlook shown;
  ASSERT_NO_FATAL_FAILURE(shown.Show(session));
  vnoutlook::FolderView& boardList = *shown.list;
  ASSERT_EQ(vnoutlook::actions::SelectItems(session.Outlook(), {shown.topicHex}), S_OK);
  vnoutlook::ResetUiTiming();
  ASSERT_EQ(vnoutlook::actions::ReplyToSelectedItem(session.Outlook()), S_OK);
  vnclient::sim::ClearStoreRecords();
  const size_t eventsBefore = boardList.Events().size();

  // The user writes above the quoted topic and posts the reply.
  SavedReply reply;
  session.RunOnUiThread([&] {
    Ref<IDispatch> item;
    if ((reply.saved = e2etest::LastInspectorItem(item)) != S_OK) return;
    const std::u16string quoted = Text(item.p, u"Body");
    VARIANT body;
    body.vt = VT_BSTR;
    body.bstrVal = SysAllocString((kWritten + quoted).c_str());
    reply.saved = vnp::InvokeByName(item.p, u"Body", DISPATCH_PROPERTYPUT, &body, 1, nullptr);
    VariantClear(&body);
    if (reply.saved == S_OK) reply.saved = vnp::InvokeByName(item.p, u"Save", DISPATCH_METHOD, nullptr, 0, nullptr);
    reply.messageClass = Text(item.p, u"MessageClass");
    reply.recorded = RecordedUpdates();
    reply.title = RecordedText(0, nullptr);
    reply.parentHandle = RecordedText(0, u"ParentHandle");
    reply.containerHandle = RecordedText(0, u"ContainerHandle");
  });
  ASSERT_EQ(reply.saved, S_OK);
  EXPECT_EQ(reply.messageClass, u"IPM.Post.VNDiscussion.Bulletin-150") << "classed by the add-in when written";

  // The server holds a bulletin under the topic, with the written text; the topic's own save
  // (Outlook marks it replied to) sends the server nothing.
  const std::vector<vnclient::sim::StoreRecord> records = vnclient::sim::StoreRecords();
  ASSERT_EQ(records.size(), 1u);
  const vnclient::sim::StoreRecord& created = records[0];
  EXPECT_EQ(created.call.rfind("Create", 0), 0u) << created.call;
  EXPECT_TRUE(created.succeeded);
  EXPECT_EQ(created.classCode, kBulletinClass);
  EXPECT_EQ(created.parentHandle, kTopicHandle);
  EXPECT_EQ(created.title, "RE: Parking during the renovation");
  // The body as the server keeps a post's: the text as HTML, the quoted topic below it.
  const size_t writtenAt = created.body.find(vnp::Utf16ToUtf8(kWritten));
  EXPECT_NE(writtenAt, std::string::npos) << created.body;
  const size_t quoteAt = created.body.find("-----Original Message-----");
  EXPECT_NE(quoteAt, std::string::npos) << created.body;
  EXPECT_GT(quoteAt, writtenAt) << "written above the quote";
  ASSERT_EQ(created.handle.rfind("Bulletin-", 0), 0u) << created.handle;

  // One topic update: the topic and the board the user posted in.
  EXPECT_EQ(reply.recorded, 1u);
  EXPECT_EQ(reply.parentHandle, kTopicHandle);
  EXPECT_EQ(reply.containerHandle, kBoardHandle);
  EXPECT_EQ(reply.title, created.title);

  // The server's notice of the topic's change reaches the board, not the topic: the record is
  // consumed and the board's list hears of it.
  EXPECT_TRUE(WaitFor([] { return RecordedUpdates() == 0; })) << "the notice consumed the update";
  EXPECT_EQ(RecordedText(0, u"Handle"), "<absent>");
  EXPECT_TRUE(WaitFor([&] { return boardList.Events().size() > eventsBefore; })) << "the board was refreshed";
  shown.Close();
  // How long the reply, its upload and the notice's drain held Outlook's thread.
  std::printf("%s\n", vnoutlook::FormatUiTiming(vnoutlook::ReadUiTiming()).c_str());
}

// A topic update as an earlier Outlook session left it, its six values under "Item-<index>".
struct LeftUpdate {
  const char16_t* title;
  DWORD serverId;
  const char16_t* handle;
  const char16_t* topic;
  const char16_t* board;
};

void LeaveUpdates(const std::vector<LeftUpdate>& updates) {
  const auto setText = [](HKEY key, const char16_t* name, const char16_t* text) {
    const DWORD bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
  };
  const auto setNumber = [](HKEY key, const char16_t* name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number) ==
           ERROR_SUCCESS;
  };
  for (size_t i = 0; i < updates.size(); ++i) {
    HKEY item = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TopicUpdatesKey(static_cast<int>(i)).c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &item, nullptr),
              ERROR_SUCCESS);
    const LeftUpdate& update = updates[i];
    EXPECT_TRUE(setText(item, nullptr, update.title) && setNumber(item, u"Server", update.serverId) &&
                setNumber(item, u"Time", 0) && setText(item, u"ParentHandle", update.topic) &&
                setText(item, u"ContainerHandle", update.board) && setText(item, u"Handle", update.handle));
    RegCloseKey(item);
  }
  HKEY list = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TopicUpdatesKey(-1).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &list,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_TRUE(setNumber(list, u"Count", static_cast<DWORD>(updates.size())));
  RegCloseKey(list);
}

// Two updates left by earlier replies, the second for the topic; another client program then
// changes a reply under the topic. Its notice, shared with Outlook's process, is mapped to the
// board through the topic's update: the board's list is refreshed, that update removed and the
// other one kept. A suite of its own: the client's state is shared from the process's first
// use of the client on.
TEST(DiscussionTopicChangedElsewhere, ATopicChangedInAnotherProcessRefreshesTheBoardAndConsumesItsUpdate) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vndiscussionpeer"};
  // Before the client starts in this process: its notices are shared with the other program.
  ASSERT_EQ(setenv("VN_CLIENT_SHARED_STATE", scratch.hostPath("client-state").c_str(), 1), 0);
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  ASSERT_NO_FATAL_FAILURE(e2etest::ListExtendedClasses(options.dataFolder));
  vnshell::ShellSession session;
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(LeaveUpdates({
      {u"Re: Kaffeemaschine defekt", 154, u"Bulletin-154", u"Bulletin-153", kBoardHandle16},
      {u"RE: Parking during the renovation", 151, u"Bulletin-151", kTopicHandle16, kBoardHandle16},
  }));
  ASSERT_EQ(RecordedUpdates(), 2u);
  BoardInOutlook shown;
  ASSERT_NO_FATAL_FAILURE(shown.Show(session));
  const size_t eventsBefore = shown.list->Events().size();

  // Another user edits a reply of the topic (bulletins are class 8).
  constexpr unsigned kEditedReplyId = 152;
  const std::string value = std::to_string((kBulletinClass << vnclient::kNoticeValueClassShift) | kEditedReplyId);
  const std::string url = std::string(kServerUrl) + kTopicHandle + "\\Bulletin-" + std::to_string(kEditedReplyId);
  const vntest::CommandOutcome posted = vntest::RunCommand(
      e2etest::Quoted(e2etest::ProgramFolder() + "/vnclient_container_change") + " " +
          e2etest::Quoted(options.dataFolder) + " " + std::to_string(vnclient::kChangeModified) + " " + value + " " +
          e2etest::Quoted(url),
      scratch.hostPath("peer-stderr.txt"));
  ASSERT_EQ(posted.status, 0) << posted.err;

  EXPECT_TRUE(WaitFor([] { return RecordedUpdates() == 1; })) << "the topic's update consumed";
  EXPECT_TRUE(WaitFor([&] { return shown.list->Events().size() > eventsBefore; })) << "the board was refreshed";
  EXPECT_EQ(RecordedText(0, u"ParentHandle"), "Bulletin-153") << "the other topic's update kept";
  EXPECT_EQ(RecordedText(0, u"Handle"), "Bulletin-154");
  shown.Close();
  unsetenv("VN_CLIENT_SHARED_STATE");
}

}  // namespace
