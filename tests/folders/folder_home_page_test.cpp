// Folder home pages: the web view value, the store's settings and switches, and the page
// generated from the project's home-page templates for the hostile sample server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storekit/properties/prop_values.h"
#include "folders/folder_home_page.h"
#include "folders/folder_home_page_value.h"
#include "folders/home_page_writer.h"
#include "messages/pages/page_values.h"
#include "messages/pages/page_values_html.h"
#include "state/global_options.h"
#include "support/support_core.h"
#include "tests/messages/pages/page_parse.h"
#include "tests/messages/pages/summary_fixture.h"
#include "vnclient/item_collection.h"

namespace {

namespace fs = std::filesystem;
using vntest::ItemRef;

using vntest::U8;
// Checks folder home pages from the stored bytes up to the finished HTML. The first tests encode
// and decode the web view value and derive site keys, with no server involved. The later ones hand
// a TestHomePageFolder to ComputeWebViewProp or FolderWebViewProp, which consult the settings
// under this profile key and server number 7 and may write a page file. FolderHomePageTest
// prepares those settings and the template folder, and ParsedPage reads the result back so that
// order, numbering and escaping can be compared.
const std::u16string kProfileKey = u"MAPIProfile_1A2B3C4D";

// Ten characters give 70 bytes: 44 before the URL, 22 for the URL with its two-byte terminator,
// and 4 zero bytes at the end. The size at offset 40 counts the terminator but not the trailing
// zeros. An empty URL still has its terminator, which gives 44 + 2 + 4 = 50.
TEST(WebViewValueTest, LayoutIsFortyEightBytesAroundTheUrl) {
  const std::vector<BYTE> value = EncodeWebViewInfo(true, u"0123456789");
  ASSERT_EQ(70u, value.size());
  // Puts four bytes together with the lowest first, as the value stores its numbers.
  const auto dword = [&](size_t at) { return value[at] | value[at + 1] << 8 | value[at + 2] << 16 | value[at + 3] << 24; };
  EXPECT_EQ(2, dword(0));
  EXPECT_EQ(1, dword(4));
  EXPECT_EQ(1, dword(8));
  EXPECT_EQ(22, dword(40));
  for (size_t at = 12; at < 40; ++at) EXPECT_EQ(0, value[at]) << at;
  EXPECT_EQ('0', value[44]);
  EXPECT_EQ(0, dword(66));
  EXPECT_EQ(48u + 2u, EncodeWebViewInfo(false, u"").size());
  // Byte 8 is the low byte of the shown flag, the number that was 1 in the value above.
  EXPECT_EQ(0, EncodeWebViewInfo(false, u"x")[8]);

  bool shown = false;
  std::u16string url;
  ASSERT_TRUE(DecodeWebViewInfo(value.data(), value.size(), &shown, &url));
  EXPECT_TRUE(shown);
  EXPECT_EQ("0123456789", U8(url));
}

// Each case spoils one thing in a value that would otherwise decode. The URL has 9 characters, so
// its true size is 20; a size of 4 covers just "ht" and leaves the terminator outside, which is
// refused even though the bytes are there.
TEST(WebViewValueTest, ValuesThatDoNotHoldTogetherSayNothing) {
  std::vector<BYTE> good = EncodeWebViewInfo(true, u"http://x/");
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"shorter than 48 bytes", std::vector<BYTE>(good.begin(), good.begin() + 47)},
      {"size beyond the value", [&] { auto b = good; b[40] = 0xFF; b[41] = 0xFF; return b; }()},
      {"size near 4 GiB", [&] { auto b = good; b[43] = 0xFF; return b; }()},
      {"no terminator within the size", [&] { auto b = good; b[40] = 4; return b; }()},
      {"zero size", [&] { auto b = good; b[40] = 0; return b; }()},
  };
  for (const Case& c : cases) {
    // Both results start with contents that a refusal must clear, so a decoder that returned false
    // without touching them would fail here.
    bool shown = true;
    std::u16string url = u"left";
    EXPECT_FALSE(DecodeWebViewInfo(c.bytes.data(), c.bytes.size(), &shown, &url)) << c.what;
    EXPECT_FALSE(shown) << c.what;
    EXPECT_TRUE(url.empty()) << c.what;
  }
}

