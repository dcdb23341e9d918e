// The home page of the IPM subtree of a logged-on store of the sample server: generated
// through the provider folder, deleted when a new shortcut folder is added, made anew after.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storekit/properties/prop_values.h"
#include "folders/folder_home_page.h"
#include "folders/folder_home_page_value.h"
#include "messages/pages/page_values_html.h"
#include "state/global_options.h"
#include "support/interface_refs.h"
#include "support/support_core.h"
#include "tests/common/scratch_folder.h"
#include "tests/messages/pages/page_parse.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/store/object_notice_sink.h"
#include "tests/support/support_machine_fixture.h"
#include "vnclient/installation.h"
#include "vnclient/server.h"

namespace {

namespace fs = std::filesystem;

// Exercises the home page of a logged-on store through the real provider folder. SetUp writes a
// client installation, points the DataFolder setting at its page templates, clears the option that
// blocks generation and then opens the IPM subtree. Reading PR_FOLDER_WEBVIEWINFO is what makes
// the page, so ReadWebView is both the check and the trigger, while Exists looks at the file that
// PagePath names. TearDown gives back the folder and the options before the base fixture takes the
// store down.
class FolderHomePageStoreTest : public vntest::ServerMessageTest {
 protected:
  void SetUp() override {
    vntest::ServerMessageTest::SetUp();
    vnclient::sim::InstallationFolders folders;
    std::string error;
    ASSERT_TRUE(vnclient::sim::WriteClientInstallation(install_.host(), &folders, &error)) << error;
    vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\VNCMS\\WebView", u"DataFolder",
                           install_(u"Data\\Falrune\\HomePage"));
    UpdateOptions([](VNOptionSet& options) { options.OptionWord2 &= ~kOptionNoHomePageGeneration; });
    ASSERT_EQ(S_OK, logged_.Object()->OpenIpmSubtree(&subtree_));
  }
  void TearDown() override {
    // The null test covers a SetUp that stopped at an ASSERT, because TearDown runs even then. The
    // reference has to go before the base TearDown, while the store behind the folder is still
    // there.
    if (subtree_) static_cast<IVNMapiFolder*>(subtree_)->Release();
    subtree_ = nullptr;
    ResetGlobalOptions();
    vntest::ServerMessageTest::TearDown();
  }

  // PR_FOLDER_WEBVIEWINFO of the subtree through IMAPIFolder::GetProps: shown and its URL,
  // false when the folder answers none.
  bool ReadWebView(bool* shown, std::u16string* url) {
    // SizedSPropTagArray declares a struct type of its own with the layout of SPropTagArray, hence
    // the cast in the GetProps call.
    SizedSPropTagArray(1, one) = {1, {PR_FOLDER_WEBVIEWINFO}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    const HRESULT read = static_cast<IMAPIFolder*>(subtree_)->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0,
                                                                        &count, &values);
    // GetProps can succeed with a warning and put a PT_ERROR entry in the slot, so the tag is
    // compared before the binary member is read. The order of the tests also keeps a null array
    // from being touched after a failure.
    const bool found = SUCCEEDED(read) && count == 1 && values[0].ulPropTag == PR_FOLDER_WEBVIEWINFO &&
                       DecodeWebViewInfo(values[0].Value.bin.lpb, values[0].Value.bin.cb, shown, url);
    // The URL already sits in the caller's string, so freeing the array that the binary pointed
    // into does no harm to it.
    if (values) MAPIFreeBuffer(values);
    return found;
  }

  // The page file of the store's server.
  std::u16string PagePath() { return GetHomePagePath(subtree_->GetStore()->GetServerId()); }
  static bool Exists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Members are destroyed only after TearDown has finished, so the templates stay on disk while
  // the base fixture shuts down.
  vntest::ScratchFolder install_{"vnhomepage"};
  VNMAPIFolder* subtree_ = nullptr;
};

