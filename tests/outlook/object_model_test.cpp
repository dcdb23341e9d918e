// Outlook's Application, NameSpace and MAPIFolder as the system reaches them: by ProgID and
// late binding, over the host's session.
#include "outlook_fixture.h"

#include "object_model/msg_save_as.h"
#include "platform/storage.h"
#include "tests/common/scratch_folder.h"

namespace outlooktest {
namespace {

// Adds nothing to OutlookTest; it gives these tests a suite name of their own.
class ObjectModelTest : public OutlookTest {};

// Reads a key's default value, as no value name is passed. The size is in bytes, not characters.
// Any failure gives "<missing>": no key, no default value, another type than REG_SZ, or text that
// does not fit 128 characters with its terminator.
std::u16string ReadClassesRoot(const std::u16string& key) {
  char16_t text[128] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return u"<missing>";
  return text;
}

// Saves that many new messages in the folder; the entry identifiers of its contents rows.
std::vector<std::u16string> SaveMessagesForIds(IMAPIFolder* folder, int count) {
  // EXPECT is used throughout because ASSERT cannot return from a function with a result. A
  // message that could not be made is therefore skipped by hand, and the listing still runs.
  for (int made = 0; made < count; ++made) {
    Ref<IMessage> message;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    if (message.p != nullptr) {
      EXPECT_EQ(message->SaveChanges(0), S_OK);
    }
  }
  // The list covers the whole contents table, not just the messages made here. Callers that expect
  // exactly count entries rely on the folder having been empty; a count of 0 simply lists what is
  // there.
  std::vector<std::u16string> ids;
  Ref<IMAPITable> contents;
  EXPECT_EQ(folder->GetContentsTable(0, contents.out()), S_OK);
  // With PR_ENTRYID as the only column, lpProps[0] below is the identifier in each row.
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  if (contents.p == nullptr ||
      HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK)
    return ids;
  for (ULONG row = 0; row < rows->cRows; ++row) {
    const SBinary& id = rows->aRow[row].lpProps[0].Value.bin;
    ids.push_back(vnoutlook::BytesToHex(std::vector<BYTE>(id.lpb, id.lpb + id.cb)));
  }
  // This frees the rows together with their values; the identifiers were copied into strings
  // before it.
  FreeProws(rows);
  return ids;
}

TEST_F(ObjectModelTest, TheOneApplicationComesByProgIdClassTextAndRunningObject) {
  StartHost();
  CLSID byProgId{};
  CLSID byString{};
  // Two functions of the system turn the same text into a class identifier, and callers may use
  // either, so both must lead to Outlook's class.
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
  // Two creations and the running object table must all yield one and the same object, so equal
  // pointers are expected rather than merely equal behaviour.
  EXPECT_EQ(created.p, createdForAll.p);
  EXPECT_EQ(created.p, active.p);

  // Gone with the host: not running, not creatable, and what callers still hold is cut off.
  Ref<IDispatch> nameSpace;
  // Taken while the host runs and kept across the Stop, so that the last check can call an object
  // whose host is gone: it must answer RPC_E_DISCONNECTED instead of failing in some undefined
  // way.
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
    // The digits are plain ASCII, so each char can be widened by itself: 14 gives
    // "Outlook.Application.14", which CurVer, the versioned key and ProgIDFromCLSID must all agree
    // on.
    const std::u16string versioned = u"Outlook.Application." + std::u16string(digits.begin(), digits.end());
    EXPECT_EQ(ReadClassesRoot(u"Outlook.Application\\CurVer"), versioned);
    EXPECT_EQ(ReadClassesRoot(versioned + u"\\CLSID"), u"{0006F03A-0000-0000-C000-000000000046}");
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(vnoutlook::CLSID_OutlookApplication, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), versioned);
    // ProgIDFromCLSID allocates the string for its caller with the task allocator, so it is freed
    // with CoTaskMemFree once it has been compared.
    CoTaskMemFree(progId);
    const std::u16string server = ReadClassesRoot(u"CLSID\\{0006F03A-0000-0000-C000-000000000046}\\LocalServer32");
    // The folder of the server path is left open; only the last 12 characters count, which is the
    // length of the backslash and OUTLOOK.EXE together.
    EXPECT_EQ(server.substr(server.size() - 12), u"\\OUTLOOK.EXE") << Narrow(server);

