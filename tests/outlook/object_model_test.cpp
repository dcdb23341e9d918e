// Outlook's Application, NameSpace and MAPIFolder as the system reaches them: by ProgID and
// late binding, over the host's session.
#include "outlook_fixture.h"

namespace outlooktest {
namespace {

class ObjectModelTest : public OutlookTest {};

std::u16string ReadClassesRoot(const std::u16string& key) {
  char16_t text[128] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return u"<missing>";
  return text;
}

// Saves that many new messages in the folder; the entry identifiers of its contents rows.
std::vector<std::u16string> SaveMessagesForIds(IMAPIFolder* folder, int count) {
  for (int made = 0; made < count; ++made) {
    Ref<IMessage> message;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    if (message.p != nullptr) {
      EXPECT_EQ(message->SaveChanges(0), S_OK);
    }
  }
  std::vector<std::u16string> ids;
  Ref<IMAPITable> contents;
  EXPECT_EQ(folder->GetContentsTable(0, contents.out()), S_OK);
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  if (contents.p == nullptr ||
      HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK)
    return ids;
  for (ULONG row = 0; row < rows->cRows; ++row) {
    const SBinary& id = rows->aRow[row].lpProps[0].Value.bin;
    ids.push_back(vnoutlook::BytesToHex(std::vector<BYTE>(id.lpb, id.lpb + id.cb)));
  }
  FreeProws(rows);
  return ids;
}

TEST_F(ObjectModelTest, TheOneApplicationComesByProgIdClassTextAndRunningObject) {
  StartHost();
  CLSID byProgId{};
  CLSID byString{};
  ASSERT_EQ(CLSIDFromProgID(u"Outlook.Application", &byProgId), S_OK);
  ASSERT_EQ(CLSIDFromString(u"Outlook.Application", &byString), S_OK);
  EXPECT_TRUE(IsEqualCLSID(byProgId, vnoutlook::CLSID_OutlookApplication));
  EXPECT_TRUE(IsEqualCLSID(byString, vnoutlook::CLSID_OutlookApplication));

  Ref<IDispatch> created;
  CreateApplication(created);
  Ref<IDispatch> createdForAll;
  ASSERT_EQ(CoCreateInstance(byString, nullptr, CLSCTX_ALL, IID_IDispatch, createdForAll.out_void()), S_OK);
  Ref<IUnknown> running;
  ASSERT_EQ(GetActiveObject(byString, nullptr, running.out()), S_OK);
  Ref<IDispatch> active;
  ASSERT_EQ(running->QueryInterface(IID_IDispatch, active.out_void()), S_OK);
  EXPECT_EQ(created.p, createdForAll.p);
  EXPECT_EQ(created.p, active.p);

  // Gone with the host: not running, not creatable, and what callers still hold is cut off.
  Ref<IDispatch> nameSpace;
  ASSERT_EQ(CallForObject(created.p, u"GetNamespace", DISPATCH_METHOD, {u"MAPI"}, nameSpace), S_OK);
  host_.Stop();
  EXPECT_EQ(GetActiveObject(byString, nullptr, running.out()), MK_E_UNAVAILABLE);
  Ref<IDispatch> again;
  EXPECT_TRUE(FAILED(CoCreateInstance(byString, nullptr, CLSCTX_ALL, IID_IDispatch, again.out_void())));
  EXPECT_EQ(CallFailure(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {6}), RPC_E_DISCONNECTED);
}

TEST_F(ObjectModelTest, RegistrationAndVersionFollowTheMajorPlayed) {
  const unsigned majors[] = {12, 14, 15, 16};
  for (const unsigned major : majors) {
    StartHost(major);
    const std::string digits = std::to_string(major);
    const std::u16string versioned = u"Outlook.Application." + std::u16string(digits.begin(), digits.end());
    EXPECT_EQ(ReadClassesRoot(u"Outlook.Application\\CurVer"), versioned);
    EXPECT_EQ(ReadClassesRoot(versioned + u"\\CLSID"), u"{0006F03A-0000-0000-C000-000000000046}");
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(vnoutlook::CLSID_OutlookApplication, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), versioned);
    CoTaskMemFree(progId);
    const std::u16string server = ReadClassesRoot(u"CLSID\\{0006F03A-0000-0000-C000-000000000046}\\LocalServer32");
    EXPECT_EQ(server.substr(server.size() - 12), u"\\OUTLOOK.EXE") << Narrow(server);

    Ref<IDispatch> application;
    CreateApplication(application);
    // Member names are matched without regard to case.
    EXPECT_EQ(TextOf(application.p, u"VERSION"), std::u16string(digits.begin(), digits.end()) + u".0.0.1000");
    host_.Stop();
  }
}

TEST_F(ObjectModelTest, UnregisteredOutlookCannotBeCreatedAndUnregisteringAgainIsNoFailure) {
  StartHost();
  EXPECT_EQ(vnoutlook::UnregisterOutlookClasses(), static_cast<DWORD>(ERROR_SUCCESS));
  CLSID clsid{};
  EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Outlook.Application", &clsid)));
  EXPECT_EQ(ReadClassesRoot(u"Outlook.Application.16\\CLSID"), u"<missing>");
  EXPECT_EQ(ReadClassesRoot(u"CLSID\\{0006F03A-0000-0000-C000-000000000046}\\ProgID"), u"<missing>");
  EXPECT_EQ(vnoutlook::UnregisterOutlookClasses(), static_cast<DWORD>(ERROR_SUCCESS));
  // A host told not to register leaves the machine as it was.
  host_.Stop();
  vnoutlook::HostOptions options = Options();
  options.registerClasses = false;
  ASSERT_EQ(host_.Start(options), S_OK);
  EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Outlook.Application", &clsid)));
}

TEST_F(ObjectModelTest, DefaultFoldersAreTheDefaultStoresStandardFolders) {
  StartHost();
  Ref<IMsgStore> store;
  OpenDefaultStore(store);
  // The host made the standard folders the new store lacked.
  ULONG cb = 0;
  LPENTRYID inbox = nullptr;
  ASSERT_EQ(store->GetReceiveFolder(const_cast<LPWSTR>(u"IPM"), MAPI_UNICODE, &cb, &inbox, nullptr), S_OK);
  const std::vector<BYTE> inboxId(reinterpret_cast<BYTE*>(inbox), reinterpret_cast<BYTE*>(inbox) + cb);
  MAPIFreeBuffer(inbox);
  const auto storeProperty = [&](ULONG tag) {
    LPSPropValue value = nullptr;
    EXPECT_EQ(HrGetOneProp(store.p, tag, &value), S_OK);
    std::vector<BYTE> id;
    if (value != nullptr) id.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return id;
  };
  const struct {
    LONG number;
    std::vector<BYTE> id;
  } folders[] = {
      {6, inboxId},
      {3, storeProperty(PR_IPM_WASTEBASKET_ENTRYID)},
      {4, storeProperty(PR_IPM_OUTBOX_ENTRYID)},
      {5, storeProperty(PR_IPM_SENTMAIL_ENTRYID)},
  };
  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  for (const auto& folder : folders) {
    Ref<IDispatch> found;
    ASSERT_EQ(CallForObject(nameSpace.p, u"getdefaultfolder", DISPATCH_METHOD, {folder.number}, found), S_OK);
    ASSERT_NE(found.p, nullptr) << folder.number;
    EXPECT_EQ(TextOf(found.p, u"EntryID"), vnoutlook::BytesToHex(folder.id)) << folder.number;
    EXPECT_EQ(TextOf(found.p, u"StoreID"), StoreHex()) << folder.number;
  }
  // A default folder the store does not have: no folder, and no failure.
  Variant none;
  ASSERT_EQ(Call(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {9}, none.out()), S_OK);
  EXPECT_EQ(none.v.vt, VT_DISPATCH);
  EXPECT_EQ(none.v.pdispVal, nullptr);
  // No default folder has that number.
  EXPECT_EQ(CallFailure(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {99}), E_INVALIDARG);
  // "MAPI" is the only namespace.
  Ref<IDispatch> application;
  CreateApplication(application);
  EXPECT_EQ(CallFailure(application.p, u"GetNamespace", DISPATCH_METHOD, {u"mapi"}), S_OK);
  EXPECT_EQ(CallFailure(application.p, u"GetNamespace", DISPATCH_METHOD, {u"OTHER"}), E_INVALIDARG);
}

TEST_F(ObjectModelTest, FoldersComeFromTheirIdentifiersAndDisplayIsRecorded) {
  StartHost();
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> documentsId;
  OpenDocuments(store, documents, &documentsId);
  const std::u16string documentsHex = vnoutlook::BytesToHex(documentsId);
  const std::vector<std::u16string> messageIds = SaveMessagesForIds(documents.p, 1);
  ASSERT_EQ(messageIds.size(), 1u);
  const std::u16string& messageHex = messageIds[0];

  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  std::u16string lowerCase = documentsHex;
  for (char16_t& c : lowerCase)
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
  const std::u16string storeHex = StoreHex();
  // With the store, without it (the default store), and in lower-case digits.
  const std::vector<std::vector<Argument>> ways = {
      {documentsHex.c_str(), storeHex.c_str()}, {documentsHex.c_str()}, {lowerCase.c_str(), storeHex.c_str()}};
  for (const auto& arguments : ways) {
    Ref<IDispatch> folder;
    ASSERT_EQ(CallForObject(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, arguments, folder), S_OK);
    ASSERT_NE(folder.p, nullptr);
    EXPECT_EQ(TextOf(folder.p, u"EntryID"), documentsHex);
    EXPECT_EQ(TextOf(folder.p, u"StoreID"), storeHex);
  }
  Ref<IDispatch> folder;
  ASSERT_EQ(CallForObject(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, {documentsHex.c_str(), storeHex.c_str()},
                          folder),
            S_OK);
  Variant ignored;
  ASSERT_EQ(Call(folder.p, u"display", DISPATCH_METHOD, {}, ignored.out()), S_OK);
  const std::vector<vnoutlook::sim::DisplayedFolder> shown = vnoutlook::sim::DisplayedFolders();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].entryIdHex, documentsHex);
  EXPECT_EQ(shown[0].storeIdHex, storeHex);

  // Identifiers that name no folder.
  const struct {
    std::u16string entry;
    std::u16string store;
    const char* what;
  } refused[] = {
      {messageHex, storeHex, "a message"},
      {documentsHex.substr(1), storeHex, "odd length"},
      {u"", storeHex, "empty"},
      {u"ZZ" + documentsHex.substr(2), storeHex, "not hexadecimal"},
      {documentsHex, storeHex.substr(0, 40), "a cut store identifier"},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(FAILED(CallFailure(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, {c.entry.c_str(), c.store.c_str()})))
        << c.what;
  }
}

