// The web check-out in the whole system: vnshell's machine (the network drive served, vnedit
// registered as the documents' editor) and its Outlook with the machine's add-in. The user
// selects a server document and presses the ribbon's check-out: the drive's device hears of
// it three times and the editor starts on the checked-out copy with "edit". vnedit edits the
// copy and ends; the drive's wizard is accepted by its default button; the edited copy is the
// document's new version, the lock is released and the ribbon's lock box is clear again; the
// drive's notice re-selects the item, and the folder's list, the message opened again and the
// reading pane show the new version.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "addin/web_checkout_device.h"
#include "outlook_fixture.h"
#include "ribbon_selection.h"
#include "server_item.h"
#include "wait_until.h"
#include "runtime_fixture.h"
#include "store_logon_fixture.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/checkout_drive.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/ribbon_commands.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/network_drive.h"
#include "vnoutlook/folder_view.h"
#include "vnoutlook/simulation.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace addin_checkout_test {

using e2etest::ControlLine;
using e2etest::EntryIdHex;
using e2etest::FetchServerItem;
using e2etest::FirstItemOfClass;
using e2etest::WaitUntil;

constexpr char kEditorLine[] = "Edited with vnedit.";


std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}


LONG LockState(const std::string& handleText) {
  IItemObj* item = FetchServerItem(vnshell::Utf16(handleText));
  LONG locked = -1;
  if (item != nullptr) {
    item->GetLockState(&locked);
    item->Release();
  }
  return locked;
}

// The item's current content on the server, fetched into the scratch folder.
std::string ServerContent(const std::string& handleText, vntest::ScratchFolder& scratch) {
  IItemObj* item = FetchServerItem(vnshell::Utf16(handleText));
  if (item == nullptr) return "";
  BSTR path = SysAllocString(scratch(u"content.bin").c_str());
  LONG status = 0;
  const bool fetched = item->SetContentFile(path) == S_OK && item->FetchContent(0, &status) == S_OK;
  SysFreeString(path);
  item->Release();
  return fetched ? FileText(scratch.hostPath("content.bin")) : "";
}

// The folder's contents-table row of the entry (hex): its PR_MESSAGE_SIZE; -1 when not listed.
LONG ListedSize(IMAPIFolder* folder, const std::u16string& entryHex) {
  rttest::Ref<IMAPITable> table;
  if (folder->GetContentsTable(MAPI_UNICODE, table.out()) != S_OK) return -1;
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_SIZE}};
  LPSRowSet rows = nullptr;
  if (HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK) {
    return -1;
  }
  LONG size = -1;
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (values[0].ulPropTag != PR_ENTRYID || values[1].ulPropTag != PR_MESSAGE_SIZE) continue;
    const std::string id(reinterpret_cast<const char*>(values[0].Value.bin.lpb), values[0].Value.bin.cb);
    if (vntest::UpperHex(id) == entryHex) size = values[1].Value.l;
  }
  FreeProws(rows);
  return size;
}

// The message of the entry (hex) opened again through the store: its PR_MESSAGE_SIZE; -1 when
// it cannot be opened or has none.
LONG OpenedSize(IMsgStore* store, const std::u16string& entryHex) {
  std::vector<BYTE> id;
  if (!vnoutlook::actions::EntryIdBytes(entryHex, &id)) return -1;
  rttest::Ref<IMessage> message;
  ULONG type = 0;
  if (store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, 0, &type,
                       message.out_unknown()) != S_OK) {
    return -1;
  }
  LPSPropValue value = nullptr;
  LONG size = -1;
  if (HrGetOneProp(message.p, PR_MESSAGE_SIZE, &value) == S_OK) size = value->Value.l;
  MAPIFreeBuffer(value);
  return size;
}