// The key is the host and the path before "/vncgi/", with slashes turned into underscores. Other
// unwanted characters vanish, so "h:8080/a/b" becomes "h8080_a_b". Dots are collapsed after that
// removal: in "..\..\win" the backslashes go first, the four dots become one, and ".win" is left.
TEST(SiteKeyTest, KeysKeepOnlySafeCharacters) {
  struct Case {
    std::u16string url;
    HRESULT result;
    std::string key;
  } cases[] = {
      {u"https://dms.halvik.example/vncgi/vn.py/", S_OK, "dms.halvik.example"},
      {u"https://h.example/docs/vncgi/vn.py/", S_OK, "h.example_docs"},
      {u"https://h.example", S_OK, "h.example"},
      {u"http://h:8080/a/b/vncgi/vn.py/Get/x", S_OK, "h8080_a_b"},
      {u"https://../../x/vncgi/vn.py/", S_OK, "._._x"},
      {u"https://e\"vil<script>/..\\..\\win/vncgi/vn.py/", S_OK, "evilscript_.win"},
      {u"no scheme here", E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    // The preset text shows that a refused URL empties the key instead of leaving the caller's old
    // one.
    std::u16string key = u"left";
    EXPECT_EQ(c.result, MakeSiteKey(c.url, &key)) << U8(c.url);
    EXPECT_EQ(c.key, U8(key)) << U8(c.url);
    // The key becomes the start of an image file name, so it must hold no step to a parent folder,
    // whatever the URL contained.
    EXPECT_EQ(std::string::npos, U8(key).find("..")) << U8(c.url);
  }
}

// A folder of the sample server for the home page: the IPM top folder or a workspace.
class TestHomePageFolder : public HomePageFolder {
 public:
  // The server pointer is kept without a reference, so the fixture's server must outlive this
  // folder.
  TestHomePageFolder(IServerObject* server, int kind) : server_(server), kind_(kind) {}
  int GetKind() override { return kind_; }
  ULONG GetServerId() override { return vntest::kPageServerId; }
  std::u16string GetProfileKey() override { return kProfileKey; }
  // Markup and a non-ASCII letter in the name show whether the page escapes text and writes UTF-8;
  // the letter has to appear as the bytes C3 9C.
  std::u16string GetStoreShortName() override { return u"Vantorial - Lab <b>\u00DC</b>"; }
  HRESULT GetServerObject(IServerObject** server) override {
    // This reference belongs to the caller, who releases it; the folder's own pointer stays
    // uncounted.
    server_->AddRef();
    *server = server_;
    return S_OK;
  }
  // The two values differ so that the page's data-store attribute shows which one was used.
  HRESULT GetEntryIdsHex(std::u16string* folderHex, std::u16string* storeHex) override {
    *folderHex = u"00AA";
    *storeHex = u"00BB";
    return S_OK;
  }
  HRESULT NewServerItemWithProps(IItemObj** item) override {
    // The item is the same one for every folder kind and does not follow the handle member, which
    // only GetServerHandle answers.
    BSTR handle = SysAllocString(u"Workspace-10");
    const HRESULT result = server_->OpenItem(handle, item);
    SysFreeString(handle);
    return result;
  }
  std::u16string GetServerHandle() override { return handle; }
  // The folder's answer without the Outlook policy (the folder object's own matter).
  HRESULT IsHomePageDisabled() override {
    // Just these two kinds have a home page, and any other kind is refused before the settings are
    // read.
    if (kind_ != kFolderKindIpmSubtree && kind_ != kFolderKindWorkspace) return MAPI_E_NO_SUPPORT;
    // Gives 0 while the store's pages are enabled and 1 while they are switched off. The result
    // works as a number for "disabled", so S_OK here does not mean yes.
    return ReadStoreHomePagesEnabled(kProfileKey, GetServerId()) ? 0 : 1;
  }
  // Answers true once in the life of the object, which is how repeated computations end up with a
  // single post-login helper.
  bool TakePostLoginTurn() override {
    if (postLoginTaken) return false;
    postLoginTaken = true;
    return true;
  }
  HRESULT CreatePostLoginHelper() override {
    ++postLoginCalls;
    return S_OK;
  }
  HRESULT ListCachedTopCollections(std::vector<IItemObj*>* items) override {
    // An empty name yields a null entry, so callers have to cope with gaps in the list. Every
    // other entry carries the reference OpenItem gave, which passes to the caller; it is null too
    // if the item could not be opened.
    for (const std::string& name : cached) {
      if (name.empty()) {
        items->push_back(nullptr);
        continue;
      }
      BSTR handle = SysAllocString(std::u16string(name.begin(), name.end()).c_str());
      IItemObj* item = nullptr;
      server_->OpenItem(handle, &item);
      SysFreeString(handle);
      items->push_back(item);
    }
    return S_OK;
  }
  HRESULT LoadTopCollectionsFromServer(IItemCollection** children) override {
    // Counted before anything can fail, so a test that expects no server access also notices an
    // unsuccessful attempt.
    ++serverLoads;
    IItemObj* top = nullptr;
    const HRESULT opened = NewServerItemWithProps(&top);
    if (FAILED(opened)) return opened;
    const HRESULT result = top->GetChildren(vnclient::kChildrenContents, children);
    // The parent item is needed only to obtain its children. The collection goes to the caller
    // with its own reference.
    top->Release();
    return result;
  }

  std::vector<std::string> cached;  // handles; "" stands for one whose item cannot be had
  std::u16string handle = u"Workspace-12";
  int serverLoads = 0;
  int postLoginCalls = 0;
  bool postLoginTaken = false;

 private:
  // Borrowed from the fixture, not counted.
  IServerObject* server_;
  int kind_;
};

// Adds the store's web view settings to the page machine and reads back what generation leaves in
// its Work folder. Generation is allowed at the start of each test, and a test that wants it off
// says so.
class FolderHomePageTest : public vntest::PageMachineTest {
 protected:
  void SetUp() override {
    vntest::PageMachineTest::SetUp();
    // Templates are looked up through this setting, so tests can remove or replace single pieces
    // in the scratch installation.
    vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\VNCMS\\WebView", u"DataFolder",
                           Path(u"Install\\Data\\Falrune\\HomePage"));
    AllowGeneration(true);
  }
  void TearDown() override {
    // The options are shared by the whole process, so a test that forbade generation would
    // otherwise influence the next one.
    ResetGlobalOptions();
    vntest::PageMachineTest::TearDown();
  }
  void AllowGeneration(bool allowed) {
    // Only the one bit changes; the rest of the option word keeps its values.
    UpdateOptions([&](VNOptionSet& options) {
      options.OptionWord2 = allowed ? options.OptionWord2 & ~kOptionNoHomePageGeneration
                                    : options.OptionWord2 | kOptionNoHomePageGeneration;
    });
  }
  // The last part is the server number, the same 7 that appears in the page's file name.
  std::u16string SettingsKey() const { return vntest::kClientKey + u"\\VNCMS\\WebView\\" + kProfileKey + u"\\7"; }
  std::string PagePath() const { return HostPath("Work/Webvw_Server_7.htm"); }
  std::string ReadPage() const {
    // Binary mode keeps line ends and UTF-8 bytes as written. A missing file reads as an empty
    // string.
    std::ifstream in(PagePath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The value ComputeWebViewProp gives: its URL and flag, or false for the error value.
  bool Compute(HomePageFolder& folder, std::u16string* url, bool* shown) {
    MAPIPropValues values(4);
    // The call succeeds and gives one value in either case. Having no home page is told by an
    // error entry under the same property number, not by the result code.
    EXPECT_EQ(S_OK, ComputeWebViewProp(folder, values));
    EXPECT_EQ(1u, values.Count());
    const SPropValue& value = values[0];
    if (value.ulPropTag != PR_FOLDER_WEBVIEWINFO) {
      EXPECT_EQ(PROP_TAG(PT_ERROR, PROP_ID(PR_FOLDER_WEBVIEWINFO)), value.ulPropTag);
      EXPECT_EQ(MAPI_E_NOT_FOUND, value.Value.err);
      return false;
    }
    EXPECT_TRUE(DecodeWebViewInfo(value.Value.bin.lpb, value.Value.bin.cb, shown, url));
    return true;
  }
  std::vector<std::string> Sequences(const vntest::ParsedPage& page) {
    std::vector<std::string> out;
    for (const std::string& attribute : page.Attributes()) {
      const size_t at = attribute.find(".data-seq=");
      // The attribute name with its dot and equals sign has 10 characters, so adding 9 keeps the
      // equals sign: "li.data-seq=2" becomes "li=2". Attributes come in page order, so the list
      // shows both the order of the pieces and their numbers.
      if (at != std::string::npos) out.push_back(attribute.substr(0, at) + attribute.substr(at + 9));
    }
    return out;
  }
};

// Switching a store's pages off clears only the shown flag; the stored URL must survive, so that
// switching them on again needs no new URL.
TEST_F(FolderHomePageTest, ASwitchedOffStoreStillGetsTheValueWithTheFlagClear) {
  vntest::SetStringValue(HKEY_CURRENT_USER, SettingsKey(), u"RootUrl", u"https://intranet.example/home");
  vntest::SetDwordValue(HKEY_CURRENT_USER, SettingsKey(), u"IsEnabled", 0);
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  std::u16string url;
  bool shown = true;
  ASSERT_TRUE(Compute(top, &url, &shown));
  EXPECT_FALSE(shown);
  EXPECT_EQ("https://intranet.example/home", U8(url));
  // The setting's default follows the option word.
  RegDeleteTreeW(HKEY_CURRENT_USER, SettingsKey().c_str());
  // With the settings key gone, the answer comes from the option word alone: 1 while generation is
  // allowed and 0 after it is forbidden.
  EXPECT_EQ(1, ReadStoreHomePagesEnabled(kProfileKey, 7));
  AllowGeneration(false);
  EXPECT_EQ(0, ReadStoreHomePagesEnabled(kProfileKey, 7));
}

// A stored root URL is taken as it is, so the generator must not run and leave a page nobody would
// see.
TEST_F(FolderHomePageTest, RootUrlWinsAndNothingIsGenerated) {
  vntest::SetStringValue(HKEY_CURRENT_USER, SettingsKey(), u"RootUrl", u"https://intranet.example/home");
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  std::u16string url;
  bool shown = false;
  ASSERT_TRUE(Compute(top, &url, &shown));
  EXPECT_TRUE(shown);
  EXPECT_EQ("https://intranet.example/home", U8(url));
  EXPECT_FALSE(fs::exists(PagePath()));
}

// Without a stored URL the generated page would be the only answer, so forbidding generation
// leaves the error value and no file.
TEST_F(FolderHomePageTest, WhileGenerationIsOffThereIsNoValue) {
  AllowGeneration(false);
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  std::u16string url;
  bool shown = false;
  EXPECT_FALSE(Compute(top, &url, &shown));
  EXPECT_FALSE(fs::exists(PagePath()));
  TestHomePageFolder collection(server_, kFolderKindCollection);
  EXPECT_FALSE(Compute(collection, &url, &shown));
}

TEST_F(FolderHomePageTest, GeneratedPageListsShortcutsAndCollectionsInOrder) {
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  std::u16string url;
  bool shown = false;
  ASSERT_TRUE(Compute(top, &url, &shown));
  EXPECT_TRUE(shown);
  ASSERT_TRUE(fs::exists(PagePath()));
  EXPECT_NE(std::string::npos, U8(url).find("/Work/Webvw_Server_7.htm")) << U8(url);
  EXPECT_EQ(0u, U8(url).find("file:///"));
  EXPECT_EQ(S_OK, GetSupportCore().Contains(Path(u"Work\\Webvw_Server_7.htm").c_str())) << "the page is logged";
  DWORD dirty = 0, size = sizeof dirty;
  // The read accepts only a DWORD, so a setting written with another type would fail here.
  // Generating the page leaves it at 1.
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), u"IsDirty", RRF_RT_REG_DWORD, nullptr,
                                        &dirty, &size));
  EXPECT_EQ(1u, dirty);

  const std::string html = ReadPage();
  EXPECT_TRUE(IsWellFormedUtf8(html));
  EXPECT_NE(std::string::npos, html.find("charset=utf-8"));
  const vntest::ParsedPage page(html);
  // head 0 is the title's piece (no data-seq); start 1; two shortcuts 2 and 3; mid 4; the
  // three collections from the server 5, 6, 7; end 8.
  const std::vector<std::string> expected = {"body=1", "li=2", "li=3", "h2=4", "li=5", "li=6", "li=7", "p=8"};
  std::vector<std::string> sequences = Sequences(page);
  // A piece that is skipped, repeated or misplaced shifts the numbers after it, so this one
  // comparison covers the whole sequence.
  EXPECT_EQ(expected, sequences) << html;
  EXPECT_EQ(1, top.serverLoads);
  // Shortcuts carry their handles and paths; names stay text.
  EXPECT_EQ("Shortcut-11", page.Attribute("li", 0, "data-handle"));
  EXPECT_EQ("\\Vantorial - Lab <b>\xC3\x9C</b>\\Reports & <i>Plans</i>", page.Attribute("li", 0, "data-path"));
  // The key is the name percent-encoded as UTF-8: a space gives %20, the ampersand %26, the angle
  // brackets %3C and %3E, and the slash %2F.
  EXPECT_EQ("Reports%20%26%20%3Ci%3EPlans%3C%2Fi%3E", page.Attribute("li", 0, "data-key"));
  EXPECT_EQ("Reports & <i>Plans</i>", page.Text("a", 1));
  // Index 1 is the second list of the page, the one with the collections, which carries the
  // profile key and the store's identifier.
  EXPECT_EQ("MAPIProfile_1A2B3C4D", page.Attribute("ul", 1, "data-profile"));
  EXPECT_EQ("00BB", page.Attribute("ul", 1, "data-store"));
  for (const std::string& name : page.ElementNames()) {
    EXPECT_NE("i", name) << "a collection name's markup became an element";
    EXPECT_NE("b", name) << "the server or store name's markup became an element";
  }
  // The long end line with the server name twice, across the first 2048-byte block.
  EXPECT_NE(std::string::npos, html.find("\">Lab &lt;b&gt;Server&lt;/b&gt; &amp; &quot;Co&quot; and Lab &lt;b&gt;Server"));
  // The site's own logo exists only for the sample site key, so this server gets the common one.
  EXPECT_EQ("images\\logo.gif", page.Attribute("img", 0, "src"));
}

