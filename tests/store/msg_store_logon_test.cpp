// The store's logon through the provider: the folder structure of a new store, its special
// and receive folders, "Server-1", spool security, the display name; reuse and logoff.
#include "tests/store/msg_store_fixture.h"

#include <memory>

#include "platform/testing/mapi_runtime.h"
#include "platform/testing/ui_responder.h"
#include "store/receive_folders.h"

namespace vntest {
namespace {

TEST_F(MsgStoreTest, AFirstLogonMakesTheStoresFoldersThroughMapisValidation) {
  const unsigned validations = vnp::testing::IpmSubtreeValidations();
  Logged logged;
  Logon(logged);
  ASSERT_EQ(logged.result, S_OK);
  ASSERT_NE(logged.logon, nullptr);
  ASSERT_NE(logged.store, nullptr);
  EXPECT_EQ(vnp::testing::IpmSubtreeValidations(), validations + 1);
  // Spool security: the server id.
  ASSERT_EQ(logged.spoolSize, 4u);
  ULONG spooled = 0;
  std::memcpy(&spooled, logged.spool, 4);
  EXPECT_EQ(spooled, kSampleServerId);

  VNMAPIMsgStore* store = logged.Object();
  ASSERT_NE(store, nullptr);
  const ULONG valid = store->GetValidFolderMask();
  EXPECT_EQ(valid & (FOLDER_IPM_SUBTREE_VALID | FOLDER_VIEWS_VALID | FOLDER_FINDER_VALID | FOLDER_IPM_WASTEBASKET_VALID),
            FOLDER_IPM_SUBTREE_VALID | FOLDER_VIEWS_VALID | FOLDER_FINDER_VALID | FOLDER_IPM_WASTEBASKET_VALID);

  // The IPM subtree stands for the server's root object.
  SPropValue* subtreeId = Prop(logged.store, PR_IPM_SUBTREE_ENTRYID);
  ASSERT_NE(subtreeId, nullptr);
  ULONG type = 0;
  IMAPIFolder* subtree = nullptr;
  ASSERT_EQ(logged.store->OpenEntry(subtreeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtreeId->Value.bin.lpb),
                                    nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&subtree)),
            S_OK);
  EXPECT_EQ(type, ULONG{MAPI_FOLDER});
  SPropValue* handle = Prop(subtree, kPropServerHandle);
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(handle->Value.lpszA, "Server-1");
  MAPIFreeBuffer(handle);
  subtree->Release();

  // The views folder the store made is the one MAPI kept.
  SPropValue* views = Prop(logged.store, PR_VIEWS_ENTRYID);
  ASSERT_NE(views, nullptr);
  IMAPIFolder* viewsFolder = nullptr;
  ASSERT_EQ(logged.store->OpenEntry(views->Value.bin.cb, reinterpret_cast<LPENTRYID>(views->Value.bin.lpb), nullptr, 0,
                                    &type, reinterpret_cast<LPUNKNOWN*>(&viewsFolder)),
            S_OK);
  SPropValue* viewsName = Prop(viewsFolder, PR_DISPLAY_NAME_A);
  ASSERT_NE(viewsName, nullptr);
  EXPECT_STREQ(viewsName->Value.lpszA, "IPM_VIEW");
  MAPIFreeBuffer(viewsName);
  viewsFolder->Release();
  MAPIFreeBuffer(views);

  // The Inbox MAPI made is the default receive folder and is recorded as the store's "Inbox-1".
  ULONG cb = 0;
  LPENTRYID inbox = nullptr;
  LPTSTR found = nullptr;
  ASSERT_EQ(logged.store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char*>("IPM.Note.Phone")), 0, &cb, &inbox,
                                           &found),
            S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(found), "");
  EXPECT_STRNE(reinterpret_cast<char*>(inbox) + kEntryIdPathOffset, kRootFolderPath);
  SPropValue* recorded = Prop(logged.store, kPropInboxFolderEntryId);
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(std::memcmp(recorded->Value.bin.lpb, inbox, kEntryIdBytes), 0);
  MAPIFreeBuffer(recorded);
  MAPIFreeBuffer(inbox);
  MAPIFreeBuffer(found);
  MAPIFreeBuffer(subtreeId);

  // The display name "Vantorial" reads as the configuration's short name.
  SPropValue* name = Prop(logged.store, PR_DISPLAY_NAME_W);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name->Value.lpszW), u"Vantorial - Sample Server");
  MAPIFreeBuffer(name);
  LogOff(logged);
}