TEST_F(ObjectModelTest, ItemsComeFromTheirIdentifiersAndTheirDisplayIsRecordedApart) {
  StartHost();
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> documentsId;
  OpenDocuments(store, documents, &documentsId);
  // Two messages, so that an item shows its own identifier rather than the first one.
  const std::vector<std::u16string> messageHex = SaveMessagesForIds(documents.p, 2);
  ASSERT_EQ(messageHex.size(), 2u);
  ASSERT_NE(messageHex[0], messageHex[1]);
  const std::u16string documentsHex = vnoutlook::BytesToHex(documentsId);
  const std::u16string storeHex = StoreHex();
  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);

  for (const std::u16string& hex : {messageHex[1], messageHex[0]}) {
    Ref<IDispatch> item;
    ASSERT_EQ(CallForObject(nameSpace.p, u"getitemfromid", DISPATCH_METHOD, {hex.c_str(), storeHex.c_str()}, item), S_OK);
    ASSERT_NE(item.p, nullptr);
    EXPECT_EQ(TextOf(item.p, u"EntryID"), hex);
    EXPECT_EQ(TextOf(item.p, u"StoreID"), storeHex);
    Variant ignored;
    ASSERT_EQ(Call(item.p, u"Display", DISPATCH_METHOD, {}, ignored.out()), S_OK);
  }
  // Without the store: the default store's item.
  Ref<IDispatch> byDefault;
  ASSERT_EQ(CallForObject(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD, {messageHex[0].c_str()}, byDefault), S_OK);
  ASSERT_NE(byDefault.p, nullptr);
  EXPECT_EQ(TextOf(byDefault.p, u"EntryID"), messageHex[0]);

  const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].entryIdHex, messageHex[1]);
  EXPECT_EQ(shown[1].entryIdHex, messageHex[0]);
  EXPECT_EQ(shown[1].storeIdHex, storeHex);
  EXPECT_TRUE(vnoutlook::sim::DisplayedFolders().empty()) << "an item is no folder shown";

  // A folder is no item, and an item's failures are raised as planned for "Item".
  EXPECT_TRUE(FAILED(CallFailure(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD, {documentsHex.c_str(), storeHex.c_str()})));
  EXPECT_TRUE(FAILED(CallFailure(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD, {messageHex[0].substr(1).c_str()})));
  vnoutlook::sim::FailMember(u"Item", u"Display", MAPI_E_NETWORK_ERROR, 1);
  EXPECT_EQ(CallFailure(byDefault.p, u"Display", DISPATCH_METHOD, {}), MAPI_E_NETWORK_ERROR);
  EXPECT_EQ(vnoutlook::sim::DisplayedItems().size(), 2u) << "a failed Display shows nothing";
}

