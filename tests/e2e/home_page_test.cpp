// Folder home pages as Outlook reads them through the store: a machine whose administrator
// turned generated home pages on ("GenerateHomePages") and whose Outlook 16 lets stores
// other than the default one run page script (the policy "NonDefaultStoreScript"), the
// desktop client's home-page pieces installed. GetProps of PR_FOLDER_WEBVIEWINFO on the IPM
// top folder writes the page into the Work folder, logged, listing the server's shortcuts
// and top collections with every server value escaped, and the value carries the page's
// file URL; a workspace's value is the server's view of it; a value Outlook writes is read
// back by a later logon; a new shortcut folder deletes the page, which the next read makes
// anew.
#include "store_logon_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storekit/vncms_interfaces.h"
#include "tests/messages/pages/page_parse.h"
#include "vnclient/ids.h"
#include "vnclient/installation.h"
#include "vnclient/item_requests.h"
#include "vnclient/server.h"
#include "vnoutlook/registration.h"

namespace {

using rttest::Ref;
using namespace storetest;

constexpr ULONG kOutlookMajor = 16;
constexpr const WCHAR* kPolicyKey = u"Software\\Policies\\Microsoft\\Office\\16.0\\Outlook\\Security";
constexpr const WCHAR* kPolicyValue = u"NonDefaultStoreScript";

// PR_FOLDER_WEBVIEWINFO's layout: version 2, type 1, the shown flag at 8, the URL's byte
// count at 40, the UTF-16 URL at 44, then a zero dword.
constexpr size_t kFlagsOffset = 8;
constexpr size_t kUrlBytesOffset = 40;
constexpr size_t kUrlOffset = 44;
constexpr size_t kFixedBytes = 48;
constexpr ULONG kShownFlag = 0x1;

// A shortcut's name that is markup, quotes and a letter beyond ASCII (UTF-8).
constexpr const char* kHostileName = "<script>alert(1)</script>\"Q&A\" 'Ü'";

struct WebView {
  bool found = false;
  ULONG flags = 0;
  std::u16string url;
};

ULONG Dword(const BYTE* at) {
  ULONG value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The folder's value, decoded and checked against its layout.
WebView ReadWebView(IMAPIFolder* folder) {
  WebView view;
  LPSPropValue value = nullptr;
  if (HrGetOneProp(folder, PR_FOLDER_WEBVIEWINFO, &value) != S_OK) return view;
  const SBinary& bin = value->Value.bin;
  EXPECT_GE(bin.cb, kFixedBytes);
  if (bin.cb >= kFixedBytes) {
    const ULONG urlBytes = Dword(bin.lpb + kUrlBytesOffset);
    EXPECT_EQ(Dword(bin.lpb), 2u);
    EXPECT_EQ(Dword(bin.lpb + 4), 1u);
    EXPECT_EQ(bin.cb, urlBytes + kFixedBytes) << "48 + n bytes";
    EXPECT_EQ(Dword(bin.lpb + kUrlOffset + urlBytes), 0u);
    view.found = bin.cb == urlBytes + kFixedBytes && urlBytes >= 2;
    view.flags = Dword(bin.lpb + kFlagsOffset);
    if (view.found) {
      view.url.resize(urlBytes / 2 - 1);
      std::memcpy(view.url.data(), bin.lpb + kUrlOffset, view.url.size() * 2);
    }
  }
  MAPIFreeBuffer(value);
  return view;
}

// A value as Outlook writes it when the user sets the folder's home page.
std::vector<BYTE> OutlookWrittenValue(const std::u16string& url, ULONG flags) {
  const ULONG urlBytes = static_cast<ULONG>((url.size() + 1) * 2);
  std::vector<BYTE> value(urlBytes + kFixedBytes, 0);
  const ULONG head[] = {2, 1, flags};
  std::memcpy(value.data(), head, sizeof head);
  std::memcpy(value.data() + kUrlBytesOffset, &urlBytes, sizeof urlBytes);
  std::memcpy(value.data() + kUrlOffset, url.c_str(), urlBytes);
  return value;
}

// The handles of the page's list items: its shortcuts and its top collections.
void ListedHandles(const vntest::ParsedPage& page, std::vector<std::string>* shortcuts,
                   std::vector<std::string>* collections) {
  for (const std::string& attribute : page.Attributes()) {
    EXPECT_EQ(attribute.find("script."), std::string::npos) << attribute;
    const std::string prefix = "li.data-handle=";
    if (attribute.find(prefix) != 0) continue;
    const std::string handle = attribute.substr(prefix.size());
    (handle.find("Shortcut-") == 0 ? shortcuts : collections)->push_back(handle);
  }
}

// The server root's collections and workspaces, as the top folder's sub-folder load lists
// them (no wiki, no saved query).
const std::vector<std::string> kTopCollections = {"Workspace-11", "Workspace-12", "Collection-13", "Collection-14",
                                                  "Collection-600"};

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HomePageTest : public StoreLogonTest {
 protected:
  // Read by the library when it loads: generation on, Outlook 16's registration.
  void WriteMachineOptions() override {
    SetMachineOption(u"GenerateHomePages", 1);
    ASSERT_EQ(vnoutlook::RegisterOutlookClasses(kOutlookMajor), static_cast<DWORD>(ERROR_SUCCESS));
  }
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);
    StoreLogonTest::SetUp();
    SetPolicy(true);
    vnclient::sim::InstallationFolders folders;
    std::string error;
    ASSERT_TRUE(vnclient::sim::WriteClientInstallation(install_.host(), &folders, &error)) << error;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\WebView").c_str(), 0, nullptr,
                              0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string dataFolder = install_(u"Data\\Falrune\\HomePage");
    RegSetValueExW(key, u"DataFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(dataFolder.c_str()),
                   static_cast<DWORD>((dataFolder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  void TearDown() override {
    subtree_.reset();
    store_.reset();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
    StoreLogonTest::TearDown();
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Policies");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);
    vnoutlook::UnregisterOutlookClasses();
  }
  static void SetPolicy(bool allowed) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPolicyKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD value = allowed ? 1 : 0;
    RegSetValueExW(key, kPolicyValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // A session of the profile, the mapped server's store and its IPM top folder.
  void LogonToSubtree() {
    subtree_.reset();
    store_.reset();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
    Logon(session_);
    OpenStore(session_.p, StoreIds(session_.p)[0], store_);
    OpenIpmSubtree(store_.p, subtree_);
  }
  // The generated page of the sample server (id 1) in the Work folder: host path and URL.
  std::string PageFile() const { return scratch_.host() + "/Work/Webvw_Server_1.htm"; }
  std::u16string PageUrl() const {
    std::u16string url = u"file:///";
    for (char16_t c : scratch_(u"Work\\Webvw_Server_1.htm")) url += c == u'\\' ? u'/' : c == u':' ? u'|' : c;
    return url;
  }
  bool PageExists() const { return std::filesystem::exists(PageFile()); }
  // What the store keeps for its server under "VNCMS\WebView\<profile key>\1".
  std::u16string StoredRootUrl() {
    HKEY webView = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\WebView").c_str(), 0, KEY_READ,
                      &webView) != ERROR_SUCCESS)
      return u"<none>";
    std::u16string found = u"<none>";
    WCHAR profileKey[256];
    for (DWORD i = 0;; ++i) {
      DWORD chars = 256;
      if (RegEnumKeyExW(webView, i, profileKey, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY server = nullptr;
      if (RegOpenKeyExW(webView, (std::u16string(profileKey) + u"\\1").c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS)
        continue;
      WCHAR url[300] = {};
      DWORD bytes = sizeof url;
      DWORD type = 0;
      if (RegQueryValueExW(server, u"RootUrl", nullptr, &type, reinterpret_cast<BYTE*>(url), &bytes) == ERROR_SUCCESS)
        found = url;
      RegCloseKey(server);
    }
    RegCloseKey(webView);
    return found;
  }

  vntest::ScratchFolder install_{"vnhomepageinstall"};
  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
};

TEST_F(HomePageTest, TheTopFoldersValueGeneratesThePageOfShortcutsAndCollections) {
  // A shortcut renamed on the server: its name reaches the page only as text.
  ASSERT_TRUE(vnclient::sim::RenameServerObject("Collection-15", kHostileName));
  LogonToSubtree();
  ASSERT_FALSE(PageExists());
  vnclient::sim::ClearItemRequests();
  const WebView view = ReadWebView(subtree_.p);
  ASSERT_TRUE(view.found);
  EXPECT_EQ(view.flags, kShownFlag);
  EXPECT_EQ(view.url, PageUrl());
  ASSERT_TRUE(PageExists());
  // Logged, so that only this page is ever deleted.
  const std::string log = ReadHostFile(scratch_.host() + "/Logs/VnFileCreation.log");
  EXPECT_NE(log.find("Webvw_Server_1.htm> <CREATER=VNCMS.Webview>"), std::string::npos) << log;

  const std::string html = ReadHostFile(PageFile());
  const vntest::ParsedPage page(html);
  ASSERT_TRUE(page.Parsed());
  // Both shortcuts numbered 2 and 3, the collections after the mid piece (4).
  std::vector<std::string> shortcuts;
  std::vector<std::string> collections;
  ListedHandles(page, &shortcuts, &collections);
  EXPECT_EQ(shortcuts, (std::vector<std::string>{"Shortcut-15", "Shortcut-12"})) << html;
  EXPECT_EQ(page.Count("script"), 0u) << "the shortcut's markup is text";
  EXPECT_NE(page.AllText().find(kHostileName), std::string::npos) << html;
  // Nothing is cached yet: the top folder loads its sub-folders from the server, as its
  // folder tree's load asks for them (the root's collections and workspaces).
  EXPECT_EQ(collections, kTopCollections) << html;
  size_t subfolderLoads = 0;
  for (const vnclient::sim::ItemRequest& request : vnclient::sim::ItemRequests())
    subfolderLoads += request.call == "FetchChildren" && request.classFilter == "Collection;Workspace";
  EXPECT_EQ(subfolderLoads, 1u);
  EXPECT_NE(page.AllText().find("Policies"), std::string::npos);
  EXPECT_EQ(page.Attribute("h2", 1, "data-seq"), "4");
  EXPECT_NE(html.find("data-path=\"\\Vantorial - Sample Server\\Policies\""), std::string::npos) << html;

  // Outlook 16 without the policy value: the page stays, the value says it is not shown.
  SetPolicy(false);
  const WebView off = ReadWebView(subtree_.p);
  EXPECT_TRUE(off.found);
  EXPECT_EQ(off.flags, 0u);
  EXPECT_EQ(off.url, PageUrl());
}

TEST_F(HomePageTest, AWorkspaceShowsTheServersViewOfIt) {
  LogonToSubtree();
  Ref<IMAPIFolder> finance;
  OpenById(store_.p, ChildId(subtree_.p, u"Finance (Vantorial Workspace)"), finance);
  ASSERT_NE(finance.p, nullptr);
  const WebView view = ReadWebView(finance.p);
  ASSERT_TRUE(view.found);
  EXPECT_EQ(view.flags, kShownFlag);
  EXPECT_EQ(view.url, u"https://dms.halvik.example/vncgi/vn.py/vnweb/View/Workspace-12");
  EXPECT_FALSE(PageExists()) << "a workspace's value makes no page";
  // A collection has no home page.
  Ref<IMAPIFolder> policies;
  OpenById(store_.p, ChildId(subtree_.p, u"Policies"), policies);
  ASSERT_NE(policies.p, nullptr);
  EXPECT_FALSE(ReadWebView(policies.p).found);
}

TEST_F(HomePageTest, AValueOutlookWritesIsReadBackByTheNextLogon) {
  const std::u16string chosen = u"https://intranet.halvik.example/start";
  LogonToSubtree();
  std::vector<BYTE> written = OutlookWrittenValue(chosen, kShownFlag);
  SPropValue value{};
  value.ulPropTag = PR_FOLDER_WEBVIEWINFO;
  value.Value.bin.cb = static_cast<ULONG>(written.size());
  value.Value.bin.lpb = written.data();
  ASSERT_EQ(subtree_->SetProps(1, &value, nullptr), S_OK);
  EXPECT_EQ(StoredRootUrl(), chosen);

  // Another session: the store is opened anew and shows the user's page; none is generated.
  LogonToSubtree();
  const WebView view = ReadWebView(subtree_.p);
  ASSERT_TRUE(view.found);
  EXPECT_EQ(view.url, chosen);
  EXPECT_EQ(view.flags, kShownFlag);
  EXPECT_FALSE(PageExists());
}

TEST_F(HomePageTest, ANewShortcutFolderDeletesThePageAndTheNextReadMakesItAnew) {
  LogonToSubtree();
  ASSERT_TRUE(ReadWebView(subtree_.p).found);
  ASSERT_TRUE(PageExists());
  // Outlook's folder tree reads the top folder's sub-folders: from now on they are cached.
  ASSERT_FALSE(ChildId(subtree_.p, u"Policies").empty());

  // The server's first mapped object, from the desktop client's map, as the add-in passes it.
  Ref<IServerMapStore> map;
  ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IServerMapStore, map.out_void()),
            S_OK);
  LONG status = -1;
  ASSERT_EQ(map->Load(&status), S_OK);
  VARIANT_BOOL atEnd = VARIANT_TRUE;
  ASSERT_EQ(map->BeginEnum(&atEnd), S_OK);
  Ref<IServerObject> server;
  ASSERT_EQ(map->Next(&atEnd, server.out()), S_OK);
  Ref<IServerMapStore> objectMap;
  ASSERT_EQ(server->GetObjectMap(objectMap.out()), S_OK);
  objectMap->Load(&status);
  VARIANT number;
  VariantInit(&number);
  V_VT(&number) = VT_I4;
  number.lVal = 1;
  Ref<IServerObject> mapped;
  ASSERT_EQ(objectMap->OpenEntry(number, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, mapped.out()), S_OK);

  Ref<IVNMapiFolder> own;
  ASSERT_EQ(subtree_->QueryInterface(IID_IVNMapiFolder, own.out_void()), S_OK);
  Ref<IVNMapiFolder> added;
  ASSERT_EQ(own->AddShortcutFolder(mapped.p, nullptr, 0, added.out()), S_OK);
  EXPECT_FALSE(PageExists());
  vnclient::sim::ClearItemRequests();
  const WebView again = ReadWebView(subtree_.p);
  EXPECT_TRUE(again.found);
  EXPECT_EQ(again.url, PageUrl());
  ASSERT_TRUE(PageExists());
  // The new page lists the cached server containers; the shortcut folder, a link to another
  // object, is none of them.
  const std::string html = ReadHostFile(PageFile());
  std::vector<std::string> shortcuts;
  std::vector<std::string> collections;
  ListedHandles(vntest::ParsedPage(html), &shortcuts, &collections);
  std::vector<std::string> sorted = collections;
  std::vector<std::string> expected = kTopCollections;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected) << html;
  for (const vnclient::sim::ItemRequest& request : vnclient::sim::ItemRequests())
    EXPECT_NE(request.call, "FetchChildren") << "the cached sub-folders are listed without the server: " << request.handle;
}

}  // namespace
