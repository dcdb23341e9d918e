// VNCMS32's exports inside the simulated Outlook: the library loaded by name into a process
// whose Outlook host runs, its options read from Outlook's registration, Outlook's folders
// opened and picked through the Application that comes by ProgID.
#include "tests/outlook/outlook_fixture.h"

#include <string>

#include "vnoutlook/simulation.h"

namespace {

using outlooktest::Ref;

constexpr LONG kInbox = 6;
constexpr LONG kNoSuchFolderInTheStore = 9;

typedef LONG (*OpenDefaultFolderFunction)(LONG);
typedef LONG (*BrowseFolderFunction)(IUnknown**, ULONG_PTR, IMAPISession*);
typedef LONG (*SetParamsFunction)(ULONG, LONG, IUnknown*);

class OutlookExportsTest : public outlooktest::OutlookTest {
 protected:
  void SetUp() override {
    OutlookTest::SetUp();
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    OutlookTest::TearDown();
  }
  // VNCMS32 loaded by name, as a client program of the running Outlook loads it.
  void LoadVncms32() {
    ASSERT_EQ(GetModuleHandleW(u"VNCMS32.dll"), nullptr) << "a library of an earlier test is still loaded";
    module_ = LoadLibraryW(u"VNCMS32.dll");
    ASSERT_NE(module_, nullptr);
  }
  template <typename F>
  F Export(const char* name) {
    auto function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  // The export called as a client program calls it: COM carries its calls into Outlook's
  // objects over to Outlook's thread, which answers only calls made there.
  template <typename F, typename... Arguments>
  static LONG OnOutlook(F function, Arguments... arguments) {
    LONG answer = 0;
    outlooktest::OnOutlookThread([&] { answer = function(arguments...); });
    return answer;
  }

  HMODULE module_ = nullptr;
};

// DllMain reads Outlook's version from its registration: from 14 on the add-in may register
// for folder records.
TEST_F(OutlookExportsTest, DllMainReadsTheVersionOfTheOutlookItRunsIn) {
  for (const auto& [major, answer] : {std::pair{16u, 1L}, std::pair{12u, 0L}}) {
    StartHost(major);
    LoadVncms32();
    HWND window = CreateWindowExW(0, u"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_EQ(Export<SetParamsFunction>("VNCMS_SetCheckinControlParams")(0x20000, 0, reinterpret_cast<IUnknown*>(window)),
              answer)
        << major;
    DestroyWindow(window);
    FreeLibrary(module_);
    module_ = nullptr;
    host_.Stop();
  }
}

TEST_F(OutlookExportsTest, OpenDefaultFolderDisplaysOutlooksFolder) {
  StartHost();
  LoadVncms32();
  auto openDefault = Export<OpenDefaultFolderFunction>("VNCMS_OpenDefaultFolder");
  ASSERT_NE(openDefault, nullptr);
  EXPECT_EQ(OnOutlook(openDefault, kInbox), 0);
  const std::vector<vnoutlook::sim::DisplayedFolder> shown = vnoutlook::sim::DisplayedFolders();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].storeIdHex, StoreHex());
  // Outlook gives no folder: -1.
  EXPECT_EQ(OnOutlook(openDefault, kNoSuchFolderInTheStore), -1);
  // A failing member of the object model: -201.
  struct Case {
    const char16_t* object;
    const char16_t* member;
  };
  for (const Case& c : {Case{u"Application", u"GetNamespace"}, Case{u"NameSpace", u"GetDefaultFolder"},
                        Case{u"MAPIFolder", u"Display"}}) {
    vnoutlook::sim::Reset();
    vnoutlook::sim::FailMember(c.object, c.member, E_FAIL, 1);
    EXPECT_EQ(OnOutlook(openDefault, kInbox), -201) << outlooktest::Narrow(c.member);
  }
  vnoutlook::sim::Reset();
  // Without Outlook's registration the Application cannot be created: -500.
  ASSERT_EQ(vnoutlook::UnregisterOutlookClasses(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(OnOutlook(openDefault, kInbox), -500);
  EXPECT_TRUE(vnoutlook::sim::DisplayedFolders().empty());
}

TEST_F(OutlookExportsTest, BrowseFolderTurnsThePickedFolderIntoAnItem) {
  StartHost();
  LoadVncms32();
  auto browse = Export<BrowseFolderFunction>("VNCMS_BrowseFolder");
  ASSERT_NE(browse, nullptr);
  IUnknown* item = reinterpret_cast<IUnknown*>(0x1);
  // Without a script the user picks nothing.
  EXPECT_EQ(OnOutlook(browse, &item, 0, nullptr), -1);
  EXPECT_EQ(item, nullptr);

  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> documentsId;
  OpenDocuments(store, documents, &documentsId);
  vnoutlook::sim::ScriptPickedFolder(vnoutlook::BytesToHex(documentsId), StoreHex());
  // The picked folder belongs to another provider: it is refused, on the caller's session
  // as on one of the export's own.
  EXPECT_EQ(OnOutlook(browse, &item, 0, host_.Session()), -221);
  EXPECT_EQ(OnOutlook(browse, &item, 0, nullptr), -221);
  EXPECT_EQ(item, nullptr);
  struct Case {
    const char16_t* object;
    const char16_t* member;
  };
  for (const Case& c : {Case{u"NameSpace", u"PickFolder"}, Case{u"MAPIFolder", u"EntryID"},
                        Case{u"MAPIFolder", u"StoreID"}}) {
    vnoutlook::sim::FailMember(c.object, c.member, E_FAIL, 1);
    EXPECT_EQ(OnOutlook(browse, &item, 0, nullptr), -201) << outlooktest::Narrow(c.member);
  }
  ASSERT_EQ(vnoutlook::UnregisterOutlookClasses(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(OnOutlook(browse, &item, 0, nullptr), -500);
}

}  // namespace
