// The recorded user-interface events: the registry layout an append writes, a removal that
// keeps the list dense, loading in order, and two processes appending to one list at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/registry/registry.h"
#include "state/ui_events.h"
#include "support/registry_keys.h"
#include "tests/state/ui_event_fixture.h"

namespace {

constexpr const WCHAR* kSection = u"Software\\Halvik\\Vantorial Client\\VNCMS\\UIEvents\\TopicUpdate";

std::u16string ItemPath(int index) {
  const std::string number = std::to_string(index);
  return std::u16string(kSection) + u"\\Item-" + std::u16string(number.begin(), number.end());
}

// A value of the list's registry section as text ("<absent>" when it cannot be read).
std::u16string Text(const std::u16string& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<absent>";
  WCHAR buffer[kUIEventTextChars] = {};
  DWORD bytes = sizeof buffer;
  DWORD type = 0;
  const LONG error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  return error == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<absent>";
}

DWORD Number(const std::u16string& path, const WCHAR* name, DWORD fallback) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return fallback;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  DWORD type = 0;
  const LONG error = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
  RegCloseKey(opened);
  return error == ERROR_SUCCESS && type == REG_DWORD ? value : fallback;
}

class UIEventsTest : public vntest::UIEventFixture {
 protected:
  // A server item as the reply's upload leaves it: title, own handle and parent (the topic).
  static IItemObj* Reply(const WCHAR* title, const WCHAR* handle, const WCHAR* topic) {
    IItemObj* item = NewItem();
    if (!item) return nullptr;
    // The handle first: pointing the item at a server object starts it afresh.
    for (auto [text, setter] : {std::pair{handle, &IItemObj::SetHandle}, std::pair{title, &IItemObj::SetDisplayName},
                                std::pair{topic, &IItemObj::SetParentHandle}}) {
      BSTR value = SysAllocString(text);
      (item->*setter)(value);
      SysFreeString(value);
    }
    return item;
  }

  // Appends an event whose only values are its parent and container handles.
  static HRESULT AppendFor(const WCHAR* topic, const WCHAR* board) {
    IItemObj* item = Reply(u"Re: topic", u"Bulletin-900", topic);
    PersistOutlookUIEvent event(kTopicUpdateEvent, item, board);
    const HRESULT hr = event.Append();
    if (item) item->Release();
    return hr;
  }
};

TEST_F(UIEventsTest, AnAppendWritesTheSixValuesOfTheNextIndexThenTheCount) {
  IItemObj* item = Reply(u"Re: budget", u"Bulletin-31", u"Bulletin-12");
  ASSERT_NE(item, nullptr);
  ULONG serverId = 0;
  item->GetServerId(&serverId);
  PersistOutlookUIEvent first(kTopicUpdateEvent, item, u"BulletinBoard-4");
  EXPECT_EQ(first.GetIndex(), -1);
  ASSERT_EQ(first.Append(), S_OK);
  EXPECT_EQ(first.GetIndex(), 0);
  EXPECT_EQ(Number(kSection, u"Count", 99), 1u);
  const std::u16string path = ItemPath(0);
  EXPECT_EQ(Text(path, nullptr), u"Re: budget");
  EXPECT_EQ(Number(path, u"Server", 99), serverId);
  EXPECT_EQ(Number(path, u"Time", 0), static_cast<DWORD>(first.GetTime()));
  EXPECT_NE(first.GetTime(), 0);
  EXPECT_EQ(Text(path, u"ParentHandle"), u"Bulletin-12");
  EXPECT_EQ(Text(path, u"ContainerHandle"), u"BulletinBoard-4");
  EXPECT_EQ(Text(path, u"Handle"), u"Bulletin-31");
  // The next append takes the next index.
  PersistOutlookUIEvent second(kTopicUpdateEvent, item, u"BulletinBoard-5");
  ASSERT_EQ(second.Append(), S_OK);
  EXPECT_EQ(second.GetIndex(), 1);
  EXPECT_EQ(Number(kSection, u"Count", 99), 2u);
  EXPECT_EQ(Text(ItemPath(1), u"ContainerHandle"), u"BulletinBoard-5");
  item->Release();
}

TEST_F(UIEventsTest, LoadAllReadsTheListInOrderAndAnEventLoadsWhatWasAppended) {
  EnumPersistOutlookUIEvent none(kTopicUpdateEvent);
  EXPECT_EQ(none.LoadAll(), nullptr);
  ASSERT_EQ(AppendFor(u"Bulletin-1", u"BulletinBoard-1"), S_OK);
  ASSERT_EQ(AppendFor(u"Bulletin-2", u"BulletinBoard-2"), S_OK);
  EnumPersistOutlookUIEvent events(kTopicUpdateEvent);
  PersistOutlookUIEvent* first = events.LoadAll();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(events.Events().size(), 2u);
  EXPECT_EQ(first->GetParentHandle(), u"Bulletin-1");
  EXPECT_EQ(first->GetContainerHandle(), u"BulletinBoard-1");
  EXPECT_EQ(first->GetHandle(), u"Bulletin-900");
  EXPECT_EQ(first->GetItemText(), u"Re: topic");
  EXPECT_EQ(events.Events()[1]->GetParentHandle(), u"Bulletin-2");
  EXPECT_EQ(events.Events()[1]->GetIndex(), 1);
  // An event without index neither loads nor removes.
  PersistOutlookUIEvent unlisted(kTopicUpdateEvent, nullptr, u"x");
  EXPECT_EQ(unlisted.Load(), 1);
  EXPECT_EQ(unlisted.Remove(), 1);
}

