// The ribbon's document commands over a small Outlook, provider fakes and the simulated
// client: which message each refusal shows and how, the lock box's steps, the icons after a
// failed refresh, the order of the About box's calls, the route object's calls, and the
// companion tools' argument vectors and the help file, hostile paths and handles included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addin/document_commands.h"
#include "addin/resource_string.h"
#include "fake_outlook.h"
#include "fake_provider_objects.h"
#include "platform/testing/launcher.h"
#include "platform/testing/ui_responder.h"
#include "platform/win32.h"
#include "support/client_data_location.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

using addintest::FakeObject;
using addintest::FakeOutlookItem;
using addintest::FakeProviderMessage;
using addintest::FakeRibbon;
using addintest::FakeSelectionOutlook;
using addintest::FolderStubs;

// The buffer starts zeroed, so an id that has no string gives an empty result instead of leftover
// characters. The null module means the test program's own resources are read, so the add-in's
// strings must be linked into it.
std::u16string AddinString(UINT id) {
  WCHAR text[1024] = {};
  LoadStringW(nullptr, id, text, 1024);
  return text;
}

// The assertion leaves just this helper when the key cannot be created; the calling test goes on
// without the location.
void SetLocation(const WCHAR* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  // The byte count takes in the terminator, as REG_SZ data should: a one-character value is
  // written as (1 + 1) * 2 = 4 bytes, and an empty value is still stored, as 2 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

void ClearLocations() {
  HKEY key = nullptr;
  // A test that set no location may have no key at all, and then there is nothing to clear.
  // Otherwise both values go while the key itself stays.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kClientDataLocationValue);
  RegDeleteValueW(key, kClientProgramsLocationValue);
  RegCloseKey(key);
}

// A MAPI folder; a server folder answers IVNMapiFolder, records its refreshes and has a
// server id and handle text when they are given.
class FakeFolder final : public FolderStubs {
 public:
  explicit FakeFolder(bool server) : server_(server) {}

  // The out pointer is nulled before the interface is checked, so a refused caller holds null and
  // no reference. A personal folder differs from a server folder just by refusing IVNMapiFolder
  // here.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const bool answers = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) ||
                         IsEqualIID(riid, IID_IMAPIFolder) || (server_ && IsEqualIID(riid, IID_IVNMapiFolder));
    if (!answers) return E_NOINTERFACE;
    *object = static_cast<IVNMapiFolder*>(this);
    // Each successful query adds a reference that the caller must release; the tests check that
    // the count is back at 1 after a command.
    AddRef();
    return S_OK;
  }
  HRESULT Refresh(ULONG flags) override {
    // The call is recorded before the scripted result is returned, so a refresh that fails still
    // counts as attempted.
    refreshes.push_back(flags);
    return refreshResult;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    *count = 0;
    *values = nullptr;
    // One tag per request is answered. A request for several properties at once, or for all of
    // them through a null tag array, fails without allocating.
    if (tags == nullptr || tags->cValues != 1) return MAPI_E_NO_SUPPORT;
    const ULONG tag = tags->aulPropTag[0];
    const bool known = (tag == kServerIdProperty && hasServerId) || (tag == kServerHandleProperty && hasHandle);
    LPSPropValue value = nullptr;
    // The value is allocated the MAPI way because the caller frees it with MAPIFreeBuffer. Just
    // the SPropValue belongs to that block; the handle text stays with this object.
    if (FAILED(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&value)))) return E_OUTOFMEMORY;
    *value = {};
    // A missing property follows the MAPI convention: the tag keeps its id, its type becomes
    // PT_ERROR and the value holds the error code.
    value->ulPropTag = known ? tag : PROP_TAG(PT_ERROR, PROP_ID(tag));
    if (!known) value->Value.err = MAPI_E_NOT_FOUND;
    else if (tag == kServerIdProperty) value->Value.l = static_cast<LONG>(serverId);
    else value->Value.lpszA = const_cast<char*>(handle.c_str());  // lent: the test outlives the value
    *count = 1;
    *values = value;
    // MAPI_W_ERRORS_RETURNED is a success code, so FAILED() does not catch it. A caller has to
    // look at the returned tag to see that the property is missing.
    return known ? S_OK : MAPI_W_ERRORS_RETURNED;
  }

  std::vector<ULONG> refreshes;
  HRESULT refreshResult = S_OK;
  bool hasServerId = true;
  ULONG serverId = 3;
  bool hasHandle = true;
  std::string handle = "Collection-42";

 private:
  bool server_;
};

