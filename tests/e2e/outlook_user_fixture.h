// A user in the simulated Outlook with both the mailbox ("Personal Folders") and the mapped
// server's store in the profile, idle routines run on request: the folder tree, contents
// tables opened through their stores, and the items the server made. The timing of Outlook's
// thread is printed for each scenario.
#pragma once

#include "copy_move_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tests/outlook/recording_sink.h"
#include "vnoutlook/object_model_ids.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace outlookuser {

using rttest::Ref;
using namespace storetest;
namespace actions = vnoutlook::actions;

constexpr char16_t kMailboxName[] = u"Personal Folders";

// The tree's first folder of the name below the top folder of the store whose name starts
// with storePrefix.
inline vnoutlook::UiFolder FindTreeFolder(vnoutlook::Host& host, const std::u16string& storePrefix,
                                          const std::u16string& name) {
  bool inStore = false;
  for (const vnoutlook::UiFolder& folder : vnoutlook::ReadFolderTree(host)) {
    if (folder.depth == 0) inStore = folder.name.rfind(storePrefix, 0) == 0;
    if (inStore && folder.depth > 0 && folder.name == name) return folder;
  }
  ADD_FAILURE() << "no folder " << outlooktest::Narrow(name);
  return {};
}

class OutlookUserMailboxTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    // "Policies" has no access list naming the user: the store's check is switched off.
    SetRegistryDword(HKEY_CURRENT_USER, std::u16string(kClientKey) + u"\\VNCMS\\Settings", u"CreateMessage.CheckAcl", 0);
    AddMailbox();
    vnclient::sim::ClearStoreRecords();
    vnoutlook::HostOptions options;
    options.profile = profile_;
    options.registerClasses = false;
    options.idle = vnoutlook::IdleRoutines::kOnRequest;
    ASSERT_EQ(host_.Start(options), S_OK);
    ASSERT_EQ(host_.Stores().size(), 2u) << "the mailbox and the server's store";
    outlooktest::CallingHost() = &host_;
    vnoutlook::ResetUiTiming();
  }
  void TearDown() override {
    std::printf("%s\n", vnoutlook::FormatUiTiming(vnoutlook::ReadUiTiming()).c_str());
    host_.Stop();
    outlooktest::CallingHost() = nullptr;
    vnoutlook::sim::Reset();
    StoreLogonTest::TearDown();
  }
  vnoutlook::UiFolder TreeFolder(const std::u16string& storePrefix, const std::u16string& name) {
    return FindTreeFolder(host_, storePrefix, name);
  }
  // The tree's folder, opened through its store.
  void OpenFolder(const vnoutlook::UiFolder& folder, Ref<IMAPIFolder>& opened) {
    std::vector<BYTE> storeId, folderId;
    ASSERT_TRUE(actions::EntryIdBytes(folder.storeHex, &storeId));
    ASSERT_TRUE(actions::EntryIdBytes(folder.folderHex, &folderId));
    Ref<IMsgStore> store;
    OpenStore(host_.Session(), storeId, store);
    ASSERT_NE(store.p, nullptr);
    OpenById(store.p, folderId, opened);
    ASSERT_NE(opened.p, nullptr);
  }
  // The folder's contents table as the message list reads it, opened through its store.
  void FolderContents(const vnoutlook::UiFolder& folder, Ref<IMAPITable>& table) {
    Ref<IMAPIFolder> opened;
    OpenFolder(folder, opened);
    if (!opened.p) return;
    ASSERT_EQ(opened->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
  }

  // A mail saved in the folder as Outlook saves a received one.
  void SaveMail(const vnoutlook::UiFolder& folder, const std::u16string& subject, const std::u16string& body) {
    Ref<IMAPIFolder> opened;
    OpenFolder(folder, opened);
    if (!opened.p) return;
    Ref<IMessage> mail;
    ASSERT_EQ(opened->CreateMessage(nullptr, 0, mail.out()), S_OK);
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<LPWSTR>(u"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<LPWSTR>(subject.c_str());
    values[2].ulPropTag = PR_BODY_W;
    values[2].Value.lpszW = const_cast<LPWSTR>(body.c_str());
    ASSERT_EQ(mail->SetProps(3, values, nullptr), S_OK);
    ASSERT_EQ(mail->SaveChanges(0), S_OK);
  }
  // The entry identifier of the folder's one row with the subject; empty when not one.
  Bytes ItemId(const vnoutlook::UiFolder& folder, const std::u16string& subject) {
    Ref<IMAPITable> contents;
    FolderContents(folder, contents);
    Bytes id;
    if (contents.p && CountSubject(contents.p, subject, &id) != 1) id.clear();
    return id;
  }

  // The titles of the items the server made since the records were cleared.
  static std::vector<std::string> CreatedTitles() {
    std::vector<std::string> titles;
    for (const vnclient::sim::StoreRecord& record : vnclient::sim::StoreRecords())
      if (record.call.rfind("Create", 0) == 0 && record.succeeded) titles.push_back(record.title);
    return titles;
  }

  vnoutlook::Host host_;
};

}  // namespace outlookuser