TEST_F(UIEventsTest, RemovingTheFirstOfThreeMovesTheRestDownAndTheNextAppendReusesTheStaleKey) {
  for (const WCHAR* topic : {u"Bulletin-1", u"Bulletin-2", u"Bulletin-3"}) ASSERT_EQ(AppendFor(topic, u"B-1"), S_OK);
  EnumPersistOutlookUIEvent events(kTopicUpdateEvent);
  ASSERT_NE(events.LoadAll(), nullptr);
  ASSERT_EQ(events.Events()[0]->Remove(), S_OK);
  EXPECT_EQ(events.Events()[0]->GetIndex(), -1);
  EXPECT_EQ(Number(kSection, u"Count", 99), 2u);
  EXPECT_EQ(Text(ItemPath(0), u"ParentHandle"), u"Bulletin-2");
  EXPECT_EQ(Text(ItemPath(1), u"ParentHandle"), u"Bulletin-3");
  // The last key keeps the copy that moved down; loading ignores it.
  EXPECT_EQ(Text(ItemPath(2), u"ParentHandle"), u"Bulletin-3");
  EnumPersistOutlookUIEvent reloaded(kTopicUpdateEvent);
  reloaded.LoadAll();
  EXPECT_EQ(reloaded.Events().size(), 2u);
  ASSERT_EQ(AppendFor(u"Bulletin-4", u"B-1"), S_OK);
  EXPECT_EQ(Text(ItemPath(2), u"ParentHandle"), u"Bulletin-4");
  EXPECT_EQ(Number(kSection, u"Count", 99), 3u);
}

TEST_F(UIEventsTest, AStaleIndexPastTheListRemovesNothing) {
  ASSERT_EQ(AppendFor(u"Bulletin-1", u"B-1"), S_OK);
  ASSERT_EQ(AppendFor(u"Bulletin-2", u"B-1"), S_OK);
  PersistOutlookUIEvent stale(kTopicUpdateEvent, nullptr, nullptr);
  stale.SetIndex(2);
  EXPECT_EQ(stale.Remove(), E_ACCESSDENIED);
  EXPECT_EQ(Number(kSection, u"Count", 99), 2u);
  EXPECT_EQ(Text(ItemPath(1), u"ParentHandle"), u"Bulletin-2");
}

TEST_F(UIEventsTest, TextsAreBoundedByTheReadingBuffer) {
  const std::u16string longHandle(kUIEventTextChars, u'7');
  EXPECT_EQ(AppendFor((u"Bulletin-" + longHandle).c_str(), u"B-1"), E_INVALIDARG);
  EXPECT_EQ(Number(kSection, u"Count", 0), 0u);
  // A long title is cut to what a reader takes back; the handles stay whole.
  const std::u16string longTitle(2 * kUIEventTextChars, u't');
  IItemObj* item = Reply(longTitle.c_str(), u"Bulletin-5", u"Bulletin-6");
  PersistOutlookUIEvent event(kTopicUpdateEvent, item, u"BulletinBoard-7");
  ASSERT_EQ(event.Append(), S_OK);
  item->Release();
  EnumPersistOutlookUIEvent events(kTopicUpdateEvent);
  ASSERT_NE(events.LoadAll(), nullptr);
  EXPECT_EQ(events.Events()[0]->GetItemText(), longTitle.substr(0, kUIEventTextChars - 1));
  EXPECT_EQ(events.Events()[0]->GetParentHandle(), u"Bulletin-6");
}

// Starts the peer program (beside this one) that appends `count` events for boards "prefix-n".
pid_t StartPeer(const std::string& data, int count, const std::string& prefix) {
  const std::string program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/ui_event_peer";
  std::vector<std::string> arguments{program, data, std::to_string(count), prefix};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// Two processes on one shared registry append at once: without the list's lock both read the
// same "Count" and one event overwrites the other's.
TEST_F(UIEventsTest, TwoProcessesAppendingAtOnceGetDistinctIndexes) {
  constexpr int kPerProcess = 25;
  std::string folder = (std::filesystem::temp_directory_path() / "vnuievents-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string data = folder + "/data";
  const pid_t peers[2] = {StartPeer(data, kPerProcess, "First"), StartPeer(data, kPerProcess, "Second")};
  for (pid_t peer : peers) {
    ASSERT_GT(peer, 0);
    int status = 0;
    ASSERT_EQ(waitpid(peer, &status, 0), peer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  GetSupportCore().ResetSettings();
  EXPECT_EQ(Number(kSection, u"Count", 0), static_cast<DWORD>(2 * kPerProcess));
  std::set<std::u16string> boards;
  for (int i = 0; i < 2 * kPerProcess; ++i) boards.insert(Text(ItemPath(i), u"ContainerHandle"));
  EXPECT_EQ(boards.size(), static_cast<size_t>(2 * kPerProcess));
  EXPECT_EQ(boards.count(u"<absent>"), 0u);
  vnhost::UseDataFolder(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
