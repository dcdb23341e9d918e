// IVNMapiFolder's slots: which methods run inside the store's lock (entered once, left
// whatever the result), the answers of the folder's small own methods, and the special
// folders the add-in opens by name; the folder behind an interface.
#include <functional>
#include <vector>

#include "tests/folders/folder_fixture.h"
#include "tests/store/test_objects.h"

namespace vntest {
namespace {

// Every slot is called once on the same root folder, mostly with null or empty arguments, and its
// result is ignored: a call that fails early must take and leave the lock just like one that
// succeeds.
TEST_F(FolderTest, LockedSlotsRunInsideTheStoreLockAndTheOthersWithout) {
  VNMAPIFolder* folder = RootFolder();
  IVNMapiFolder* api = folder;
  // SizedSPropTagArray declares a struct type of its own with the layout of SPropTagArray, which
  // is why its address has to be cast for the calls.
  SizedSPropTagArray(1, oneTag) = {1, {PR_ENTRYID}};
  auto* tags = reinterpret_cast<LPSPropTagArray>(&oneTag);
  struct Slot {
    const char* name;
    bool locked;
    std::function<void()> call;
  };
  // The lambdas capture these by reference, so they must be declared before the table and outlive
  // it.
  ULONG count = 0;
  LPSPropValue values = nullptr;
  LPSPropTagArray listed = nullptr;
  LPUNKNOWN unknown = nullptr;
  LPMAPITABLE table = nullptr;
  LPMAPIFOLDER created = nullptr;
  LPMESSAGE message = nullptr;
  ULONG type = 0;
  IVNMapiFolder* shortcut = nullptr;
  // The order matters at the end: SetProcessFlag leaves a value readable outside the folder, and
  // the ClearProcessFlag row after it takes that value away again.
  const std::vector<Slot> slots = {
      {"GetLastError", false, [&] { LPMAPIERROR error = nullptr; api->GetLastError(E_FAIL, 0, &error); }},
      {"SaveChanges", true, [&] { api->SaveChanges(kSaveChangesDeferred); }},
      {"GetProps", true, [&] { api->GetProps(tags, 0, &count, &values); MAPIFreeBuffer(values); }},
      {"GetPropList", true, [&] { api->GetPropList(0, &listed); MAPIFreeBuffer(listed); }},
      {"OpenProperty", true, [&] { api->OpenProperty(PR_COMMENT_W, &IID_IStream, 0, 0, &unknown); }},
      {"SetProps", true, [&] { api->SetProps(0, nullptr, nullptr); }},
      {"DeleteProps", true, [&] { api->DeleteProps(tags, nullptr); }},
      {"GetContentsTable", true, [&] { api->GetContentsTable(0, &table); if (table) table->Release(); }},
      {"GetHierarchyTable", true, [&] { api->GetHierarchyTable(0, &table); if (table) table->Release(); }},
      {"OpenEntry", true, [&] { api->OpenEntry(1, reinterpret_cast<LPENTRYID>(&count), nullptr, 0, &type, &unknown); }},
      {"SetSearchCriteria", false, [&] { api->SetSearchCriteria(nullptr, nullptr, 0); }},
      {"GetSearchCriteria", false, [&] { api->GetSearchCriteria(0, nullptr, nullptr, nullptr); }},
      // An associated message: made in the local cache alone, it takes no lock of its own.
      {"CreateMessage", true, [&] {
         api->CreateMessage(nullptr, MAPI_ASSOCIATED, &message);
         // The release falls inside the measured call, so a lock entered while letting go of the
         // message would be counted too.
         if (message) message->Release();
       }},
      {"CopyMessages", true, [&] { api->CopyMessages(nullptr, nullptr, nullptr, 0, nullptr, 0); }},
      {"DeleteMessages", true, [&] { api->DeleteMessages(nullptr, 0, nullptr, 0); }},
      {"CreateFolder", true, [&] {
         // The flags are 0, without MAPI_UNICODE, so the name is passed as 8-bit text behind the
         // LPTSTR cast.
         api->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char*>("Made")), nullptr, nullptr, 0,
                           &created);
         if (created) created->Release();
       }},
      {"CopyFolder", true, [&] { api->CopyFolder(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0); }},
      {"DeleteFolder", true, [&] { api->DeleteFolder(0, nullptr, 0, nullptr, 0); }},
      {"SetReadFlags", false, [&] { api->SetReadFlags(nullptr, 0, nullptr, 0); }},
      {"GetMessageStatus", false, [&] { api->GetMessageStatus(0, nullptr, 0, &count); }},
      {"SetMessageStatus", false, [&] { api->SetMessageStatus(0, nullptr, 0, 0, nullptr); }},
      {"SaveContentsSort", false, [&] { EXPECT_EQ(api->SaveContentsSort(nullptr, 0), E_NOTIMPL); }},
      {"EmptyFolder", true, [&] { api->EmptyFolder(0, nullptr, 0); }},
      {"Refresh", true, [&] { api->Refresh(0); }},
      {"AddShortcutFolder", true, [&] { api->AddShortcutFolder(nullptr, nullptr, 0, &shortcut); }},
      {"GetEntryIdHex", false, [&] { BSTR hex = nullptr; api->GetEntryIdHex(&hex, nullptr); SysFreeString(hex); }},
      {"OpenSpecialFolder", false, [&] { api->OpenSpecialFolder(u"Inbox-1", &shortcut); }},
      {"DisplayMessageSummary", false, [&] { api->DisplayMessageSummary(0, nullptr, 0); }},
      {"SetOutlookApplication", false, [&] { api->SetOutlookApplication(nullptr); }},
      {"GetOutlookFolder", false, [&] { IDispatch* outlook = nullptr; api->GetOutlookFolder(&outlook); }},
      {"SetProcessFlag", false, [&] { api->SetProcessFlag(5); }},
      {"ClearProcessFlag", false, [&] { api->ClearProcessFlag(); }},
  };
  for (const Slot& slot : slots) {
    // lockEnters keeps growing over the rows, so only the difference counts: 6 before a locked
    // slot must be 7 after it. The depth is compared with 0 itself, which catches a return path
    // that enters without leaving.
    const int before = store_->lockEnters;
    slot.call();
    EXPECT_EQ(store_->lockEnters - before, slot.locked ? 1 : 0) << slot.name;
    EXPECT_EQ(store_->lockDepth, 0) << slot.name;
  }
}