// Application.ActiveExplorer.CurrentFolder and the folder's MAPIOBJECT and FullFolderPath.
enum : DISPID { kFolderActiveExplorer = 1, kFolderCurrentFolder, kFolderMapiObject, kFolderFullPath };
// The application and the folder share this one table, so a name resolves on either object. Each
// handler therefore has to refuse the members that are not its own with DISP_E_MEMBERNOTFOUND.
constexpr vnp::DispatchMember kFolderOutlookMembers[] = {{u"ActiveExplorer", kFolderActiveExplorer},
                                                         {u"CurrentFolder", kFolderCurrentFolder},
                                                         {u"MAPIOBJECT", kFolderMapiObject},
                                                         {u"FullFolderPath", kFolderFullPath}};
const vnp::DispatchMembers kFolderOutlookTable(kFolderOutlookMembers);

// The two fake objects call back through a captured this pointer, so the struct must stay where it
// was built; that is why copying is deleted. It takes no reference on the MAPI folder, which has
// to outlive it.
struct FolderOutlook {
  explicit FolderOutlook(IUnknown* mapi = nullptr) : mapiFolder(mapi) {}
  FolderOutlook(const FolderOutlook&) = delete;
  FolderOutlook& operator=(const FolderOutlook&) = delete;

  IUnknown* mapiFolder;  // none: the folder has no MAPI object
  bool hasFolder = true;
  HRESULT currentFolderFailure = S_OK;
  std::u16string fullPath = u"\\\\Personal Folders\\Inbox";
  std::vector<IDispatch*> iconsUpdated;

  // With no MAPI folder set, reading MAPIOBJECT fails as an unknown member would, instead of
  // succeeding with a null object.
  FakeObject folder{kFolderOutlookTable, [this](DISPID member, vnp::DispatchCall& call) -> HRESULT {
                      if (member == kFolderMapiObject) {
                        return mapiFolder != nullptr ? call.ReturnUnknown(mapiFolder) : DISP_E_MEMBERNOTFOUND;
                      }
                      if (member == kFolderFullPath) return call.ReturnString(fullPath.c_str());
                      return DISP_E_MEMBERNOTFOUND;
                    }};
  // The application hands itself out as its own ActiveExplorer, so the later request for
  // CurrentFolder arrives at this same handler.
  FakeObject application{kFolderOutlookTable, [this](DISPID member, vnp::DispatchCall& call) -> HRESULT {
                           if (member == kFolderActiveExplorer) return call.ReturnDispatch(&application);
                           if (member != kFolderCurrentFolder) return DISP_E_MEMBERNOTFOUND;
                           // A scripted failure wins over hasFolder. Without one, hasFolder =
                           // false makes the call succeed with a null folder, which is a different
                           // case for the command under test.
                           if (FAILED(currentFolderFailure)) return currentFolderFailure;
                           return call.ReturnDispatch(hasFolder ? &folder : nullptr);
                         }};
  // The returned function writes into this object, so it must not be called after the
  // FolderOutlook is gone. It stores the bare pointer without a reference, for comparison only.
  FolderIconUpdate IconUpdate() {
    return [this](IDispatch* updated) { iconsUpdated.push_back(updated); };
  }
};