// What the reading pane shows of the explorer's single selected item: Item.Display's record;
// empty when nothing is selected.
vnoutlook::sim::DisplayedItem ShownSelection() {
  rttest::Ref<IDispatch> application, explorer, selection, item;
  if (GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown()) != S_OK) return {};
  outlooktest::CallForObject(application.p, u"ActiveExplorer", DISPATCH_METHOD, {}, explorer);
  if (explorer.p == nullptr) return {};
  outlooktest::CallForObject(explorer.p, u"Selection", DISPATCH_PROPERTYGET, {}, selection);
  if (selection.p == nullptr) return {};
  outlooktest::CallForObject(selection.p, u"Item", DISPATCH_METHOD, {1}, item);
  if (item.p == nullptr) return {};
  const size_t before = vnoutlook::sim::DisplayedItems().size();
  if (outlooktest::Call(item.p, u"Display", DISPATCH_METHOD, {}, nullptr) != S_OK) return {};
  const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
  return shown.size() == before + 1 ? shown.back() : vnoutlook::sim::DisplayedItem{};
}

TEST(AddinCheckout, RibbonCheckoutOpensTheEditorAndItsEndChecksTheDocumentIn) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddincheckout"};
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  vnshell::ShellSession session;
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  std::u16string storeHex, policiesHex, document;
  rttest::Ref<IMAPIFolder> policies;
  session.RunOnUiThread([&] {
    storeHex = EntryIdHex(session.Store());
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Policies"), policies);
    ASSERT_NE(policies.p, nullptr);
    policiesHex = EntryIdHex(policies.p);
    document = FirstItemOfClass(policies.p, u"IPM.Document");
  });
  ASSERT_FALSE(document.empty());
  // As in Outlook, the navigation pane lists the store's folders and the message list the
  // folder's rows: their tables' idle passes apply the server's change notices.
  std::u16string subtreeHex;
  session.RunOnUiThread([&] { subtreeHex = EntryIdHex(session.Subtree()); });
  ASSERT_EQ(vnoutlook::actions::ExpandFolder(session.Outlook(), {subtreeHex, storeHex}), S_OK);
  vnoutlook::FolderView list(session.Outlook());
  ASSERT_EQ(list.Open(policies.p, vnoutlook::FolderViewKind::kMessages), S_OK);
  ASSERT_EQ(vnoutlook::actions::SelectFolder(session.Outlook(), policiesHex, storeHex), S_OK);
  ASSERT_EQ(vnoutlook::actions::SelectItems(session.Outlook(), {document}), S_OK);
  ASSERT_EQ(ControlLine(session, u"btnTmpVnCheckout").find(u" disabled"), std::u16string::npos)
      << vnshell::Utf8(ControlLine(session, u"btnTmpVnCheckout"));
  EXPECT_TRUE(vnclient::drive::DeviceRequests().empty());

  std::vector<std::u16string> lines;
  vnoutlook::ResetUiTiming();
  ASSERT_EQ(vnshell::RunRibbonCommand(session, {"press", "btnTmpVnCheckout"}, &lines), S_OK);
  // The device requests ran on Outlook's thread inside the press: the report timed them.
  const vnoutlook::UiTimingReport timing = vnoutlook::ReadUiTiming();
  EXPECT_GT(timing.calls, 0u);
  std::printf("check-out press: %s\n", vnoutlook::FormatUiTiming(timing).c_str());

  // The drive heard the state read, the state written back and the editor.
  const auto requests = vnclient::drive::DeviceRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].code, kDriveReadStateCode);
  EXPECT_EQ(requests[1].code, kDriveWriteStateCode);
  EXPECT_EQ(requests[2].code, kDriveEditorNoticeCode);
  for (const auto& request : requests) EXPECT_EQ(request.result, 0u);
  const auto checkouts = vnclient::drive::Checkouts();
  ASSERT_EQ(checkouts.size(), 1u);
  ASSERT_EQ(vnclient::drive::EditorNotices().size(), 1u) << "the editor started and the drive was told";
  // The editor runs on its own and may have changed the copy already: the original is what
  // the drive filled it with.
  const std::string original = checkouts[0].content;
  ASSERT_FALSE(original.empty());

  // vnedit appends its line and ends; the wizard is accepted and the copy stored.
  ASSERT_TRUE(WaitUntil([] { return !vnclient::drive::Checkins().empty(); })) << "no check-in after the editor";
  const auto checkins = vnclient::drive::Checkins();
  ASSERT_EQ(checkins.size(), 1u);
  EXPECT_EQ(checkins[0].handle, checkouts[0].handle);
  EXPECT_TRUE(checkins[0].accepted);
  EXPECT_TRUE(checkins[0].stored);

  // The server's content is the copy as vnedit left it: the original with its line added.
  const std::string stored = ServerContent(checkouts[0].handle, scratch);
  EXPECT_EQ(stored.rfind(original, 0), 0u) << "the new version starts with the checked-out copy";
  EXPECT_NE(stored.find(kEditorLine, original.size()), std::string::npos) << "the new version has the editor's line";
  EXPECT_EQ(LockState(checkouts[0].handle), 0) << "the check-in released the lock";
  // What the shell's "drive" command prints.
  const std::vector<std::string> driveLines = vnshell::CheckoutDriveLines();
  const std::vector<std::string> expected = {
      "checked out " + checkouts[0].handle,
      "checked in " + checkouts[0].handle + ": wizard accepted, new version stored"};
  EXPECT_EQ(driveLines, expected);

  // The add-in's ticks re-select the item: its lock box is clear and names no owner.
  EXPECT_TRUE(WaitUntil([&] {
    return ControlLine(session, u"btnTmpVnLockState").find(u"[ ]") != std::u16string::npos;
  })) << vnshell::Utf8(ControlLine(session, u"btnTmpVnLockState"));
  EXPECT_NE(ControlLine(session, u"editTmpVnLockOwner").find(u"text=\"\""), std::u16string::npos)
      << vnshell::Utf8(ControlLine(session, u"editTmpVnLockOwner"));

  // The item is selected again and shows the new version: the folder's row, the message
  // opened again and the reading pane give the new size, the pane the new content.
  const LONG originalSize = static_cast<LONG>(original.size());
  const LONG newSize = static_cast<LONG>(stored.size());
  ASSERT_GT(newSize, originalSize);
  // The add-in clears the selection on one tick and selects the item again on the next.
  ASSERT_TRUE(WaitUntil([&] {
    bool replayed = false;
    session.RunOnUiThread([&] {
      const std::vector<std::u16string> journal = vnoutlook::sim::Journal();
      replayed = std::find(journal.begin(), journal.end(), u"call Explorer.AddToSelection") != journal.end();
    });
    return replayed;
  })) << "the item is not selected again";
  const std::vector<std::u16string> selected = vnoutlook::ReadUiState(session.Outlook()).selectionHexes;
  ASSERT_EQ(selected, std::vector<std::u16string>{document});
  // The provider applies the server's notices at Outlook's idle passes.
  LONG listed = -1, opened = -1;
  EXPECT_TRUE(WaitUntil([&] {
    session.RunOnUiThread([&] { listed = ListedSize(policies.p, document); });
    return listed == newSize;
  })) << "the list's row: " << listed << " (" << originalSize << " before)";
  vnoutlook::sim::DisplayedItem shown;
  session.RunOnUiThread([&] {
    opened = OpenedSize(session.Store(), document);
    shown = ShownSelection();
  });
  EXPECT_EQ(opened, newSize) << "the message opened again";
  EXPECT_EQ(shown.size, newSize) << "the reading pane";
  ASSERT_EQ(shown.attachments.size(), 1u) << "a document's content is its attachment";
  EXPECT_EQ(shown.attachments[0].size, newSize);
  EXPECT_EQ(shown.attachments[0].bytes, stored) << "the reading pane shows the new content";
  session.RunOnUiThread([&] { policies.reset(); });
}

}  // namespace addin_checkout_test
