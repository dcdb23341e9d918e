// A staged machine for the page tests: the support core on a scratch folder, the client's
// installation (templates and images) named in the registry, and the simulated client on a
// small server whose values are hostile to HTML (markup, quotes, braces, backslashes,
// non-ASCII).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ole.h"
#include "support/core_link.h"
#include "tests/support/support_machine_fixture.h"
#include "vnclient/installation.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vntest {

// kPageServerText repeats this number as its id, and SetUp opens the store entry by it, so the two
// must change together.
inline constexpr unsigned long kPageServerId = 7;
inline constexpr const char* kPageServerUrl = "https://lab.example/vncgi/vn.py/";
// A std::string, so that tests can append a verb and a handle with a plain +. The base already
// ends in a slash, so "Get/Document-100" is added without one.
inline const std::string kPageBase{kPageServerUrl};

// The hostile values the sample server carries (UTF-8), one per field the pages show.
inline constexpr const char* kHostileTitle = "<img src=x onerror=alert(1)>Plan & \"Budget\" 'Q' {x} \\ \xC3\x9C";
// Mixes markup that the page keeps (the bold text, the image) with markup it must drop (the
// script, the handlers, the javascript: link). The file page test counts elements by it, so one
// more bold element or link here changes its expected numbers.
inline constexpr const char* kHostileSummary =
    "<b>Bold</b><script>alert(2)</script><a href=\"javascript:alert(3)\" onclick=\"steal()\">link</a>"
    "<img src=\"https://lab.example/i.png\" onerror=\"alert(4)\"> {brace} \\back \xE2\x82\xAC";

inline const char* const kPageServerText = R"([Server]
id = 7
name = Lab <b>Server</b> & "Co"
url = https://lab.example/vncgi/vn.py/
version = 0x60000
user = User-2
root = Workspace-10
shortcut = Collection-11
shortcut = Collection-12
)";