// The client item of a document and of a bulletin, their provider messages, and Outlook items.
class DocumentCommandsTest : public ::testing::Test {
 protected:
  // COM has to be initialized before the client classes are registered and the items created. The
  // responder and launcher are replaced before a command can run, so message boxes and program
  // starts are recorded by the fakes.
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    previousLauncher_ = vnp::testing::InstallLauncher(launcher_);
    // The log outlives a single test, so it is emptied here as well as in TearDown; otherwise
    // entries left by earlier calls would break the exact comparisons.
    vnclient::sim::ClearUiObjectLog();
    documentItem_ = addintest::NewClientItem(u"Document-5");
    secondItem_ = addintest::NewClientItem(u"Document-6");
    bulletinItem_ = addintest::NewClientItem(u"Bulletin-7");
    ASSERT_TRUE(documentItem_ != nullptr && secondItem_ != nullptr && bulletinItem_ != nullptr);
    document_ = std::make_unique<FakeProviderMessage>(documentItem_);
    second_ = std::make_unique<FakeProviderMessage>(secondItem_);
    outlookDocument_ = std::make_unique<FakeOutlookItem>(vnoutlook::IID_DocumentItem,
                                                         static_cast<IVNMapiMessage*>(document_.get()));
    outlookSecond_ = std::make_unique<FakeOutlookItem>(vnoutlook::IID_DocumentItem,
                                                       static_cast<IVNMapiMessage*>(second_.get()));
    // The mailbox mail has a null provider message behind it, which is what the commands must
    // recognize as not being a server object.
    outlookForeign_ = std::make_unique<FakeOutlookItem>(vnoutlook::IID_MailItem, nullptr);
  }
  // Tests that swap in a fresh responder ignore what InstallUiResponder returns, so
  // previousResponder_ still holds the one from before SetUp and is the right one to restore.
  void TearDown() override {
    vnp::testing::InstallUiResponder(previousResponder_);
    vnp::testing::InstallLauncher(previousLauncher_);
    // Whatever a command took, it gave back.
    EXPECT_EQ(1u, document_->References());
    EXPECT_EQ(1u, second_->References());
    EXPECT_EQ(1u, outlook_.References());
    // The fixture owns one reference on each client item and gives it up before CoUninitialize.
    // The null test covers a SetUp that stopped before an item was created.
    for (IItemObj* item : {documentItem_, secondItem_, bulletinItem_}) {
      if (item != nullptr) item->Release();
    }
    ClearLocations();
    vnclient::sim::ClearUiObjectLog();
    CoUninitialize();
  }

  // The one message box shown: its text and style.
  void ExpectOneBox(UINT text, UINT style) {
    const auto boxes = responder_->Boxes();
    // The count is asserted before boxes[0] is read, so a missing box ends this helper instead of
    // indexing an empty list.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(AddinString(text), boxes[0].text) << text;
    EXPECT_EQ(AddinString(kAddinCaptionId), boxes[0].caption);
    // The style is compared exactly, not as a mask. MB_OK is 0, so a box expected with MB_OK must
    // carry no icon and no topmost flag.
    EXPECT_EQ(style, boxes[0].type) << text;
    EXPECT_EQ(nullptr, boxes[0].owner);
  }
  ULONG PropertyMask(IItemObj* item) {
    ULONG mask = 0;
    item->GetPropertyMask(&mask);
    return mask;
  }

  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
  std::shared_ptr<vnp::testing::RecordingLauncher> launcher_ = std::make_shared<vnp::testing::RecordingLauncher>();
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
  std::shared_ptr<vnp::testing::ProcessLauncher> previousLauncher_;
  IItemObj* documentItem_ = nullptr;
  IItemObj* secondItem_ = nullptr;
  IItemObj* bulletinItem_ = nullptr;
  std::unique_ptr<FakeProviderMessage> document_;
  std::unique_ptr<FakeProviderMessage> second_;
  std::unique_ptr<FakeOutlookItem> outlookDocument_;
  std::unique_ptr<FakeOutlookItem> outlookSecond_;
  std::unique_ptr<FakeOutlookItem> outlookForeign_;
  FakeSelectionOutlook outlook_;
  FakeRibbon ribbon_;
};

// --- refusals ---