// The entry without an item is passed over and uses up no number: after the middle piece at 4 the
// two collections take 5 and 6, and the end takes 7. The cached order is kept, so Collection-13
// stays ahead of Collection-12.
TEST_F(FolderHomePageTest, CachedCollectionsAreListedWithoutAskingTheServer) {
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  top.cached = {"Collection-13", "", "Collection-12"};
  // Generation is called directly, without ComputeWebViewProp, so its own result can be checked.
  ASSERT_EQ(S_OK, FolderWebViewProp(top).GeneratePage());
  EXPECT_EQ(0, top.serverLoads);
  const vntest::ParsedPage page(ReadPage());
  const std::vector<std::string> expected = {"body=1", "li=2", "li=3", "h2=4", "li=5", "li=6", "p=7"};
  EXPECT_EQ(expected, Sequences(page));
  // Indexes 0 and 1 are the shortcuts' list items, so the collections start at 2.
  EXPECT_EQ("Collection-13", page.Attribute("li", 2, "data-handle"));
  EXPECT_EQ("Collection-12", page.Attribute("li", 3, "data-handle"));
}

TEST_F(FolderHomePageTest, AServerWithoutShortcutsGetsTheNonePiece) {
  std::string text = vntest::kPageServerText;
  // Each pass cuts one line together with its newline, then searches from the start again because
  // the positions have moved.
  for (size_t at = text.find("shortcut = "); at != std::string::npos; at = text.find("shortcut = "))
    text.erase(at, text.find('\n', at) - at + 1);
  // The server object already open was made from the old text, so the changed sample is configured
  // first and the server opened again from a newly loaded map.
  WriteHostFile("Samples/server.txt", text);
  std::string error;
  ASSERT_TRUE(vnclient::sim::Configure(HostPath("Samples"), "", &error)) << error;
  server_->Release();
  // Cleared at once, so that an ASSERT ending the test before the new server is opened does not
  // leave a released pointer in the fixture.
  server_ = nullptr;
  IServerMapStore* store = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                                   reinterpret_cast<void**>(&store)));
  LONG status = 0;
  store->Load(&status);
  VARIANT key;
  VariantInit(&key);
  V_VT(&key) = VT_I4;
  key.lVal = 7;
  // The new reference goes into the fixture's member and replaces the one released above.
  ASSERT_EQ(S_OK, store->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server_));
  store->Release();
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  ASSERT_EQ(S_OK, FolderWebViewProp(top).GeneratePage());
  const vntest::ParsedPage page(ReadPage());
  const std::vector<std::string> sequences = Sequences(page);
  // Guards the indexing below, since a shorter list would be read past its end.
  ASSERT_GE(sequences.size(), 3u);
  // One placeholder item stands where the shortcuts would be and takes number 2, so the middle
  // heading moves up from 4 to 3.
  EXPECT_EQ("li=2", sequences[1]);
  EXPECT_EQ("none", page.Attribute("li", 0, "class"));
  EXPECT_EQ("h2=3", sequences[2]);
}

