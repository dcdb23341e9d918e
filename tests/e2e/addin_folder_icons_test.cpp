// The machine's add-in in the whole system: vnshell's Outlook loads VNOLAddin over the sample
// server's store; the user expands a collection in the folder list, and on the add-in's
// next timer ticks the collection and its sub-folders show the class's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "store_logon_fixture.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/shell_session.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace {

namespace actions = vnoutlook::actions;

// The add-in's timer ticks every 2 seconds and takes one folder record a tick: a few ticks
// at most.
constexpr ULONGLONG kIconWaitMs = 30000;
constexpr DWORD kPollMs = 100;


const void* IconOf(const vnoutlook::UiState& state, const std::u16string& folderHex) {
  for (const vnoutlook::UiCustomIcon& icon : state.customIcons)
    if (icon.folderHex == folderHex) return icon.picture;
  return nullptr;
}

TEST(AddinFolderIcons, AnExpandedCollectionAndItsSubFolderGetTheClassPictureOnTheNextTicks) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddinicons"};
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  std::string error;
  {
    // The machine's profile made its default, as on a machine with one Outlook profile: the
    // add-in's own MAPI logon takes the default profile.
    vnshell::ShellSession installer;
    ASSERT_TRUE(installer.Start(options, &error)) << error;
    installer.RunOnUiThread([&] {
      rttest::Ref<IProfAdmin> profiles;
      ASSERT_EQ(MAPIAdminProfiles(0, profiles.out()), S_OK);
      ASSERT_EQ(profiles->SetDefaultProfile(const_cast<LPWSTR>(u"Vantorial Demo"), 0), S_OK);
    });
  }
  vnshell::ShellSession session;
  ASSERT_TRUE(session.Start(options, &error)) << error;

  std::u16string storeHex, auroraHex, designHex, templatesHex, siblingHex;
  session.RunOnUiThread([&] {
    storeHex = storetest::EntryIdHex(session.Store());
    rttest::Ref<IMAPIFolder> projects, aurora, design, templates, sibling;
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Projects (Vantorial Workspace)"), projects);
    ASSERT_NE(projects.p, nullptr);
    storetest::OpenById(session.Store(), storetest::ChildId(projects.p, u"Project Aurora"), aurora);
    storetest::OpenById(session.Store(), storetest::ChildId(projects.p, u"Project Bräunerhof"), sibling);
    ASSERT_NE(aurora.p, nullptr);
    ASSERT_NE(sibling.p, nullptr);
    storetest::OpenById(session.Store(), storetest::ChildId(aurora.p, u"Design"), design);
    storetest::OpenById(session.Store(), storetest::ChildId(aurora.p, u"Shared templates"), templates);
    ASSERT_NE(design.p, nullptr);
    ASSERT_NE(templates.p, nullptr);
    auroraHex = storetest::EntryIdHex(aurora.p);
    designHex = storetest::EntryIdHex(design.p);
    templatesHex = storetest::EntryIdHex(templates.p);
    siblingHex = storetest::EntryIdHex(sibling.p);
  });
  ASSERT_FALSE(auroraHex.empty());
  ASSERT_FALSE(designHex.empty());

  vnoutlook::UiState state = vnoutlook::ReadUiState(session.Outlook());
  const std::u16string addinLine =
      std::u16string(u"Vantorial Outlook Integration (") + vnshell::kAddinProgIdName + u"): connected at start-up";
  ASSERT_NE(std::find(state.addins.begin(), state.addins.end(), addinLine), state.addins.end())
      << "the add-in loaded with Outlook";
  EXPECT_EQ(IconOf(state, auroraHex), nullptr);
  EXPECT_EQ(IconOf(state, designHex), nullptr);

  std::vector<vnoutlook::ViewRow> children;
  ASSERT_EQ(actions::ExpandFolder(session.Outlook(), {auroraHex, storeHex}, &children), S_OK);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].text, u"Design");
  EXPECT_EQ(children[1].text, u"Shared templates");

  // Outlook's thread runs the add-in's timer by itself; the test only looks.
  const ULONGLONG deadline = GetTickCount64() + kIconWaitMs;
  do {
    state = vnoutlook::ReadUiState(session.Outlook());
    if (IconOf(state, auroraHex) != nullptr && IconOf(state, designHex) != nullptr &&
        IconOf(state, templatesHex) != nullptr)
      break;
    Sleep(kPollMs);
  } while (GetTickCount64() < deadline);
  const void* auroraPicture = IconOf(state, auroraHex);
  ASSERT_NE(auroraPicture, nullptr) << "the expanded collection has its icon";
  // All three are collections: the class's picture, fetched once.
  EXPECT_EQ(IconOf(state, designHex), auroraPicture);
  EXPECT_EQ(IconOf(state, templatesHex), auroraPicture);
  EXPECT_EQ(IconOf(state, siblingHex), nullptr) << "a collection not expanded nor listed keeps Outlook's icon";
  EXPECT_EQ(state.expandedFolderHexes, std::vector<std::u16string>{auroraHex});

  // The folder tree shows both marked.
  bool treeAurora = false, treeDesign = false;
  for (const vnoutlook::UiFolder& folder : vnoutlook::ReadFolderTree(session.Outlook())) {
    if (folder.folderHex == auroraHex) treeAurora = folder.customIcon;
    if (folder.folderHex == designHex) treeDesign = folder.customIcon;
  }
  EXPECT_TRUE(treeAurora);
  EXPECT_TRUE(treeDesign);
}

}  // namespace