TEST_F(ObjectModelTest, PickFolderAnswersTheScriptedFolderOrNone) {
  StartHost();
  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  Ref<IDispatch> picked;
  ASSERT_EQ(CallForObject(nameSpace.p, u"PickFolder", DISPATCH_METHOD, {}, picked), S_OK);
  EXPECT_EQ(picked.p, nullptr) << "without a script the user cancels";

  Ref<IDispatch> inbox;
  ASSERT_EQ(CallForObject(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {6}, inbox), S_OK);
  ASSERT_NE(inbox.p, nullptr);
  const std::u16string inboxHex = TextOf(inbox.p, u"EntryID");
  vnoutlook::sim::ScriptPickedFolder(inboxHex, StoreHex());
  ASSERT_EQ(CallForObject(nameSpace.p, u"PickFolder", DISPATCH_METHOD, {}, picked), S_OK);
  ASSERT_NE(picked.p, nullptr);
  EXPECT_EQ(TextOf(picked.p, u"EntryID"), inboxHex);
  EXPECT_EQ(TextOf(picked.p, u"StoreID"), StoreHex());

  vnoutlook::sim::ScriptPickFolderCancelled();
  ASSERT_EQ(CallForObject(nameSpace.p, u"PickFolder", DISPATCH_METHOD, {}, picked), S_OK);
  EXPECT_EQ(picked.p, nullptr);
}