TEST_F(DocumentCommandsTest, EachRefusalShowsItsMessageInItsStyle) {
  // The folder exists but holds no tools, so the two "without the tool" cases pass the earlier
  // folder checks and fail at the tool itself.
  vntest::ScratchFolder programs("addin-no-tools");
  SetLocation(kClientProgramsLocationValue, programs.windows());
  FakeFolder serverFolder(true);
  FakeFolder personalFolder(false);
  FakeFolder unnamedCollection(true);
  // The property request then succeeds with an error value in place of the text, so this case
  // checks that a missing handle is noticed although the call did not fail.
  unnamedCollection.hasHandle = false;
  FolderOutlook onServer(&serverFolder);
  FolderOutlook onPersonal(&personalFolder);
  FolderOutlook onUnnamed(&unnamedCollection);
  struct Case {
    const char* name;
    std::function<void()> command;
    UINT text;
    UINT style;
  };
  const Case cases[] = {
      {"route a bulletin", [&] { RouteSelectedDocuments(&outlook_, bulletinItem_); }, kOnlyDocumentsRoutedText,
       MB_TOPMOST | MB_ICONWARNING},
      {"lock with nothing selected", [&] { LockSelectedMessage(&outlook_); }, kNotServerObjectId, MB_OK},
      {"lock box on a mailbox mail",
       [&] {
         // The selection is filled inside the command because the loop clears it just before each
         // case. The client item passed along is a valid document, so the refusal comes from the
         // selection.
         outlook_.items = {outlookForeign_.get()};
         SetSelectedDocumentLockOf(&outlook_, documentItem_, &ribbon_, true);
       },
       kNotServerObjectId, MB_OK},
      {"refresh a mailbox folder", [&] { RefreshCurrentFolder(&onPersonal.application, nullptr); }, kRefreshFailedText,
       MB_OK},
      {"upload a server folder", [&] { StartUploadTool(&onServer.application); }, kChooseLocalFolderText, MB_OK},
      {"upload without the tool", [&] { StartUploadTool(&onPersonal.application); }, kToolMissingText, MB_OK},
      {"download a personal folder", [&] { StartDownloadTool(&onPersonal.application); }, kOpenServerCollectionText,
       MB_ICONWARNING},
      {"download a folder without handle", [&] { StartDownloadTool(&onUnnamed.application); },
       kOpenServerCollectionText, MB_ICONWARNING},
      {"download without the tool", [&] { StartDownloadTool(&onServer.application); }, kToolMissingText,
       MB_ICONWARNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh responder per case keeps the count at one box; with a shared one the second case
    // would already see two.
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    outlook_.items.clear();
    c.command();
    ExpectOneBox(c.text, c.style);
  }
  // The cases share the launcher, the log and the server folder, so these checks cover all of them
  // together: no refusal started a program, called a client UI object or refreshed the folder.
  EXPECT_TRUE(launcher_->Requests().empty());
  EXPECT_TRUE(vnclient::sim::UiObjectLog().empty());
  EXPECT_TRUE(serverFolder.refreshes.empty());
}

// --- refresh ---

TEST_F(DocumentCommandsTest, IconsFollowTheRefreshWhateverItAnswered) {
  struct Case {
    const char* name;
    bool server;
    HRESULT refreshResult;
    bool iconsWanted;
    size_t iconUpdates;
    bool failureShown;
  };
  const Case cases[] = {
      {"refreshed", true, S_OK, true, 1, false},
      {"refresh failed", true, MAPI_E_CALL_FAILED, true, 1, true},
      {"before Outlook 14", true, MAPI_E_CALL_FAILED, false, 0, true},
      {"mailbox folder", false, S_OK, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    // The folder is built anew for each case, so its refresh list and reference count start clean.
    FakeFolder mapiFolder(c.server);
    mapiFolder.refreshResult = c.refreshResult;
    FolderOutlook outlook(&mapiFolder);
    // The command answers S_OK even when the refresh failed; the user learns of it through the box
    // alone. A null icon function stands for an Outlook where no icons are to be updated.
    EXPECT_EQ(S_OK, RefreshCurrentFolder(&outlook.application, c.iconsWanted ? outlook.IconUpdate() : nullptr));
    // A server folder is refreshed exactly once, with contents and hierarchy together. A mailbox
    // folder gets no call, which is why its icons stay untouched as well.
    EXPECT_EQ(c.server ? std::vector<ULONG>{kRefreshContentsAndHierarchy} : std::vector<ULONG>{}, mapiFolder.refreshes);
    ASSERT_EQ(c.iconUpdates, outlook.iconsUpdated.size());
    if (c.iconUpdates > 0) {
      // The icon update receives Outlook's folder object, not the MAPI folder behind it.
      EXPECT_EQ(static_cast<IDispatch*>(&outlook.folder), outlook.iconsUpdated[0]);
    }
    EXPECT_EQ(c.failureShown ? 1u : 0u, responder_->Boxes().size());
    EXPECT_EQ(1u, mapiFolder.References());
    EXPECT_EQ(1u, outlook.folder.references);
  }
}

// A missing folder and a null application count as failed refreshes: S_OK and one box each, two in
// all. An error from Outlook itself is returned to the caller, and the box count stays at two.
TEST_F(DocumentCommandsTest, WithoutAFolderTheRefreshFailsAndAFailingOutlookIsAnsweredSilently) {
  FolderOutlook noFolder;
  noFolder.hasFolder = false;
  EXPECT_EQ(S_OK, RefreshCurrentFolder(&noFolder.application, noFolder.IconUpdate()));
  EXPECT_EQ(S_OK, RefreshCurrentFolder(nullptr, noFolder.IconUpdate()));
  EXPECT_EQ(2u, responder_->Boxes().size());
  EXPECT_TRUE(noFolder.iconsUpdated.empty());

  FolderOutlook failing;
  failing.currentFolderFailure = E_FAIL;
  EXPECT_EQ(E_FAIL, RefreshCurrentFolder(&failing.application, failing.IconUpdate()));
  EXPECT_EQ(2u, responder_->Boxes().size()) << "no message for Outlook's own failure";
}

// --- lock ---

TEST_F(DocumentCommandsTest, TheLockBoxLocksOrUnlocksThenReloadsAndInvalidatesBothControls) {
  // The mailbox mail ahead of the document does not stop the command: the document behind it is
  // the one locked.
  outlook_.items = {outlookForeign_.get(), outlookDocument_.get()};
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  // A known cursor is set first so that the last check can tell a restored cursor from one left as
  // the wait cursor.
  SetCursor(arrow);
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock);
    ribbon_.invalidated.clear();
    // The mask is zeroed before each pass, so finding 0xFFFFFFDF afterwards, all bits but 0x20,
    // can only come from a reload during the command.
    documentItem_->SetPropertyMask(0);
    document_->lockModes.clear();
    EXPECT_EQ(S_OK, SetSelectedDocumentLockOf(&outlook_, documentItem_, &ribbon_, lock));
    EXPECT_EQ(std::vector<LONG>{lock ? kLockDocument : kUnlockDocument}, document_->lockModes);
    EXPECT_EQ(0xFFFFFFDFu, PropertyMask(documentItem_)) << "reloaded from the server";
    EXPECT_EQ((std::vector<std::u16string>{u"btnTmpVnLockState", u"editTmpVnLockOwner"}), ribbon_.invalidated);
  }
  // Unlike lockModes, this list is not cleared between the passes, so it holds one wait cursor for
  // the lock and one for the unlock.
  EXPECT_EQ((std::vector<HCURSOR>{LoadCursorW(nullptr, IDC_WAIT), LoadCursorW(nullptr, IDC_WAIT)}),
            document_->cursorsAtLock);
  EXPECT_EQ(arrow, GetCursor()) << "the cursor comes back";
  EXPECT_TRUE(responder_->Boxes().empty());
}