// Pieces differ in weight: generation fails without the middle piece, but goes on without the one
// for collections.
TEST_F(FolderHomePageTest, AMissingPieceKeepsTheEarlierPage) {
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  ASSERT_EQ(S_OK, FolderWebViewProp(top).GeneratePage());
  const std::string earlier = ReadPage();
  fs::remove(fs::path(folders_.homePage) / "mid_template.htm");
  EXPECT_TRUE(FAILED(FolderWebViewProp(top).GeneratePage()));
  // The old page has to be byte for byte the same, which shows that a failed run does not leave a
  // half-written file in its place.
  EXPECT_EQ(earlier, ReadPage());

  // Without the collection piece the page is still completed.
  WriteHostFile("Install/Data/Falrune/HomePage/mid_template.htm", "<h2 data-seq=\"__VnSeqNum__\">mid</h2>\n");
  // Leaving out this piece drops the collections and their numbers, so the end follows the middle
  // directly with number 5.
  fs::remove(fs::path(folders_.homePage) / "topcoll_template.htm");
  ASSERT_EQ(S_OK, FolderWebViewProp(top).GeneratePage());
  const std::string completed = ReadPage();
  EXPECT_NE(std::string::npos, completed.find("</html>"));
  const std::vector<std::string> expected = {"body=1", "li=2", "li=3", "h2=4", "p=5"};
  EXPECT_EQ(expected, Sequences(vntest::ParsedPage(completed)));
}