TEST_F(ObjectModelTest, MembersFailOnDemandAsOftenAsPlanned) {
  StartHost();
  Ref<IDispatch> application;
  CreateApplication(application);
  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  Ref<IDispatch> inbox;
  ASSERT_EQ(CallForObject(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {6}, inbox), S_OK);
  ASSERT_NE(inbox.p, nullptr);
  vnoutlook::sim::ScriptPickedFolder(TextOf(inbox.p, u"EntryID"), StoreHex());
  const struct {
    const char16_t* object;
    const char16_t* member;  // as the plan names it
    IDispatch* target;
    const char16_t* called;  // as the caller names it
    WORD flags;
    std::vector<Argument> arguments;
  } cases[] = {
      {u"Application", u"Version", application.p, u"Version", DISPATCH_PROPERTYGET, {}},
      {u"application", u"GETNAMESPACE", application.p, u"GetNamespace", DISPATCH_METHOD, {u"MAPI"}},
      {u"NameSpace", u"GetDefaultFolder", nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {6}},
      {u"NameSpace", u"PickFolder", nameSpace.p, u"pickfolder", DISPATCH_METHOD, {}},
      {u"NameSpace", u"GetFolderFromID", nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, {u"00"}},
      {u"MAPIFolder", u"EntryID", inbox.p, u"EntryID", DISPATCH_PROPERTYGET, {}},
      {u"MAPIFolder", u"StoreID", inbox.p, u"StoreID", DISPATCH_PROPERTYGET, {}},
      {u"MAPIFolder", u"Display", inbox.p, u"Display", DISPATCH_METHOD, {}},
  };
  for (const auto& c : cases) {
    vnoutlook::sim::FailMember(c.object, c.member, MAPI_E_NETWORK_ERROR, 2);
    // Only this member fails.
    if (c.target != application.p) {
      EXPECT_EQ(CallFailure(application.p, u"Version", DISPATCH_PROPERTYGET, {}), S_OK);
    }
    for (int time = 0; time < 2; ++time)
      EXPECT_EQ(CallFailure(c.target, c.called, c.flags, c.arguments), MAPI_E_NETWORK_ERROR) << Narrow(c.called) << time;
    const HRESULT after = CallFailure(c.target, c.called, c.flags, c.arguments);
    EXPECT_NE(after, MAPI_E_NETWORK_ERROR) << Narrow(c.called) << ": the plan is used up";
  }
  EXPECT_TRUE(vnoutlook::sim::DisplayedFolders().size() == 1u) << "a failed Display shows nothing";

  // Until cleared.
  vnoutlook::sim::FailMember(u"NameSpace", u"PickFolder", E_ABORT);
  for (int time = 0; time < 3; ++time)
    EXPECT_EQ(CallFailure(nameSpace.p, u"PickFolder", DISPATCH_METHOD, {}), E_ABORT);
  vnoutlook::sim::Reset();
  EXPECT_EQ(CallFailure(nameSpace.p, u"PickFolder", DISPATCH_METHOD, {}), S_OK);
}

}  // namespace
}  // namespace outlooktest