// A value in the sample text form (a backslash is written twice).
inline std::string SampleValue(const char* value) {
  // Only the backslash changes: the title's "{x} \" goes into the sample text as "{x} \\". Every
  // other byte is copied as it is, so a value with a line break in it would not stay on its own
  // line.
  std::string out;
  for (const char* p = value; *p; ++p) {
    if (*p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

// The objects come in contrasting pairs. Document-100 has three parents, a lock and a modification
// after its creation; Document-101 has one parent, no lock and two equal times. Event-140 has a
// time and a repeat; Event-141 has neither, though it does carry a num_repeat.
inline std::string PageObjectsText() {
  // The raw literal needs its x delimiter because the handler x()" in Event-140 would end a plain
  // one. It is closed around each inserted value, since an escape such as \xC3 is not read inside
  // it.
  return std::string(R"x([User-2]
name = Zor Ozo
created = 2024-01-02T09:00:00Z

[User-3]
name = Eve <script>alert('u')</script>
created = 2024-01-02T09:00:00Z

[Workspace-10]
name = Lab
owner = User-2
created = 2024-01-04T09:00:00Z

[Collection-11]
name = Reports & <i>Plans</i>
parent = Workspace-10
owner = User-2
created = 2024-01-05T09:00:00Z

[Collection-12]
name = )x") + "\xC3\x9C" + R"x(berblick "quoted" 'single'
parent = Workspace-10
owner = User-2
created = 2024-01-05T09:00:00Z

[Collection-13]
name = Third
parent = Workspace-10
owner = User-2
created = 2024-01-05T09:00:00Z

[Document-100]
name = )x" + SampleValue(kHostileTitle) + R"x(
parent = Collection-11
parent = Collection-12
parent = Collection-13
owner = User-2
modifier = User-3
created = 2024-01-20T09:00:00Z
modified = 2024-03-04T10:00:00Z
contentType = APPLICATION/PDF
fileName = Annual report 2020.pdf
summary = )x" + SampleValue(kHostileSummary) + R"x(
lock = User-3

[Document-101]
name = Plain
parent = Collection-11
owner = User-2
modifier = User-2
created = 2024-01-21T09:00:00Z
modified = 2024-01-21T09:00:00Z
contentType = image/png
fileName = plain.png
summary = Plain summary
content = plain.png
versionComment = Second <b>& last</b>

[Event-140]
name = Kickoff <b>now</b>
description = <p onclick="x()">Agenda</p><iframe src="https://evil.example"></iframe>
parent = Collection-11
owner = User-2
created = 2024-02-05T09:00:00Z
prop.year = int 2024
prop.month = int 2
prop.day = int 5
prop.has_time = bool true
prop.start = int 540
prop.end = int 615
prop.num_repeat = int 5
prop.repeat = text 2

[Event-141]
name = Holiday
parent = Collection-11
owner = User-2
created = 2024-02-05T09:00:00Z
prop.year = int 2024
prop.month = int 5
prop.day = int 1
prop.has_time = bool false
prop.num_repeat = int 5
prop.repeat = text NONE

[Bulletin-150]
name = Post "one" __ServicesURL__
description = <b>Hello</b> <script>document.cookie</script><a href="JaVaScRiPt:alert(5)">x</a>
parent = Collection-11
owner = User-3
created = 2024-03-04T11:00:00Z

[URL-111]
name = Vendor portal
parent = Collection-12
owner = User-3
created = 2024-02-04T09:00:00Z
url = https://vendors.example.com/portal
description = Where suppliers <u>upload</u>
)x";
}

// SetUp works from the outside in: files and registry values first, then COM and the client
// classes, then the simulated server, and last the store entry that yields server_. The fixture
// owns server_ until TearDown, while each item from Item belongs to its caller, who must release
// it before COM is closed.
class PageMachineTest : public SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    StageLocations();
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    std::string error;
    ASSERT_TRUE(vnclient::sim::WriteClientInstallation(HostPath("Install"), &folders_, &error)) << error;
    // The VNClient folder is named under the current user and the OLClient folder under the local
    // machine. Both must point below the Install folder just written.
    SetStringValue(HKEY_CURRENT_USER, kClientKey + u"\\Location", u"Data.VNClient", Path(u"Install\\VNClient"));
    SetStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", u"Data.OLClient",
                   Path(u"Install\\OLClient"));
    WriteHostFile("Samples/server.txt", kPageServerText);
    WriteHostFile("Samples/objects/items.txt", PageObjectsText());
    // Document-101 names this file as its content.
    WriteHostFile("Samples/files/plain.png", "not really a picture");
    // Tested with SUCCEEDED because a thread that already has COM answers S_FALSE, and that too
    // needs its CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    ASSERT_TRUE(vnclient::sim::Configure(HostPath("Samples"), "", &error)) << error;
    IServerMapStore* store = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                                     reinterpret_cast<void**>(&store)));
    LONG status = -1;
    ASSERT_EQ(S_OK, store->Load(&status));
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    key.lVal = static_cast<LONG>(kPageServerId);
    // The result is kept and checked only after the store is released, because a failing ASSERT
    // returns at once and would leave the store's reference behind.
    const HRESULT opened = store->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server_);
    store->Release();
    ASSERT_EQ(S_OK, opened);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT ended SetUp early, so server_ may still be null. It has to
    // be released before CoUninitialize.
    if (server_) server_->Release();
    server_ = nullptr;
    std::string error;
    const char* source = std::getenv("VN_SOURCE_DIR");
    // Points the simulation back at the project's own samples, so that it does not stay on this
    // test's scratch folder. Without VN_SOURCE_DIR the setting is left as it is.
    if (source) vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error);
    CoUninitialize();
    SupportMachineTest::TearDown();
  }

  void WriteHostFile(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = HostPath(relative);
    // An ofstream creates no folders, so the parents are made first. Binary mode keeps line ends
    // and UTF-8 bytes exactly as given.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // The item of a handle; released by the caller.
  IItemObj* Item(const char* handle) {
    // Widens byte by byte, which is right for ASCII handles only.
    std::u16string wide(handle, handle + std::strlen(handle));
    BSTR text = SysAllocString(wide.c_str());
    IItemObj* item = nullptr;
    // EXPECT, as an ASSERT cannot be used in a function that returns a value. The caller may
    // therefore get null after a failure.
    EXPECT_EQ(S_OK, server_->OpenItem(text, &item)) << handle;
    SysFreeString(text);
    return item;
  }

  vnclient::sim::InstallationFolders folders_;
  IServerObject* server_ = nullptr;
};

// An item released at the end of the scope.
class ItemRef {
 public:
  // Takes over the reference that Item returned and adds none of its own. A copy would release the
  // same reference twice, hence the deleted copies.
  explicit ItemRef(IItemObj* item) : item_(item) {}
  ~ItemRef() {
    if (item_) item_->Release();
  }
  ItemRef(const ItemRef&) = delete;
  ItemRef& operator=(const ItemRef&) = delete;
  IItemObj* get() const { return item_; }
  IItemObj* operator->() const { return item_; }

 private:
  IItemObj* item_;
};

}  // namespace vntest