TEST_F(FolderTest, OwnMethodsAnswerTheirHexIdentifierTheProcessFlagAndTheSpecialFoldersByExactName) {
  VNMAPIFolder* root = RootFolder();
  BSTR hex = nullptr;
  ASSERT_EQ(root->GetEntryIdHex(&hex, nullptr), S_OK);
  // Hex digits are plain ASCII, so narrowing each wide character loses nothing.
  std::string text(hex, hex + SysStringLen(hex));
  SysFreeString(hex);
  ASSERT_EQ(text.size(), 2 * kEntryIdBytes);
  // Each byte takes two digits, so a byte offset doubles and ten digits cover five bytes: 30 2E 66
  // 6C 64. The comparison also fixes the digits as upper case.
  EXPECT_EQ(text.substr(2 * kEntryIdPathOffset, 10), "302E666C64");  // "0.fld"

  EXPECT_EQ(root->SetProcessFlag(7), S_OK);
  EXPECT_EQ(GetFolderProcessFlag(), 7);
  EXPECT_EQ(root->ClearProcessFlag(), S_OK);
  EXPECT_EQ(GetFolderProcessFlag(), 0);

  FolderRef inbox{MakeChild(root, u"Inbox")};
  const BYTE* inboxId = inbox->Descriptor().EntryId();
  // The key is the tag 0x660A0102, and the vector holds its own copy of the identifier's bytes.
  store_->special[PROP_TAG(PT_BINARY, 0x660A)] = std::vector<BYTE>(inboxId, inboxId + kEntryIdBytes);
  store_->specialLoaded = true;
  struct Case {
    const char16_t* name;
    HRESULT result;
  };
  // Only the exact name opens: "inbox-1" rules out a comparison that ignores case, and "Inbox-12"
  // one that accepts a matching beginning.
  const Case cases[] = {
      {u"Inbox-1", S_OK},           {u"inbox-1", E_INVALIDARG}, {u"Inbox-12", E_INVALIDARG},
      {u"Contacts-1", E_INVALIDARG}, {u"", E_INVALIDARG},       {nullptr, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // The pointer starts as a non-null dummy, so finding null after a refusal proves that the
    // method cleared it. It must not be released or followed in that case, hence the continue
    // below.
    IVNMapiFolder* opened = reinterpret_cast<IVNMapiFolder*>(1);
    EXPECT_EQ(root->OpenSpecialFolder(reinterpret_cast<LPCWSTR>(c.name), &opened), c.result)
        << (c.name ? AnsiOfWide(c.name) : "null");
    if (c.result != S_OK) {
      EXPECT_EQ(opened, nullptr);
      continue;
    }
    // The provider folder holds a reference of its own, so the interface can be released before
    // the path is read.
    FolderRef special{GetProviderFolder(opened)};
    opened->Release();
    EXPECT_EQ(PathOf(special.p), PathOf(inbox.p));
  }
  // A store that answers success without an object.
  store_->opensAnswerNothing = true;
  IVNMapiFolder* opened = reinterpret_cast<IVNMapiFolder*>(1);
  // Success without an object has to become an error, or a caller would see S_OK and use a null
  // pointer.
  EXPECT_EQ(root->OpenSpecialFolder(u"Inbox-1", &opened), MAPI_E_NOT_FOUND);
  EXPECT_EQ(opened, nullptr);
  store_->opensAnswerNothing = false;
}

// The provider folder behind an interface comes with one reference; another provider object
// of this module is no folder, whatever type it reports, and its reference goes back.
TEST_F(FolderTest, ProviderFolderIsFoundWithOneReferenceAndOtherObjectsAreRefused) {
  VNMAPIFolder* root = RootFolder();
  // AddRef returns the count including the temporary reference: with 3 held it gives 4, and the
  // lambda answers 3.
  const auto count = [root] {
    const ULONG now = root->AddRef();
    root->Release();
    return now - 1;
  };
  const ULONG held = count();
  {
    // The inner scope ends the holder's life, so the count must be one higher inside and back to
    // its old value afterwards.
    FolderRef found{GetProviderFolder(static_cast<IVNMapiFolder*>(root))};
    EXPECT_EQ(found.p, root);
    EXPECT_EQ(count(), held + 1);
  }
  EXPECT_EQ(count(), held);

  // The type and the name both look like a folder's, so a check resting on either would wrongly
  // accept this object.
  auto* other = new TestObject(5, "5.fld");
  other->objectType = MAPI_FOLDER;
  EXPECT_EQ(GetProviderFolder(static_cast<IUnknown*>(other)), nullptr);
  // The test's own reference must be the last one; a reference kept by the refused lookup would
  // make this return 1.
  EXPECT_EQ(other->Release(), 0u);
}

}  // namespace
}  // namespace vntest