TEST_F(DocumentCommandsTest, ARefusedLockShowsItsFailureAndChangesNothingUnlessTheUserCancelled) {
  outlook_.items = {outlookDocument_.get()};
  struct Case {
    HRESULT lockResult;
    size_t boxes;
  };
  for (const Case& c : {Case{MAPI_E_NO_ACCESS, 1}, Case{MAPI_E_USER_CANCEL, 0}}) {
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    // The zero mask acts as a marker: if it is still zero after the command, the item was not
    // reloaded.
    documentItem_->SetPropertyMask(0);
    document_->lockResult = c.lockResult;
    // The lock box answers S_OK for a refused lock, whereas LockSelectedMessage below returns the
    // provider's own result. A cancel by the user shows no box in either command.
    EXPECT_EQ(S_OK, SetSelectedDocumentLockOf(&outlook_, documentItem_, &ribbon_, true));
    EXPECT_EQ(0u, PropertyMask(documentItem_)) << "no reload";
    EXPECT_TRUE(ribbon_.invalidated.empty());
    ASSERT_EQ(c.boxes, responder_->Boxes().size());
    if (c.boxes > 0) ExpectOneBox(kLockFailedText, MB_OK);

    // The command that lets the provider ask: the same messages, the lock call's answer.
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    document_->lockModes.clear();
    EXPECT_EQ(c.lockResult, LockSelectedMessage(&outlook_));
    EXPECT_EQ(std::vector<LONG>{kAskLockOrUnlock}, document_->lockModes);
    EXPECT_EQ(c.boxes, responder_->Boxes().size());
  }
}