// A site's own image is found by putting the site key in front of the file name: "lab.example" and
// "logo.gif" give "lab.examplelogo.gif". While no such file exists the plain name is used. The
// second placeholder lacks its closing part and ends at the quote, yet still gives "x.css".
TEST_F(FolderHomePageTest, SiteImagesPreferTheSitesOwnFile) {
  const std::u16string folder = GetHomePageTemplateFolder();
  HomePageSource source;
  source.server = server_;
  const std::string piece = "<img src=\"__VnSiteImage(logo.gif)__\"><img src=\"__VnSiteCommon(x.css\">\n";
  std::string page;
  ASSERT_EQ(S_OK, FillHomePagePiece(piece, source, {u"n", u"https://lab.example/vncgi/vn.py/", u"", u"", 0}, folder, &page));
  EXPECT_EQ("<img src=\"images\\logo.gif\"><img src=\"x.css\">\n", page);
  WriteHostFile("Install/Data/Falrune/HomePage/images/lab.examplelogo.gif", "GIF89a");
  // Emptied so that the second comparison sees only the second fill.
  page.clear();
  ASSERT_EQ(S_OK, FillHomePagePiece(piece, source, {u"n", u"https://lab.example/vncgi/vn.py/", u"", u"", 0}, folder, &page));
  EXPECT_EQ("<img src=\"images\\lab.examplelogo.gif\"><img src=\"x.css\">\n", page);
}