TEST_F(MsgStoreTest, ASecondLogonOfTheStoreGetsTheOpenStoreAlone) {
  Logged first;
  Logon(first);
  ASSERT_EQ(first.result, S_OK);
  BYTE upper[kEntryIdBytes];
  std::memcpy(upper, storeEntryId_, sizeof upper);
  for (size_t i = kEntryIdPathOffset; upper[i]; ++i) upper[i] = static_cast<BYTE>(std::toupper(upper[i]));
  Logged second;
  Logon(second, MDB_NO_DIALOG, upper);
  ASSERT_EQ(second.result, S_OK);
  EXPECT_EQ(second.logon, nullptr);
  EXPECT_EQ(second.spool, nullptr);
  EXPECT_EQ(second.Object(), first.Object());
  // CompareStores minds the case that the reuse ignores.
  ULONG same = TRUE;
  ASSERT_EQ(provider_->CompareStores(kEntryIdBytes, reinterpret_cast<LPENTRYID>(storeEntryId_), kEntryIdBytes,
                                     reinterpret_cast<LPENTRYID>(upper), 0, &same),
            S_OK);
  EXPECT_FALSE(same);
  second.Reset();

  // A second Logoff finds the logon gone; its forwarding calls then have no store.
  ULONG flags = 0;
  EXPECT_EQ(first.logon->Logoff(&flags), S_OK);
  EXPECT_EQ(first.logon->Logoff(&flags), E_INVALIDARG);
  ULONG result = 0;
  EXPECT_EQ(first.logon->CompareEntryIDs(0, nullptr, 0, nullptr, 0, &result), MAPI_E_NO_SUPPORT);
}

TEST_F(MsgStoreTest, ALogonRefusesIdentifiersItDoesNotKnow) {
  BYTE oldForm[64];
  std::memcpy(oldForm, storeEntryId_, sizeof oldForm);
  BYTE kindTwo[kEntryIdBytes];
  std::memcpy(kindTwo, storeEntryId_, sizeof kindTwo);
  kindTwo[kEntryIdKindOffset] = 2;
  Logged logged;
  // A refused identifier tells the user to remove and add the store again, unless MAPI asked
  // for no dialog.
  struct Case {
    ULONG flags;
    bool boxShown;
  };
  for (const Case& c : {Case{MDB_NO_DIALOG, false}, Case{0, true}}) {
    SCOPED_TRACE(c.flags);
    auto responder = std::make_shared<vnp::testing::ScriptedUiResponder>();
    auto previous = vnp::testing::InstallUiResponder(responder);
    Logon(logged, c.flags, kindTwo);
    vnp::testing::InstallUiResponder(previous);
    EXPECT_EQ(logged.result, E_INVALIDARG);
    EXPECT_EQ(logged.logon, nullptr);
    const std::vector<vnp::testing::MessageBoxRequest> boxes = responder->Boxes();
    ASSERT_EQ(boxes.size(), c.boxShown ? 1u : 0u);
    if (c.boxShown) {
      EXPECT_NE(boxes[0].text.find(u"created by a previous version"), std::u16string::npos);
      EXPECT_EQ(boxes[0].caption, u"Vantorial Message Store");
      EXPECT_EQ(boxes[0].type & MB_ICONMASK, UINT{MB_ICONWARNING});
    }
  }
  Logon(logged, MDB_NO_DIALOG, nullptr, 0);
  // No identifier at all: nothing to log on.
  LPMAPIERROR error = nullptr;
  EXPECT_EQ(provider_->Logon(support_, 0, nullptr, 0, nullptr, MDB_NO_DIALOG, nullptr, &logged.spoolSize,
                             &logged.spool, &error, &logged.logon, &logged.store),
            MAPI_E_LOGON_FAILED);
  // The older 64-byte form names the store too.
  Logon(logged, MDB_NO_DIALOG, oldForm, sizeof oldForm);
  EXPECT_EQ(logged.result, S_OK);
  LogOff(logged);
}

}  // namespace
}  // namespace vntest