TEST_F(DocumentCommandsTest, TheLockBoxWithoutASelectedItemIsUnexpected) {
  outlook_.items = {outlookDocument_.get()};
  // The selection does hold a lockable document, so the error comes from the null client item
  // alone, before the provider is called and without a box.
  EXPECT_EQ(E_UNEXPECTED, SetSelectedDocumentLockOf(&outlook_, nullptr, &ribbon_, true));
  EXPECT_TRUE(document_->lockModes.empty());
  EXPECT_TRUE(responder_->Boxes().empty());
}

// --- route and About ---

TEST_F(DocumentCommandsTest, TheSelectedDocumentsGoToTheRouteObjectWithItsOptions) {
  outlook_.items = {outlookDocument_.get(), outlookSecond_.get()};
  EXPECT_EQ(S_OK, RouteSelectedDocuments(&outlook_, documentItem_));
  // The exact list fixes the order too: the server object and the options are set before Run, and
  // the documents go in one run, in selection order.
  EXPECT_EQ((std::vector<std::string>{"Route SetServerObject", "Route SetOptions 0x1002000",
                                      "Route Run Document-5 Document-6"}),
            vnclient::sim::UiObjectLog());
  EXPECT_TRUE(responder_->Boxes().empty());

  // The last selected item is no provider message, or nothing is selected: nothing happens.
  vnclient::sim::ClearUiObjectLog();
  // The document in front is not routed on its own: a last item that is no provider message drops
  // the whole command, with S_OK and no box.
  outlook_.items = {outlookDocument_.get(), outlookForeign_.get()};
  EXPECT_EQ(S_OK, RouteSelectedDocuments(&outlook_, documentItem_));
  EXPECT_EQ(S_OK, RouteSelectedDocuments(&outlook_, nullptr));
  EXPECT_TRUE(vnclient::sim::UiObjectLog().empty());
  EXPECT_TRUE(responder_->Boxes().empty());
}

TEST_F(DocumentCommandsTest, TheAboutBoxIsNamedSetUpAndShownInOrder) {
  ShowAboutBox();
  const std::u16string caption = AddinString(kAddinCaptionId);
  // An empty caption would mean that the string resource is missing. The text expected below is
  // written out, so a change to the resource has to be made here too.
  ASSERT_FALSE(caption.empty());
  EXPECT_EQ((std::vector<std::string>{"About SetCaption Integración de Outlook y Vantorial Drive",
                                      "About SetOptions 0x10000", "About SetVersionMajor 0", "About SetVersionMinor 8",
                                      "About SetFirstYear 2016", "About SetLastYear 2017", "About Show"}),
            vnclient::sim::UiObjectLog());
}

// --- companion tools ---

class CompanionToolsTest : public DocumentCommandsTest {
 protected:
  // The base fixture comes first because it installs the recording launcher. The tools are plain
  // text files: they need to exist to be found, but a start is merely recorded. The base TearDown
  // clears the location again.
  void SetUp() override {
    DocumentCommandsTest::SetUp();
    for (const char* tool : {"PstToVN.exe", "VnToLfs.exe"}) std::ofstream(programs_.hostPath(tool)) << "tool";
    SetLocation(kClientProgramsLocationValue, programs_.windows());
  }
  std::u16string Tool(const WCHAR* name) const { return programs_(name); }

  vntest::ScratchFolder programs_{"addin-tools"};
};