TEST_F(FolderHomePageTest, OutlooksValueIsKeptForTheStore) {
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  // Stores a value as if Outlook had set it, then reads the flag and URL through a new settings
  // object, so the result is what was kept for the profile and server rather than something held
  // by the folder.
  const auto stored = [&](const std::vector<BYTE>& bytes, ULONG type = PT_BINARY) {
    SPropValue value = {};
    value.ulPropTag = PROP_TAG(type, PROP_ID(PR_FOLDER_WEBVIEWINFO));
    value.Value.bin.cb = static_cast<ULONG>(bytes.size());
    value.Value.bin.lpb = const_cast<BYTE*>(bytes.data());
    EXPECT_EQ(S_OK, FolderWebViewProp(top).LoadFromValue(value));
    WebViewSettings settings(kProfileKey, 7);
    return std::make_pair(settings.ReadIsEnabled(0x100000), U8(settings.ReadRootUrl()));
  };
  EXPECT_EQ(std::make_pair(DWORD{1}, std::string("https://x.example/")), stored(EncodeWebViewInfo(true, u"https://x.example/")));
  EXPECT_EQ(std::make_pair(DWORD{0}, std::string("")), stored(EncodeWebViewInfo(false, u"")));
  // Broken and empty values are empty: no page, so nothing is shown.
  std::vector<BYTE> broken = EncodeWebViewInfo(true, u"https://x.example/");
  // The URL has 18 characters, so the value is 86 bytes long with a size of 38. The new size of
  // 240 reaches far beyond the end, and the value counts as empty.
  broken[40] = 0xF0;
  EXPECT_EQ(std::make_pair(DWORD{0}, std::string("")), stored(broken));
  EXPECT_EQ(std::make_pair(DWORD{0}, std::string("")), stored({}));
  // With the generated page present, an empty value keeps the page.
  ASSERT_EQ(S_OK, FolderWebViewProp(top).GeneratePage());
  // An empty value now falls back on the generated page: its URL is stored and the flag is set,
  // where the same input gave 0 and no URL before.
  const auto withPage = stored({});
  EXPECT_EQ(DWORD{1}, withPage.first);
  EXPECT_NE(std::string::npos, withPage.second.find("Webvw_Server_7.htm"));
}