TEST_F(FolderHomePageStoreTest, TheSubtreesPageIsMadeDeletedByANewShortcutFolderAndMadeAgain) {
  const std::u16string page = PagePath();
  ASSERT_FALSE(page.empty());
  {
    bool shown = false;
    std::u16string url;
    ASSERT_TRUE(ReadWebView(&shown, &url));
    EXPECT_TRUE(shown);
    EXPECT_EQ(0u, WideToUtf8(url).find("file:///"));
  }
  ASSERT_TRUE(Exists(page));
  // DeletePage removes only a page whose path the support log contains, so this is also a
  // precondition for the deletion tested below.
  EXPECT_EQ(S_OK, GetSupportCore().Contains(page.c_str()));
  // The page names the store and lists the server's two shortcuts.
  {
    HANDLE file = CreateFileW(page.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // The buffer takes 65536 bytes, and the resize after the read cuts it to what the file really
    // held.
    std::string html(1 << 16, '\0');
    DWORD read = 0;
    ReadFile(file, html.data(), static_cast<DWORD>(html.size()), &read, nullptr);
    CloseHandle(file);
    html.resize(read);
    const vntest::ParsedPage parsed(html);
    size_t shortcuts = 0;
    // Attributes have the form "element.name=value", so a match at position 0 is a list item whose
    // handle starts with "Shortcut-". Each match adds 1 to the count.
    for (const std::string& attribute : parsed.Attributes())
      shortcuts += attribute.find("li.data-handle=Shortcut-") == 0;
    EXPECT_EQ(2u, shortcuts) << html;
    EXPECT_NE(std::string::npos, html.find("data-path=\"\\Vantorial - Sample Server\\")) << html;
  }

  // Adding a shortcut folder of the server's first mapped object deletes the logged page.
  HeldRef<IServerMapStore> objectMap;
  ASSERT_EQ(S_OK, Server()->GetObjectMap(objectMap.out()));
  LONG status = -1;
  objectMap->Load(&status);
  VARIANT number;
  VariantInit(&number);
  V_VT(&number) = VT_I4;
  number.lVal = 1;
  HeldRef<IServerObject> mapped;
  ASSERT_EQ(S_OK, objectMap->OpenEntry(number, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, mapped.out()));
  IVNMapiFolder* added = nullptr;
  // The new folder comes back with a reference of the caller's, released at once because only the
  // effect on the page file matters here.
  ASSERT_EQ(S_OK, static_cast<IVNMapiFolder*>(subtree_)->AddShortcutFolder(mapped.get(), nullptr, 0, &added));
  if (added) added->Release();
  EXPECT_FALSE(Exists(page));

  // The next computation makes it anew.
  bool shown = false;
  std::u16string url;
  // The same folder object is asked again. If it answered from a value kept since the first read,
  // no file would be written and the next check would fail.
  EXPECT_TRUE(ReadWebView(&shown, &url));
  EXPECT_TRUE(Exists(page));
}

// The two selectors differ only in the bit 0x20, so both the page and its announcement can be put
// down to that bit.
TEST_F(FolderHomePageStoreTest, ALoadAskingForTheHomePageMakesItAndAnnouncesTheValue) {
  const std::u16string page = PagePath();
  struct Case {
    ULONG selector;
    bool made;
  } const cases[] = {{0x1, false}, {0x1 | 0x20, true}};
  for (const Case& c : cases) {
    // Each round starts without a page, so a file found after the load was made by that load and
    // not by an earlier round.
    DeleteFolderHomePage(subtree_);
    ASSERT_FALSE(Exists(page));
    vntest::ObjectNoticeSink sink;
    ULONG connection = 0;
    // The sink is registered after the deletion, so that it listens for what the load announces.
    ASSERT_EQ(S_OK, logged_.store->Advise(kEntryIdBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(subtree_->GetEntryId())),
                                         fnevObjectModified, &sink, &connection));
    EXPECT_TRUE(SUCCEEDED(subtree_->RefreshFromServer(c.selector, nullptr, nullptr, nullptr, nullptr))) << c.selector;
    // A notice waiting in the thread's message queue would reach the sink after the counts are
    // read, so the queue is emptied first.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_EQ(c.made, Exists(page)) << c.selector;
    EXPECT_EQ(c.made, std::count(sink.modified.begin(), sink.modified.end(), PR_FOLDER_WEBVIEWINFO) == 1) << c.selector;
    // The sink lives on the stack of this round and must be disconnected before it goes out of
    // scope.
    EXPECT_EQ(S_OK, logged_.store->Unadvise(connection));
  }
}

TEST_F(FolderHomePageStoreTest, AValueOutlookWroteIsReadBackForTheStore) {
  const std::vector<BYTE> bytes = EncodeWebViewInfo(true, u"https://intranet.example/start");
  SPropValue written = {};
  written.ulPropTag = PR_FOLDER_WEBVIEWINFO;
  written.Value.bin.cb = static_cast<ULONG>(bytes.size());
  // The property only points into the vector, which therefore has to stay alive and unchanged
  // through SetProps.
  written.Value.bin.lpb = const_cast<BYTE*>(bytes.data());
  // Written as Outlook writes it: through IMAPIFolder::SetProps.
  ASSERT_EQ(S_OK, static_cast<IMAPIFolder*>(subtree_)->SetProps(1, &written, nullptr));
  bool shown = false;
  std::u16string url;
  ASSERT_TRUE(ReadWebView(&shown, &url));
  EXPECT_TRUE(shown);
  EXPECT_EQ("https://intranet.example/start", WideToUtf8(url));
  // A new folder object of the store reads the same setting.
  VNMAPIFolder* fresh = nullptr;
  ASSERT_EQ(S_OK, logged_.Object()->OpenIpmSubtree(&fresh));
  MAPIPropValues values(2);
  ASSERT_EQ(S_OK, ComputeFolderWebViewProp(fresh, values));
  static_cast<IVNMapiFolder*>(fresh)->Release();
  ASSERT_EQ(1u, values.Count());
  // The folder is already released here, so the computed value must not depend on memory that the
  // folder owned.
  ASSERT_TRUE(DecodeWebViewInfo(values[0].Value.bin.lpb, values[0].Value.bin.cb, &shown, &url));
  EXPECT_EQ("https://intranet.example/start", WideToUtf8(url));
  EXPECT_FALSE(Exists(PagePath())) << "a chosen URL needs no page";
}

}  // namespace