    Ref<IDispatch> application;
    CreateApplication(application);
    // Member names are matched without regard to case.
    EXPECT_EQ(TextOf(application.p, u"VERSION"), std::u16string(digits.begin(), digits.end()) + u".0.0.1000");
    // Each round ends with a stopped host, so the next version registers and starts afresh.
    host_.Stop();
  }
}

// Registering the version registered already writes nothing (a mark left in the class's key
// stays); another version replaces the keys (the mark and the old versioned ProgID go).
TEST_F(ObjectModelTest, RegisteringTheRegisteredVersionAgainWritesNothing) {
  const std::u16string classKey = u"CLSID\\{0006F03A-0000-0000-C000-000000000046}";
  // This test calls the registration directly, with no host started, and so has to remove the
  // classes itself at its end.
  ASSERT_EQ(vnoutlook::RegisterOutlookClasses(16), static_cast<DWORD>(ERROR_SUCCESS));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const std::u16string mark = u"placed by the test";
  // A null name sets the default value, the one ReadClassesRoot reads. The size is in bytes and
  // counts the terminator: 18 characters and one more, at 2 bytes each, make 38.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(mark.c_str()),
                           static_cast<DWORD>((mark.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(vnoutlook::RegisterOutlookClasses(16), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadClassesRoot(classKey), mark);
  ASSERT_EQ(vnoutlook::RegisterOutlookClasses(15), static_cast<DWORD>(ERROR_SUCCESS));
  // The mark was the class key's default value. Its absence shows that changing from 16 to 15
  // removes the old key first instead of writing the new values over it.
  EXPECT_EQ(ReadClassesRoot(classKey), u"<missing>");
  EXPECT_EQ(ReadClassesRoot(u"Outlook.Application\\CurVer"), u"Outlook.Application.15");
  EXPECT_EQ(ReadClassesRoot(u"Outlook.Application.16\\CLSID"), u"<missing>");
  EXPECT_EQ(ReadClassesRoot(classKey + u"\\ProgID"), u"Outlook.Application.15");
  EXPECT_EQ(vnoutlook::UnregisterOutlookClasses(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(ObjectModelTest, UnregisteredOutlookCannotBeCreatedAndUnregisteringAgainIsNoFailure) {
  StartHost();
  // The classes are removed while the host is still running, so the checks that follow see the
  // effect of the registry alone and not of a stopped host.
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
  // The classes were removed above, so if the ProgID still cannot be resolved after this
  // successful start, the host has kept to registerClasses = false.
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
  // The inbox has no property among those read below; it is found as the folder that receives
  // messages of class IPM. The identifier is allocated by MAPI, so it is copied into a vector and
  // then freed.
  ASSERT_EQ(store->GetReceiveFolder(const_cast<LPWSTR>(u"IPM"), MAPI_UNICODE, &cb, &inbox, nullptr), S_OK);
  const std::vector<BYTE> inboxId(reinterpret_cast<BYTE*>(inbox), reinterpret_cast<BYTE*>(inbox) + cb);
  MAPIFreeBuffer(inbox);
  // Gives the binary value of one property of the store. On failure it reports the error and
  // returns an empty identifier, which then fails to match in the loop below; MAPIFreeBuffer
  // accepts the null pointer left in that case.
  const auto storeProperty = [&](ULONG tag) {
    LPSPropValue value = nullptr;
    EXPECT_EQ(HrGetOneProp(store.p, tag, &value), S_OK);
    std::vector<BYTE> id;
    if (value != nullptr) id.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return id;
  };
  // Pairs the number passed to GetDefaultFolder with the identifier MAPI gives for the same
  // folder, so the expected values come from the store and not from the object model under test.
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
  // The three outcomes differ: a number with a folder gives the folder, 9 succeeds with a null
  // object because the store lacks that folder, and 99 is refused as an argument.
  ASSERT_EQ(Call(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {9}, none.out()), S_OK);
  EXPECT_EQ(none.v.vt, VT_DISPATCH);
  EXPECT_EQ(none.v.pdispVal, nullptr);
  // No default folder has that number.
  EXPECT_EQ(CallFailure(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {99}), E_INVALIDARG);
  // "MAPI" is the only namespace.
  Ref<IDispatch> application;
  CreateApplication(application);
  // CallFailure gives S_OK when the call succeeds, so this line expects the lower-case name to be
  // accepted as well.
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
  // A real message in the same store serves below as an identifier that is well formed but names
  // the wrong kind of object.
  const std::vector<std::u16string> messageIds = SaveMessagesForIds(documents.p, 1);
  ASSERT_EQ(messageIds.size(), 1u);
  const std::u16string& messageHex = messageIds[0];

  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  // Only the letters A to F change, the digits stay; the folder found this way must still report
  // its EntryID in the usual upper-case form.
  std::u16string lowerCase = documentsHex;
  for (char16_t& c : lowerCase)
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
  const std::u16string storeHex = StoreHex();
  // The provider's own store identifier, which MAPI's wrapped one ends with.
  ASSERT_GT(storeId_.size(), msgstorekit::kEntryIdSize);
  // The wrapped identifier must be longer than the provider's own for this cut to mean anything,
  // hence the check before it. The slice is the last kEntryIdSize bytes.
  const std::vector<BYTE> ownStoreId(storeId_.end() - msgstorekit::kEntryIdSize, storeId_.end());
  MAPIUID ownUid{};
  ULONG kind = 0;
  ULONG number = 0;
  // Parsing the slice proves that the cut fell in the right place and that it names a store,
  // before it is used as an argument.
  ASSERT_TRUE(msgstorekit::ParseEntryId(static_cast<ULONG>(ownStoreId.size()), ownStoreId.data(), &ownUid, &kind, &number));
  ASSERT_EQ(kind, msgstorekit::kKindStore);
  const std::u16string ownStoreHex = vnoutlook::BytesToHex(ownStoreId);
  std::vector<BYTE> otherStoreId = ownStoreId;
  // Flipping all bits of one byte is certain to change it: 0x12, for instance, becomes 0xED.
  // Length and kind stay the same, so a refusal can only be due to the provider's identifier.
  otherStoreId[msgstorekit::kUidOffset] ^= 0xFF;
  const std::u16string otherStoreHex = vnoutlook::BytesToHex(otherStoreId);
  // With the store, without it (the default store), and in lower-case digits.
  const std::vector<std::vector<Argument>> ways = {
      {documentsHex.c_str(), storeHex.c_str()}, {documentsHex.c_str()}, {lowerCase.c_str(), storeHex.c_str()}};
  // All three ways must lead to the same folder, and it reports the full identifiers even if the
  // caller gave no store or used lower-case digits.
  for (const auto& arguments : ways) {
    Ref<IDispatch> folder;
    ASSERT_EQ(CallForObject(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, arguments, folder), S_OK);
    ASSERT_NE(folder.p, nullptr);
    EXPECT_EQ(TextOf(folder.p, u"EntryID"), documentsHex);
    EXPECT_EQ(TextOf(folder.p, u"StoreID"), storeHex);
  }
  {
    // The store as its provider has it names the same store as the identifier MAPI wrapped.
    Ref<IDispatch> byOwnStoreId;
    ASSERT_EQ(CallForObject(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD,
                            {documentsHex.c_str(), ownStoreHex.c_str()}, byOwnStoreId),
              S_OK);
    ASSERT_NE(byOwnStoreId.p, nullptr);
    EXPECT_EQ(TextOf(byOwnStoreId.p, u"EntryID"), documentsHex);
  }
  Ref<IDispatch> folder;
  ASSERT_EQ(CallForObject(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, {documentsHex.c_str(), storeHex.c_str()},
                          folder),
            S_OK);
  Variant ignored;
  ASSERT_EQ(Call(folder.p, u"display", DISPATCH_METHOD, {}, ignored.out()), S_OK);
  const std::vector<vnoutlook::sim::DisplayedFolder> shown = vnoutlook::sim::DisplayedFolders();
  // Folders were opened several times above, yet only one is recorded: opening a folder does not
  // show it, Display does.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].entryIdHex, documentsHex);
  EXPECT_EQ(shown[0].storeIdHex, storeHex);

  // Identifiers that name no folder.
  const struct {
    // Each row breaks one thing and keeps the rest valid. "ZZ" replaces two digits, so the length
    // stays right; the store cut to 40 digits still decodes, to 20 bytes, and must be refused for
    // being incomplete.
    std::u16string entry;
    std::u16string store;
    const char* what;
  } refused[] = {
      {messageHex, storeHex, "a message"},
      {documentsHex.substr(1), storeHex, "odd length"},
      {u"", storeHex, "empty"},
      {u"ZZ" + documentsHex.substr(2), storeHex, "not hexadecimal"},
      {documentsHex, storeHex.substr(0, 40), "a cut store identifier"},
      {documentsHex, otherStoreHex, "another provider's own store identifier"},
  };
  for (const auto& c : refused) {
    // Any failure code will do here; what matters is that the call fails and does not return some
    // folder.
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

  // The second message is opened and displayed first. The record below must then read [1], [0],
  // which shows that it follows the order of display and not that of the contents table.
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
  // This item is opened but not displayed, so the record still holds two entries; it is kept for
  // the planned failure at the end.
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
  // Dropping the first digit leaves an odd number of them, which cannot be split into bytes; no
  // store is given, so the item's identifier alone is at fault.
  EXPECT_TRUE(FAILED(CallFailure(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD, {messageHex[0].substr(1).c_str()})));
  // The plan is used up by the one call below. That call must return the planned code and leave
  // the record at its two earlier entries.
  vnoutlook::sim::FailMember(u"Item", u"Display", MAPI_E_NETWORK_ERROR, 1);
  EXPECT_EQ(CallFailure(byDefault.p, u"Display", DISPATCH_METHOD, {}), MAPI_E_NETWORK_ERROR);
  EXPECT_EQ(vnoutlook::sim::DisplayedItems().size(), 2u) << "a failed Display shows nothing";
}

TEST_F(ObjectModelTest, PickFolderAnswersTheScriptedFolderOrNone) {
  StartHost();
  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  Ref<IDispatch> picked;
  // A cancelled dialog is a successful call with a null folder, so callers have to check the
  // object as well as the result.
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
  // picked still held the inbox before this call, so the null afterwards shows that a cancelled
  // dialog replaces the earlier result.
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
  // With a folder scripted, PickFolder has something to return once its planned failures are used
  // up.
  vnoutlook::sim::ScriptPickedFolder(TextOf(inbox.p, u"EntryID"), StoreHex());
  // Object and member names are matched without regard to case, both in the plan and in the call:
  // "GETNAMESPACE" is planned and GetNamespace called, PickFolder is planned and "pickfolder"
  // called.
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
      // The probe is left out when the target is the application: in the first case Version is the
      // planned member itself, so the probe would fail and use up one of its two failures.
      EXPECT_EQ(CallFailure(application.p, u"Version", DISPATCH_PROPERTYGET, {}), S_OK);
    }
    for (int time = 0; time < 2; ++time)
      EXPECT_EQ(CallFailure(c.target, c.called, c.flags, c.arguments), MAPI_E_NETWORK_ERROR) << Narrow(c.called) << time;
    const HRESULT after = CallFailure(c.target, c.called, c.flags, c.arguments);
    // Success is not demanded, only an end to the planned code: GetFolderFromID is called with
    // "00", which names no folder and fails for a reason of its own.
    EXPECT_NE(after, MAPI_E_NETWORK_ERROR) << Narrow(c.called) << ": the plan is used up";
  }
  // Display was called three times in the last case: two planned failures, then one call that went
  // through. Only that one may be on record.
  EXPECT_TRUE(vnoutlook::sim::DisplayedFolders().size() == 1u) << "a failed Display shows nothing";

  // Until cleared.
  vnoutlook::sim::FailMember(u"NameSpace", u"PickFolder", E_ABORT);
  for (int time = 0; time < 3; ++time)
    EXPECT_EQ(CallFailure(nameSpace.p, u"PickFolder", DISPATCH_METHOD, {}), E_ABORT);
  vnoutlook::sim::Reset();
  EXPECT_EQ(CallFailure(nameSpace.p, u"PickFolder", DISPATCH_METHOD, {}), S_OK);
}


// The item window reads a shown message's properties and recipient lines; the same item
// saved by Item.SaveAs as a .msg file carries them.
TEST_F(ObjectModelTest, TheItemWindowReadsPropertiesAndRecipientsAndSaveAsKeepsThem) {
  StartHost();
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> documentsId;
  OpenDocuments(store, documents, &documentsId);
  Ref<IMessage> message;
  ASSERT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);
  // A 32-bit property outside the message's usual ones. It is followed through the whole test,
  // first in the shown item and then in the saved file, with a negative value so that a lost sign
  // would be noticed.
  constexpr ULONG kNamedLong = PROP_TAG(PT_LONG, 0x6701);
  // The zero byte at the front and 0xFF at the end catch any step that would treat the binary
  // value as text.
  BYTE key[] = {0x00, 0x3C, 0xFF};
  SPropValue values[4] = {};
  values[0].ulPropTag = PR_SUBJECT_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(u"Gr\u00FC\u00DFe <&>");
  values[1].ulPropTag = kNamedLong;
  values[1].Value.l = -5;
  values[2].ulPropTag = PR_CLIENT_SUBMIT_TIME;
  values[2].Value.ft = {0x12345678, 0x01D00000};
  values[3].ulPropTag = PR_SEARCH_KEY;
  values[3].Value.bin = {sizeof key, key};
  ASSERT_EQ(message->SetProps(4, values, nullptr), S_OK);
  // These rows live on the stack, and the address list only points at them. They must last until
  // ModifyRecipients returns, and the list must not be freed with MAPI's functions.
  SPropValue first[4] = {}, second[4] = {};
  // One table feeds the recipients and later checks them. The quotation marks and the comma are
  // part of the first name and must come through unchanged; the second entry has an address that
  // is not in SMTP form.
  const struct {
    SPropValue* row;
    LONG type;
    const char16_t* name;
    const char16_t* address;
    const char16_t* addressType;
  } people[] = {{first, MAPI_TO, u"\"Smith, John\"", u"john@halvik.example", u"SMTP"},
                {second, MAPI_CC, u"Exchange User", u"/o=Halvik/cn=euser", u"EX"}};
  // CbNewADRLIST gives the bytes for a list with two entries, as the structure ends in an array of
  // variable length. The vector owns the block, so nothing is left to free.
  std::vector<BYTE> block(CbNewADRLIST(2));
  auto* list = reinterpret_cast<LPADRLIST>(block.data());
  list->cEntries = 2;
  for (ULONG i = 0; i < 2; ++i) {
    people[i].row[0].ulPropTag = PR_RECIPIENT_TYPE;
    people[i].row[0].Value.l = people[i].type;
    people[i].row[1].ulPropTag = PR_DISPLAY_NAME_W;
    people[i].row[1].Value.lpszW = const_cast<WCHAR*>(people[i].name);
    people[i].row[2].ulPropTag = PR_EMAIL_ADDRESS_W;
    people[i].row[2].Value.lpszW = const_cast<WCHAR*>(people[i].address);
    people[i].row[3].ulPropTag = PR_ADDRTYPE_W;
    people[i].row[3].Value.lpszW = const_cast<WCHAR*>(people[i].addressType);
    // Reserved field, number of properties, then the row. The 4 must match the four properties set
    // just above.
    list->aEntries[i] = {0, 4, people[i].row};
  }
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, list), S_OK);
  // The message stays open for writing after the save, and the save is what puts it into the
  // contents table read below.
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  // A count of 0 makes no message and only lists the folder, which must contain the one saved
  // above.
  const std::vector<std::u16string> ids = SaveMessagesForIds(documents.p, 0);
  ASSERT_EQ(ids.size(), 1u);
  const std::u16string& hex = ids[0];
  Ref<IDispatch> item;
  // The temporary string from StoreHex lives until the end of the whole statement, so its c_str
  // stays valid during the call.
  ASSERT_EQ(CallForObject(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD, {hex.c_str(), StoreHex().c_str()}, item), S_OK);
  Variant ignored;
  ASSERT_EQ(Call(item.p, u"Display", DISPATCH_METHOD, {}, ignored.out()), S_OK);

  const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
  ASSERT_EQ(shown.size(), 1u);
  // Returns a pointer into shown, valid as long as that copy of the record is, or null if the
  // window did not read the property. Each use is therefore preceded by a check for null.
  auto find = [&](ULONG tag) -> const vnoutlook::sim::ShownValue* {
    for (const auto& value : shown[0].properties)
      if (value.tag == tag) return &value;
    return nullptr;
  };
  ASSERT_NE(find(PR_SUBJECT_W), nullptr);
  EXPECT_EQ(find(PR_SUBJECT_W)->text, u"Gr\u00FC\u00DFe <&>");
  ASSERT_NE(find(kNamedLong), nullptr);
  EXPECT_EQ(find(kNamedLong)->number, -5);
  ASSERT_NE(find(PR_CLIENT_SUBMIT_TIME), nullptr);
  // The two halves of the FILETIME are joined into one number, the high part first: 0x01D00000 and
  // 0x12345678 give 0x01D0000012345678.
  EXPECT_EQ(find(PR_CLIENT_SUBMIT_TIME)->number, 0x01D0000012345678LL);
  ASSERT_NE(find(PR_SEARCH_KEY), nullptr);
  // The length is passed because the first byte is zero; without it the expected string would end
  // up empty.
  EXPECT_EQ(find(PR_SEARCH_KEY)->bytes, std::string("\x00\x3C\xFF", 3));
  ASSERT_EQ(shown[0].recipients.size(), 2u);
  // The recipients must be shown in the order in which they were added, since both lists are
  // compared by index.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(shown[0].recipients[i].type, people[i].type);
    EXPECT_EQ(shown[0].recipients[i].name, people[i].name);
    EXPECT_EQ(shown[0].recipients[i].address, people[i].address);
    EXPECT_EQ(shown[0].recipients[i].addressType, people[i].addressType);
  }

  vntest::ScratchFolder scratch("vnsaveas");
  EXPECT_EQ(vnoutlook::SaveAsMsgFile(nullptr, scratch(u"none.msg")), E_INVALIDARG);
  constexpr LONG kOlMsgUnicode = 9;
  constexpr LONG kOlTxt = 0;
  // Item.SaveAs writes the file; another format is refused and writes nothing.
  EXPECT_EQ(CallFailure(item.p, u"SaveAs", DISPATCH_METHOD, {scratch(u"text.txt").c_str(), kOlTxt}), E_INVALIDARG);
  // The refusal has to come before the file is created, so not even an empty file may be left
  // behind.
  EXPECT_EQ(GetFileAttributesW(scratch(u"text.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  Variant savedAs;
  ASSERT_EQ(Call(item.p, u"SaveAs", DISPATCH_METHOD, {scratch(u"saved.msg").c_str(), kOlMsgUnicode}, savedAs.out()),
            S_OK);
  // Read back through the message-on-storage library.
  IStorage* storage = nullptr;
  // The file is opened exclusively, which structured storage requires for this kind of reading. It
  // can succeed only if SaveAs has already closed the file.
  ASSERT_EQ(StgOpenStorage(scratch(u"saved.msg").c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                           &storage),
            S_OK);
  // The message library needs an allocator for the session as well as for the message; the
  // reference taken here is given back at the very end.
  LPMALLOC malloc = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &malloc), S_OK);
  LPMSGSESS session = nullptr;
  ASSERT_EQ(OpenIMsgSession(malloc, MAPI_UNICODE, &session), S_OK);
  {
    // The inner block releases the message and its recipient table before the session is closed
    // and the storage released, on which both depend.
    Ref<IMessage> file;
    ASSERT_EQ(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, storage,
                             nullptr, 0, MAPI_UNICODE, file.out()),
              S_OK);
    LPSPropValue number = nullptr;
    ASSERT_EQ(HrGetOneProp(file.p, kNamedLong, &number), S_OK);
    // Reading the value from the file, not from the store's message, shows that SaveAs carried it
    // over with its sign.
    EXPECT_EQ(number->Value.l, -5);
    MAPIFreeBuffer(number);
    Ref<IMAPITable> recipients;
    ASSERT_EQ(file->GetRecipientTable(MAPI_UNICODE, recipients.out()), S_OK);
    ULONG count = 0;
    EXPECT_EQ(recipients->GetRowCount(0, &count), S_OK);
    // Only the number of recipients is checked in the file; their names and addresses were
    // compared in the shown item above.
    EXPECT_EQ(count, 2u);
  }
  CloseIMsgSession(session);
  storage->Release();
  malloc->Release();
}

}  // namespace
}  // namespace outlooktest