// Deletion answers 1 when it has nothing of its own to remove, either because there is no file or
// because the file's path was never logged. A file that merely has the right name is left alone.
TEST_F(FolderHomePageTest, OnlyALoggedPageIsDeleted) {
  TestHomePageFolder top(server_, kFolderKindIpmSubtree);
  EXPECT_EQ(1, FolderWebViewProp(top).DeletePage()) << "no page";
  WriteHostFile("Work/Webvw_Server_7.htm", "not ours");
  EXPECT_EQ(1, FolderWebViewProp(top).DeletePage());
  EXPECT_TRUE(fs::exists(PagePath()));
  // The handwritten file makes way, so the page deleted next is one that generation wrote and
  // logged.
  fs::remove(PagePath());
  ASSERT_EQ(S_OK, FolderWebViewProp(top).GeneratePage());
  EXPECT_EQ(S_OK, FolderWebViewProp(top).DeletePage());
  EXPECT_FALSE(fs::exists(PagePath()));
  TestHomePageFolder workspace(server_, kFolderKindWorkspace);
  // Workspaces show an address on the server and have no page file, so the request is refused
  // instead of answered with 1.
  EXPECT_EQ(MAPI_E_NO_SUPPORT, FolderWebViewProp(workspace).DeletePage());
}

// The address is the server's URL, "vnweb/View/" and the folder's handle. The helper for the first
// showing is asked for once, however often the value is computed.
TEST_F(FolderHomePageTest, WorkspacesShowTheServersViewOnce) {
  TestHomePageFolder workspace(server_, kFolderKindWorkspace);
  std::u16string url;
  bool shown = false;
  ASSERT_TRUE(Compute(workspace, &url, &shown));
  EXPECT_TRUE(shown);
  EXPECT_EQ(std::string(vntest::kPageServerUrl) + "vnweb/View/Workspace-12", U8(url));
  ASSERT_TRUE(Compute(workspace, &url, &shown));
  EXPECT_EQ(1, workspace.postLoginCalls) << "once per folder object";
  // Encoding keeps the handle within a single path segment: the quote becomes %22 and each slash
  // %2F, while the dots stay and no longer form a parent step.
  workspace.handle = u"Workspace-1\"/../x";
  ASSERT_TRUE(Compute(workspace, &url, &shown));
  EXPECT_EQ(std::string(vntest::kPageServerUrl) + "vnweb/View/Workspace-1%22%2F..%2Fx", U8(url));
  // Switched off: the value stays, no post-login object.
  vntest::SetDwordValue(HKEY_CURRENT_USER, SettingsKey(), u"IsEnabled", 0);
  // A new folder object is needed here, because the first has used its turn and would not call the
  // helper again even while enabled.
  TestHomePageFolder off(server_, kFolderKindWorkspace);
  ASSERT_TRUE(Compute(off, &url, &shown));
  EXPECT_FALSE(shown);
  EXPECT_EQ(0, off.postLoginCalls);
}

}  // namespace