TEST_F(CompanionToolsTest, TheUploadToolGetsTheFolderPathAsOneArgumentWhateverItHolds) {
  // Each path must come back as one argument. Put between bare quotes, the second one would end
  // its argument after a and hand the tool a separate -evil switch.
  const std::u16string paths[] = {
      u"\\\\Personal Folders\\Inbox",
      u"\\\\PST\\a\" -evil \"b",          // a quote that would end the argument
      u"\\\\PST\\ends with\\",            // a backslash before the closing quote
      u"\\\\PST\\x\\\\\" y",               // backslashes before a quote
      u"\\\\PST\\tab\there  two spaces",
      u"",
  };
  // The upload tool refuses a server folder, so the folder has to be a personal one for the path
  // to reach the command line.
  FakeFolder personal(false);
  for (const std::u16string& path : paths) {
    FolderOutlook outlook(&personal);
    outlook.fullPath = path;
    const size_t before = launcher_->Requests().size();
    EXPECT_EQ(S_OK, StartUploadTool(&outlook.application));
    const auto requests = launcher_->Requests();
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ(Tool(kUploadToolName), requests.back().program);
    // The program path appears again as the first argument, as argv[0] does. The empty path must
    // still give a fourth argument; if it were left out, -k would have no value.
    EXPECT_EQ((std::vector<std::u16string>{Tool(kUploadToolName), u"-o", u"-k", path}), requests.back().arguments);
  }
  EXPECT_TRUE(responder_->Boxes().empty());
}

TEST_F(CompanionToolsTest, TheDownloadToolGetsTheServerIdInHexAndOnlyAHandleOfTheServersForm) {
  struct Case {
    const char* handle;
    ULONG serverId;
    const char16_t* hexId;  // null: refused with 12116
  };
  // The accepted handles start with a letter and end in one hyphen followed by digits; an
  // underscore and a digit may stand in the name. The refused ones each break this once: a space,
  // a quote, no name, no number, a leading digit, a letter after the number, a second hyphen. The
  // id is written in upper-case hex without padding, so 3 gives 0x3.
  const Case cases[] = {
      {"Collection-42", 3, u"0x3"},
      {"Workspace_2-7", 0xABCDEF, u"0xABCDEF"},
      {"Collection-42 -x", 3, nullptr},
      {"Collection-42\" -x \"", 3, nullptr},
      {"-42", 3, nullptr},
      {"Collection-", 3, nullptr},
      {"Col lection-4", 3, nullptr},
      {"1Collection-4", 3, nullptr},
      {"Collection-4a", 3, nullptr},
      {"Collection-4-5", 3, nullptr},
      {"", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    FakeFolder collection(true);
    collection.handle = c.handle;
    collection.serverId = c.serverId;
    FolderOutlook outlook(&collection);
    const size_t before = launcher_->Requests().size();
    StartDownloadTool(&outlook.application);
    const auto requests = launcher_->Requests();
    if (c.hexId == nullptr) {
      // A refused handle must start nothing at all; passing on a shortened or quoted form of it
      // would fail here.
      EXPECT_EQ(before, requests.size());
      ExpectOneBox(kOpenServerCollectionText, MB_ICONWARNING);
      continue;
    }
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ(Tool(kDownloadToolName), requests.back().program);
    // The handle is widened character by character, which is correct because the accepted ones are
    // plain ASCII.
    const std::u16string handle(c.handle, c.handle + std::char_traits<char>::length(c.handle));
    EXPECT_EQ((std::vector<std::u16string>{Tool(kDownloadToolName), u"-o", u"-k", c.hexId, handle}),
              requests.back().arguments);
    EXPECT_TRUE(responder_->Boxes().empty());
  }
}

TEST_F(CompanionToolsTest, AProgramsFolderThatCannotNameTheToolFindsNoTool) {
  FakeFolder personal(false);
  FolderOutlook outlook(&personal);
  // Both folders are stored as they are, so it is the command that has to turn them down. It
  // reports them like a missing tool instead of starting a cut or altered path.
  const std::u16string folders[] = {
      programs_(u"quote\"d"),                       // no program name holds a quote
      programs_.windows() + std::u16string(260, u'x'),  // longer than a client path
  };
  for (const std::u16string& folder : folders) {
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    SetLocation(kClientProgramsLocationValue, folder);
    StartUploadTool(&outlook.application);
    ExpectOneBox(kToolMissingText, MB_OK);
  }
  EXPECT_TRUE(launcher_->Requests().empty());
  // A folder ending in a backslash gets no second one, while C:\p gets the one it lacks. A path
  // starting at the root is accepted without a drive; an empty or relative one gives an empty
  // result, so the tool cannot be looked up in the current directory.
  EXPECT_EQ(u"\\p\\PstToVN.exe", CompanionToolPath(u"\\p\\", kUploadToolName));
  EXPECT_EQ(u"C:\\p\\PstToVN.exe", CompanionToolPath(u"C:\\p", kUploadToolName));
  for (const char16_t* relative : {u"", u"p", u"..\\p"}) EXPECT_EQ(u"", CompanionToolPath(relative, kUploadToolName));
}

// --- help ---

// The help viewer the machine runs for "open" on a .chm file.
void RegisterHelpViewer() {
  const std::pair<const WCHAR*, std::u16string> keys[] = {{u".chm", u"chm.file"},
                                                         {u"chm.file\\shell\\open\\command", u"\"C:\\Windows\\hh.exe\" %1"}};
  for (const auto& [path, text] : keys) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
}

TEST_F(DocumentCommandsTest, OnlyTheHelpFileDirectlyInTheDataFolderIsOpened) {
  RegisterHelpViewer();
  vntest::ScratchFolder data("addin-help");
  std::ofstream(data.hostPath("VantorialOutlookClient.chm")) << "help";
  // This is a directory with the help file's name, so a check that the path merely exists would
  // wrongly open it.
  std::filesystem::create_directories(data.hostPath("folder/VantorialOutlookClient.chm"));
  // A data folder so long that a help path cut at 260 characters would end in
  // "VantorialOutlookCli", a file that exists there.
  const size_t room = 260 - data.windows().size() - 2 - 19;
  const std::string longName(room, 'd');
  std::filesystem::create_directories(data.hostPath(longName));
  std::ofstream(data.hostPath(longName + "/VantorialOutlookCli")) << "not help";
  const std::u16string longFolder = data(std::u16string(longName.begin(), longName.end()));
  // Confirms that the cut falls exactly after the 19 characters; one character off and the decoy
  // file would not be hit, so the case would pass without testing anything.
  ASSERT_EQ(260u, longFolder.size() + 1 + 19);

  struct Case {
    const char* name;
    std::u16string folder;
    std::u16string opened;  // empty: nothing
  };
  const Case cases[] = {
      {"the data folder", data.windows(), data(u"VantorialOutlookClient.chm")},
      {"ending with a backslash", data.windows() + u"\\", data(u"VantorialOutlookClient.chm")},
      {"a folder named like the help file", data(u"folder"), u""},
      {"no help file", data(u"missing"), u""},
      {"a path that would be cut", longFolder, u""},
      {"a relative folder", u"help", u""},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty case stores an empty value, which is not the same as having no value.
    SetLocation(kClientDataLocationValue, c.folder);
    const size_t before = launcher_->Requests().size();
    ShowHelpFile();
    const auto requests = launcher_->Requests();
    // A help file that cannot be used is passed over silently: no launch here, and no message box
    // in the check after the loop.
    if (c.opened.empty()) {
      EXPECT_EQ(before, requests.size());
      continue;
    }
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ(u"open", requests.back().verb);
    EXPECT_EQ(c.opened, requests.back().file);
  }
  EXPECT_TRUE(responder_->Boxes().empty());
}

TEST(CommandLineQuoting, EveryArgumentReadsBackUnchanged) {
  const std::u16string arguments[] = {u"plain", u"with space", u"a\"b", u"ends\\", u"x\\\\\"y", u"\\\\server\\share\\",
                                      u"", u"\t"};
  for (const std::u16string& argument : arguments) {
    // A program name goes first because CommandLineToArgvW reads the first argument by simpler
    // rules, without backslash escapes. The argument under test has to come second: a"b must be
    // written as "a\"b", and a backslash at the end must be doubled so that it does not escape the
    // closing quote.
    const std::u16string line = u"\"C:\\t.exe\" " + QuotedArgument(argument);
    int count = 0;
    LPWSTR* read = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(nullptr, read);
    // Two arguments mean that the tested one was neither split at its space or tab nor lost when
    // empty.
    ASSERT_EQ(2, count);
    EXPECT_EQ(argument, std::u16string(read[1]));
    // The array and its strings are one block, so a single LocalFree releases them; the text is
    // compared before that.
    LocalFree(read);
  }
}

}  // namespace
