// Fixtures of the folder table tests: a support object of the MAPI runtime (so that Advise
// and the announcements go through its notification engine and arrive on the subscribing
// thread), an advise sink that records what it was told, and a server folder as its tables
// see it, with child folders in a directory of the object cache.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storekit/tables/folder_tables.h"
#include "storekit/directories/object_directory.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/provider_object.h"
#include "storekit/tables/table_vn_folder.h"
#include "platform/mapi.h"
#include "platform/testing/mapi_runtime.h"
#include "platform/win32.h"
#include "state/lib_control_data.h"
#include "table_test_rows.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vntest {

// PROP_TAG puts the id in the high word and the type in the low one, so this is 0x0037001F, the
// Unicode subject tag, whatever the UNICODE setting of the build.
inline constexpr ULONG kSubjectTag = PROP_TAG(PT_UNICODE, 0x0037);

// One announcement as the sink received it, with copies of what it pointed to.
struct SeenNotification {
  ULONG tableEvent = 0;
  std::vector<BYTE> index;  // propIndex's bytes (PR_INSTANCE_KEY), empty for PR_NULL
  // Kept beside the bytes so that a test can tell PR_NULL, which MAPI uses when no row precedes,
  // from a key that is merely empty.
  ULONG priorTag = 0;
  std::vector<BYTE> prior;
  std::vector<ULONG> rowTags;
  std::vector<BYTE> rowInstanceKey;  // PR_INSTANCE_KEY in the row, when it has one
  std::u16string rowDisplayName;     // PR_DISPLAY_NAME_W in the row, when it has one
  // Taken inside OnNotify, so a test can compare it with the thread that subscribed.
  DWORD thread = 0;
};

// A null pointer gives an empty vector whatever cb says. The bytes are copied because the
// notification's memory is the caller's and need not outlast OnNotify.
inline std::vector<BYTE> BytesOf(const SBinary& bin) {
  return bin.lpb ? std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb) : std::vector<BYTE>{};
}

// Release counts but does not delete, so a test can keep the sink on the stack or as a member and
// read refs afterwards. In return the sink must outlive every subscription that points to it.
class RecordingSink final : public IMAPIAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIAdviseSink)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // One call may carry several notifications: a batch of three table events adds 1 to calls and
  // three entries to seen_.
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    ++calls;
    for (ULONG i = 0; i < count; ++i) {
      // info is a union, and tab is its valid member for table events alone. Other event types are
      // skipped here but have already been counted in calls.
      if (notifications[i].ulEventType != fnevTableModified) continue;
      const TABLE_NOTIFICATION& table = notifications[i].info.tab;
      SeenNotification seen;
      seen.tableEvent = table.ulTableEvent;
      // Value is a union too, so the tag has to be checked before bin is read; for PR_NULL index
      // stays empty.
      if (table.propIndex.ulPropTag == PR_INSTANCE_KEY) seen.index = BytesOf(table.propIndex.Value.bin);
      seen.priorTag = table.propPrior.ulPropTag;
      if (table.propPrior.ulPropTag == PR_INSTANCE_KEY) seen.prior = BytesOf(table.propPrior.Value.bin);
      // The whole tag is compared, type included. A column that came back as PT_ERROR is therefore
      // listed in rowTags but leaves the key or name empty instead of being read as a pointer.
      for (ULONG v = 0; v < table.row.cValues; ++v) {
        const SPropValue& value = table.row.lpProps[v];
        seen.rowTags.push_back(value.ulPropTag);
        if (value.ulPropTag == PR_INSTANCE_KEY) seen.rowInstanceKey = BytesOf(value.Value.bin);
        if (value.ulPropTag == PR_DISPLAY_NAME_W && value.Value.lpszW) seen.rowDisplayName = value.Value.lpszW;
      }
      seen.thread = GetCurrentThreadId();
      seen_.push_back(seen);
    }
    return 0;
  }

  // Hands over what was recorded and leaves seen_ empty, so the next Take returns later
  // announcements only. The calls counter is not reset.
  std::vector<SeenNotification> Take() {
    std::vector<SeenNotification> taken;
    taken.swap(seen_);
    return taken;
  }
  // Lists the event codes in order of arrival and leaves the records in place for a later Take.
  std::vector<ULONG> Events() const {
    std::vector<ULONG> events;
    for (const SeenNotification& seen : seen_) events.push_back(seen.tableEvent);
    return events;
  }

  // Starts at the creator's own reference, so a value back at 1 means that the subscribers have
  // released theirs.
  ULONG refs = 1;
  int calls = 0;

 private:
  std::vector<SeenNotification> seen_;
};

// Delivers what waits for the calling thread, as a host's message loop does, without
// running idle routines.
inline void DeliverNotifications() {
  MSG message;
  // The null window takes in messages for the thread's windows as well as those posted to the
  // thread itself. Messages posted while one is dispatched are handled in the same loop, which
  // ends when the queue is empty.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// One idle pass of the calling thread over every enabled routine.
inline ULONG IdlePass() { return vnp::RunIdlePass(vnp::IDLE_PASS_ALL); }

// MAPI initialised for the test, a support object of the runtime and an empty note list.
class NotifyingTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
  // TearDown checks support for null.
  void SetUp() override {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(vnp::testing::NewProviderSupport(&support), S_OK);
    // The note list is reached through GetLibControlData and is not part of the fixture, so notes
    // left by an earlier test would otherwise be seen by this one.
    GetLibControlData().refreshedFolderNotes.DeleteAll();
  }
  void TearDown() override {
    GetLibControlData().refreshedFolderNotes.DeleteAll();
    // The support object goes first, then the messages still waiting are dispatched, and MAPI is
    // closed last. Dispatching after MAPIUninitialize would run notification handling without its
    // runtime.
    if (support) support->Release();
    support = nullptr;
    DeliverNotifications();
    MAPIUninitialize();
  }

  IMAPISupport* support = nullptr;
};

// The sample server (samples/server) through the simulated desktop client.
class SampleServer {
 public:
  SampleServer() = default;
  // A copy would release the same server pointer and balance the same CoInitializeEx a second
  // time.
  SampleServer(const SampleServer&) = delete;
  SampleServer& operator=(const SampleServer&) = delete;
  // The server is a COM object and has to be released before CoUninitialize, which may unload the
  // code behind it.
  ~SampleServer() {
    if (server) server->Release();
    if (comStarted) CoUninitialize();
  }
  // Loads the model and opens the server object of the user's mapped server.
  void Open() {
    // S_FALSE, meaning that COM was already started on this thread, also counts as success and
    // also needs its CoUninitialize. The flag value 0 is COINIT_MULTITHREADED.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    // Set before the next check, so that the destructor balances COM even when Open stops halfway.
    comStarted = true;
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    const char* source = std::getenv("VN_SOURCE_DIR");
    // The variable must name the source tree's root, as "/samples/server" is appended to it;
    // building a std::string from null would be undefined. A failed ASSERT returns from Open
    // alone, so a caller that goes on has to check server or HasFatalFailure itself.
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
    vnclient::sim::ClearFailures();
    IServerMapStore* store = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(&store)),
              S_OK);
    BSTR location = SysAllocString(u"");
    store->SetAlternativeLocation(location);
    SysFreeString(location);
    LONG status = -1;
    // EXPECT lets the function run on after a failure, so that store is released below; the ASSERT
    // on server at the end then stops Open.
    EXPECT_EQ(store->Load(&status), S_OK);
    VARIANT key;
    VariantInit(&key);
    // The entry is asked for by an integer key. A VT_I4 variant owns no memory, so no VariantClear
    // is needed afterwards.
    V_VT(&key) = VT_I4;
    key.lVal = 1;
    EXPECT_EQ(store->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server), S_OK);
    store->Release();
    ASSERT_NE(server, nullptr);
  }
  // Needs a successful Open first, since server is used unchecked. On success the caller owns the
  // returned item and must release it.
  HRESULT OpenItem(const char* handle, IItemObj** item) {
    *item = nullptr;
    // Widens character by character without a code page, so handles have to be plain ASCII.
    const std::u16string wide(handle, handle + std::strlen(handle));
    BSTR text = SysAllocString(wide.c_str());
    const HRESULT opened = server->OpenItem(text, item);
    SysFreeString(text);
    return opened;
  }
  // The handle texts and names of an item's folder-like children.
  std::vector<std::pair<std::string, std::u16string>> Containers(const char* handle) {
    // An item that cannot be opened and an item without matching children both give an empty list.
    std::vector<std::pair<std::string, std::u16string>> found;
    IItemObj* item = nullptr;
    if (FAILED(OpenItem(handle, &item)) || !item) return found;
    BSTR filter = SysAllocString(u"Collection;Workspace");
    // The filter is put in place before the children are asked for; set after GetChildren it could
    // come too late for the collection.
    item->SetQueryOptions(3, filter);
    SysFreeString(filter);
    IItemCollection* children = nullptr;
    if (SUCCEEDED(item->GetChildren(vnclient::kChildrenContents, &children)) && children) {
      VARIANT_BOOL atEnd = VARIANT_FALSE;
      // Reset reports an empty collection through atEnd, so the loop body is then skipped and Next
      // is not called.
      children->Reset(&atEnd);
      while (!atEnd) {
        IItemObj* child = nullptr;
        // Next reports the end together with a child, and atEnd is tested only after that child
        // has been recorded, so the last one is not lost. A failure ends the walk and keeps what
        // was found so far.
        if (FAILED(children->Next(&atEnd, &child)) || !child) break;
        BSTR childHandle = nullptr, name = nullptr;
        child->GetHandle(&childHandle);
        child->GetDisplayName(&name);
        // SysStringLen of a null BSTR is 0, so a handle or name the child did not supply becomes
        // an empty string.
        const std::u16string wideHandle(childHandle, childHandle + SysStringLen(childHandle));
        // Narrowing reverses the widening in OpenItem for ASCII text, so the first half of a pair
        // can be passed to OpenItem again.
        found.emplace_back(std::string(wideHandle.begin(), wideHandle.end()),
                           std::u16string(name, name + SysStringLen(name)));
        SysFreeString(childHandle);
        SysFreeString(name);
        child->Release();
      }
      children->Release();
    }
    item->Release();
    return found;
  }

  IServerObject* server = nullptr;
  bool comStarted = false;
};

// Appends a refreshed-folder note as the folders make them.
inline void AddNote(int kind, ULONG serverId, const char16_t* folderHandle, const char* childHandle, ULONG flags) {
  // Allocated on the heap and handed to the list; no pointer is kept here, and NotifyingTest
  // empties the list before and after each test.
  auto* note = new LibControlData::RefreshedFolderDesc;
  note->kind = kind;
  note->serverId = serverId;
  note->flags = flags;
  note->folderHandle.Assign(folderHandle);
  note->childHandle.Assign(childHandle);
  GetLibControlData().refreshedFolderNotes.Add(note);
}

// Gives the kinds in slot order. Slots may be empty, so the loop runs to the capacity and skips
// nulls: slots holding kind 2, nothing, kind 5 give {2, 5}, and a position in the result need not
// be the slot number.
inline std::vector<int> NoteKinds() {
  std::vector<int> kinds;
  auto& notes = GetLibControlData().refreshedFolderNotes;
  for (int i = 0; i < notes.GetCapacity(); ++i)
    if (auto* note = notes.GetAt(i)) kinds.push_back(note->kind);
  return kinds;
}

// The IMAPIProp methods no table calls, answering MAPI_E_NO_SUPPORT, for test objects of
// any IMAPIProp interface.
template <class Interface>
class UnusedPropMethods : public Interface {
 public:
  // GetProps and GetPropList are left out on purpose of this template's list, so a derived class
  // has to supply them before it can be created. The out parameters of the methods here are left
  // unwritten.
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
};

// A server folder as its tables see it. As a row it is an IMAPIFolder whose GetProps answers
// its display name and handle; as an owner it keeps its child folders in a directory of
// folder entries, answers the calls the tables make and records them.
class TestFolder final : public UnusedPropMethods<IMAPIFolder>, public VNMAPICommon, public MAPITableVNFolder {
 public:
  // A new folder with one reference, held by the caller.
  static TestFolder* Make(IMAPISupport* support, ULONG number, const std::string& handle, const std::u16string& name) {
    auto* folder = new TestFolder;
    // Stored without AddRef and not released by the destructor, so the support object must outlive
    // the folder's use of it.
    folder->support = support;
    folder->number = number;
    // Folder 5 gets the path "5-0.fld", whereas its entry in a parent's directory is named
    // "5.fld".
    folder->objectPath = std::to_string(number) + "-0.fld";
    folder->handle = handle;
    folder->handleW.assign(handle.begin(), handle.end());
    folder->displayName = name;
    // Each folder gets 16 consecutive bytes: number 2 starts at 0x80 + 32 = 0xA0 and ends at 0xAF.
    // The cast drops higher bits, so keys repeat every 16 numbers: 4 and 100 both start at 0xC0.
    // Folders compared by key need numbers that differ modulo 16.
    for (int i = 0; i < 16; ++i) folder->instanceKey[i] = static_cast<BYTE>(0x80 + number * 16 + i);
    return folder;
  }

  // Adds a child folder (held by this folder) with an entry in the child directory.
  TestFolder* AddChild(ULONG childNumber, const std::string& childHandle, const std::u16string& name) {
    TestFolder* child = Make(support, childNumber, childHandle, name);
    // The item source and server id are copied at this moment; set them on the parent before
    // adding children, as later changes do not reach them.
    child->itemSource = itemSource;
    child->storeServerId = storeServerId;
    // The map takes over the reference from Make. The number must be unused, because assignment
    // would replace an older child without releasing it.
    children[childNumber] = child;
    AddEntryFor(childNumber);
    return child;
  }
  // Called by itself it makes an entry without a folder behind it, for which OpenChildFolder
  // answers MAPI_E_NOT_FOUND.
  void AddEntryFor(ULONG childNumber) {
    // The directory comes into being with the first entry, so a folder without children can have
    // none at all. The destructor releases this reference.
    if (!directory) directory = new MAPIDirectory(number, kChildFolderEntryType);
    directory->AddEntry((std::to_string(childNumber) + ".fld").c_str(), nullptr);
  }
  // Forgets a child the way the server does: its entry stays until the table opens it.
  void DropChildObject(ULONG childNumber) {
    const auto found = children.find(childNumber);
    if (found == children.end()) return;
    // Gives up this folder's reference alone; a child that a table row still holds stays alive. An
    // unknown number is ignored above.
    found->second->Release();
    children.erase(found);
  }
  std::vector<std::string> EntryNames() const {
    std::vector<std::string> names;
    if (!directory) return names;
    for (int i = 0; i < directory->Entries().GetCount(); ++i)
      if (MAPIEntry* entry = directory->Entries().GetAt(i)) names.push_back(entry->GetName());
    return names;
  }

  // IUnknown and VNMAPICommon share one count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs is gone once the object has deleted itself.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The bases lie at different addresses, so each id needs the pointer of its own base, and
    // IUnknown must come from the same one every time for COM identity to hold. The provider
    // object is a member of the folder, so a reference to it has to keep the whole folder alive,
    // hence the one AddRef for all.
    if (IsEqualIID(riid, IID_ProviderObject)) *object = providerObject.Get();
    else if (IsEqualIID(riid, IID_TableFolderObject)) *object = static_cast<MAPITableVNFolder*>(this);
    else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMAPIContainer) ||
             IsEqualIID(riid, IID_IMAPIFolder))
      *object = static_cast<IMAPIFolder*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  // IMAPIProp: the display name (the shortcut form while the table-read mark is set for a
  // mapped folder) and the handle text; everything else is missing.
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    ++getPropsCalls;
    // The mark is used up by the next read, so rereads counts marked reads: two marks followed by
    // two calls to GetProps add 1.
    if (rereadMark) {
      ++rereads;
      rereadMark = false;
    }
    *count = 0;
    *values = nullptr;
    if (!tags) return MAPI_E_NO_SUPPORT;
    void* block = nullptr;
    // Room for at least one value, even when the tag list is empty. The texts are chained to this
    // block by MAPIAllocateMore, so the caller frees everything with one MAPIFreeBuffer.
    MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (tags->cValues ? tags->cValues : 1)), &block);
    auto* out = static_cast<LPSPropValue>(block);
    bool missing = false;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      const ULONG tag = tags->aulPropTag[i];
      out[i] = SPropValue{};
      out[i].ulPropTag = tag;
      if (tag == PR_DISPLAY_NAME_W) {
        // A mapped folder named Plans reads as "Shortcut to 'Plans'" while either the table-read
        // mark or the hierarchy sort is on, and as "Plans" otherwise. An unmapped folder gives the
        // plain name in both cases.
        const std::u16string shown = (tableRead || hierarchySort) && mapped ? u"Shortcut to '" + displayName + u"'" : displayName;
        void* text = nullptr;
        // The size is in bytes and includes the terminator: "Plans" needs (5 + 1) * 2 = 12.
        MAPIAllocateMore(static_cast<ULONG>((shown.size() + 1) * sizeof(char16_t)), block, &text);
        std::memcpy(text, shown.c_str(), (shown.size() + 1) * sizeof(char16_t));
        out[i].Value.lpszW = static_cast<WCHAR*>(text);
      } else if (tag == PROP_TAG(PT_STRING8, 0x6612)) {
        void* text = nullptr;
        MAPIAllocateMore(static_cast<ULONG>(handle.size() + 1), block, &text);
        std::memcpy(text, handle.c_str(), handle.size() + 1);
        out[i].Value.lpszA = static_cast<char*>(text);
      } else {
        // The id is kept and the type becomes PT_ERROR, as MAPI reports a missing property:
        // 0x0037001F comes back as 0x0037000A with the error code as its value.
        out[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
        out[i].Value.err = MAPI_E_NOT_FOUND;
        missing = true;
      }
    }
    *count = tags->cValues;
    *values = out;
    // MAPI_W_ERRORS_RETURNED is a success code: the array is valid and has one value per tag asked
    // for, in the same order, and the caller has to look at each tag's type.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  // IMAPIContainer and IMAPIFolder: not used by the tables.
  HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID, ULONG, LPMESSAGE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, LPMAPIFOLDER*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG_PTR, LPMAPIPROGRESS,
                                       ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }

  // VNMAPICommon.
  const char* GetObjectPath() override { return objectPath.c_str(); }
  // Points into the folder instead of copying, so the bytes are valid while the folder lives and
  // change with SetInstanceKey.
  void GetInstanceKey(SBinary* key) override {
    key->cb = sizeof instanceKey;
    key->lpb = instanceKey;
  }
  HRESULT SetInstanceKey(const BYTE* bytes, ULONG size) override {
    // Only a key of exactly 16 bytes is taken; any other size leaves the old key untouched.
    if (size != sizeof instanceKey) return E_INVALIDARG;
    std::memcpy(instanceKey, bytes, size);
    return S_OK;
  }

  // MAPITableOwnerFolder.
  void EnterStoreLock() override { ++lockDepth; }
  void LeaveStoreLock() override { --lockDepth; }
  HRESULT AddPostedItemRecord() override {
    ++postedRecords;
    return S_OK;
  }
  MAPITableRowCache* GetContentsRowCache() override { return rowCache; }

  // ServerChangeFolder.
  HRESULT GetParentFolder(ServerChangeFolder**) override { return MAPI_E_NOT_FOUND; }
  // Answers success without adding anything to the shared note list; tests fill that list with
  // AddNote.
  HRESULT AddRefreshedFolderNote(const char*, ULONG, int) override { return S_OK; }
  HRESULT AdjustSubfolderCount(int delta) override {
    subfolderCount += delta;
    calls.push_back("AdjustSubfolderCount " + std::to_string(delta));
    return S_OK;
  }
  HRESULT DeleteCachedObject() override {
    calls.push_back("DeleteCachedObject " + handle);
    // The call is recorded before the scripted result is returned, so a refused deletion appears
    // in calls as well.
    return failDelete;
  }
  HRESULT BroadcastChange(ULONG flags) override {
    calls.push_back("BroadcastChange " + std::to_string(flags));
    return S_OK;
  }

  // MAPITableVNFolder.
  LPMAPISUP GetSupportForTables() override { return support; }
  const char* GetServerHandleText() override { return handle.c_str(); }
  const WCHAR* GetServerHandleTextW() override { return handleW.c_str(); }
  ULONG GetStoreServerId() override { return storeServerId; }
  int GetServerBaseClass() override { return baseClass; }
  bool IsClosed() override { return closed; }
  ULONG GetTableMarks() override { return marks; }
  // Clears the named bits and keeps the others: marks 5 with cleared 4 leaves 1.
  void ClearTableMarks(ULONG cleared) override { marks &= ~cleared; }
  void SetTableReadMark(bool on) override {
    tableRead = on;
    // Counts switching on only, so a test can still see that a read was marked after the mark has
    // been taken off again.
    if (on) ++tableReadSets;
  }
  void MarkIdentityReread() override { rereadMark = true; }
  HRESULT RefreshHierarchy(MAPITable*, MAPIDirectory** out) override {
    ++refreshes;
    *out = nullptr;
    // Runs before the result and the directory are looked at, so a hook can add or drop children,
    // or set refreshResult, and have it count in this same refresh.
    if (refreshHook) refreshHook(*this);
    if (FAILED(refreshResult)) return refreshResult;
    // Without a directory the refresh still succeeds and *out stays null, which the caller must
    // allow for. Otherwise the caller receives a reference of its own.
    if (directory) {
      directory->AddRef();
      *out = directory;
    }
    return S_OK;
  }
  HRESULT OpenChildDirectory(ULONG, BOOL create, MAPIDirectory** out) override {
    *out = nullptr;
    // With create unset a missing directory is reported as MAPI_E_NOT_FOUND; with it set, an empty
    // one is made and kept for later calls.
    if (!directory && create) directory = new MAPIDirectory(number, kChildFolderEntryType);
    if (!directory) return MAPI_E_NOT_FOUND;
    directory->AddRef();
    *out = directory;
    return S_OK;
  }
  HRESULT OpenChildFolder(MAPIEntry* entry, IMAPIFolder** out) override {
    *out = nullptr;
    // The entry is matched to its folder by number, so an entry whose child went through
    // DropChildObject is found missing here.
    const auto found = children.find(entry->GetNumber());
    if (found == children.end()) return MAPI_E_NOT_FOUND;
    found->second->AddRef();
    *out = found->second;
    return S_OK;
  }
  HRESULT CreateServerChild(const char* childHandle, IItemObj** item) override {
    calls.push_back(std::string("CreateServerChild ") + childHandle);
    return itemSource ? itemSource(childHandle, item) : E_NOTIMPL;
  }
  HRESULT CreateSubfolderWithHandle(const char* childHandle, IItemObj* item, IMAPIFolder** out) override {
    calls.push_back(std::string("CreateSubfolderWithHandle ") + childHandle);
    return NewChildFor(childHandle, item, out);
  }
  // Works like CreateSubfolderWithHandle, but reads the handle from the item; without an item or a
  // handle it fails before anything is recorded.
  HRESULT CreateSubfolderForItem(IItemObj* item, IMAPIFolder** out) override {
    BSTR text = nullptr;
    if (!item || FAILED(item->GetHandle(&text))) return E_FAIL;
    const std::u16string wide(text, text + SysStringLen(text));
    SysFreeString(text);
    const std::string childHandle(wide.begin(), wide.end());
    calls.push_back("CreateSubfolderForItem " + childHandle);
    return NewChildFor(childHandle, item, out);
  }
  // Asks the item source for the folder's own handle, where CreateServerChild passes a child's.
  HRESULT NewServerItem(IItemObj** item) override { return itemSource ? itemSource(handle.c_str(), item) : E_NOINTERFACE; }
  HRESULT StoreItemRecord(IItemObj*) override {
    calls.push_back("StoreItemRecord " + handle);
    return S_OK;
  }
  // Takes over the item's display name; the handle stays as it is. The call is recorded only when
  // the name could be read.
  HRESULT UpdateFromItemRecord(IItemObj* item) override {
    BSTR text = nullptr;
    if (FAILED(item->GetDisplayName(&text))) return E_FAIL;
    displayName.assign(text, text + SysStringLen(text));
    SysFreeString(text);
    calls.push_back("UpdateFromItemRecord " + handle);
    return S_OK;
  }
  // Records whose data was to be copied and changes nothing in this folder.
  void CopyFolderDataFrom(MAPITableVNFolder* other) override {
    calls.push_back(std::string("CopyFolderDataFrom ") + other->GetObjectPath());
  }
  HRESULT PostClientWindowNotify(ULONG code, LONG value) override {
    notices.emplace_back(code, value);
    return S_OK;
  }
  HRESULT SetTableColumns(const SPropTagArray* columns, MAPITable*) override {
    // Only the number of columns is kept, and a null set counts as 0.
    keptColumns = columns ? columns->cValues : 0;
    return S_OK;
  }
  HRESULT ApplyRefreshedFolderNotes(MAPITable*) override {
    ++notesApplied;
    return S_OK;
  }
  void SetHierarchySort(bool on) override {
    hierarchySort = on;
    // Reaches the direct children present now, so that their GetProps shows the shortcut form as
    // well. Grandchildren and children added later are not touched.
    for (auto& [n, child] : children) child->hierarchySort = on;
  }
  bool StatusShownRecently() override { return statusShown; }
  HRESULT PumpUploadQueue() override {
    calls.push_back("PumpUploadQueue");
    // Once the script is used up the answer is 1, the value of S_FALSE, which SUCCEEDED accepts.
    // ProcessServerChanges does the same with its own list.
    return uploadAnswers.empty() ? 1 : Next(uploadAnswers);
  }
  HRESULT ProcessServerChanges() override {
    calls.push_back("ProcessServerChanges");
    return changeAnswers.empty() ? 1 : Next(changeAnswers);
  }

  // What the test sets.
  IMAPISupport* support = nullptr;
  ULONG number = 0;
  std::string objectPath;
  std::string handle;
  std::u16string handleW;
  std::u16string displayName;
  BYTE instanceKey[16] = {};
  ULONG storeServerId = 1;
  int baseClass = 0;
  bool closed = false;
  bool mapped = false;
  ULONG marks = 0;
  bool statusShown = true;
  HRESULT refreshResult = S_OK;
  HRESULT failDelete = S_OK;
  // When set, RefreshHierarchy calls it with this folder on each refresh.
  std::function<void(TestFolder&)> refreshHook;
  // Supplies the server items for CreateServerChild and NewServerItem; left empty, both fail.
  std::function<HRESULT(const char*, IItemObj**)> itemSource;
  std::vector<HRESULT> uploadAnswers;  // the upload queue's answers, one per step
  std::vector<HRESULT> changeAnswers;  // the change drain's answers, one per pass
  // Borrowed from the test: the destructor does not release it, and GetContentsRowCache returns
  // null until it is set.
  MAPITableRowCache* rowCache = nullptr;
  MAPIDirectory* directory = nullptr;
  // Holds one reference per child, given back by DropChildObject or the destructor.
  std::map<ULONG, TestFolder*> children;

  ProviderObjectInterface providerObject{*this, *static_cast<IMAPIFolder*>(this)};

  // What the folder saw.
  ULONG refs = 1;
  int lockDepth = 0;
  int postedRecords = 0;
  int subfolderCount = 0;
  int refreshes = 0;
  int notesApplied = 0;
  int getPropsCalls = 0;
  int rereads = 0;
  int tableReadSets = 0;
  bool tableRead = false;
  bool rereadMark = false;
  bool hierarchySort = false;
  ULONG keptColumns = 0;
  std::vector<std::pair<ULONG, LONG>> notices;
  // One list shared by several methods, so a test can check the order between different kinds of
  // calls, not just their number.
  std::vector<std::string> calls;

 private:
  // With constructor and destructor private, folders exist only on the heap, made by Make and
  // ended by the last Release.
  TestFolder() = default;
  ~TestFolder() override {
    for (auto& [n, child] : children) child->Release();
    if (directory) directory->Release();
  }
  // The list must not be empty, which both callers check. Answers S_OK, E_FAIL are given in that
  // order, one per call, and are then gone.
  static HRESULT Next(std::vector<HRESULT>& answers) {
    const HRESULT answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  // The child of a server item, named as the item.
  HRESULT NewChildFor(const std::string& childHandle, IItemObj* item, IMAPIFolder** out) {
    // Takes the first free number from 100 on: with 100 and 101 in use the child becomes 102.
    // Numbers below 100 are thus left to the test's own AddChild calls.
    ULONG childNumber = 100;
    while (children.count(childNumber)) ++childNumber;
    // The handle serves as the name when there is no item or it has no display name.
    std::u16string name(childHandle.begin(), childHandle.end());
    BSTR text = nullptr;
    if (item && SUCCEEDED(item->GetDisplayName(&text)) && text) name.assign(text, text + SysStringLen(text));
    // SysFreeString accepts null, so no check is needed when no name was fetched.
    SysFreeString(text);
    TestFolder* child = AddChild(childNumber, childHandle, name);
    // AddChild's reference belongs to the children map; this second one is for the caller, who has
    // to release it.
    child->AddRef();
    *out = child;
    return S_OK;
  }
};

// A folder table of the test's own kind over a folder, holding the folder: its rows are the
// folder's children, loaded once.
class ChildListTable final : public MAPITableOfVNFolder {
 public:
  explicit ChildListTable(TestFolder* folder) : MAPITableOfVNFolder(folder, 0), folder_(folder) {
    SetNotificationKey("VN.TestTable:", folder->GetObjectPath());
  }
  HRESULT LoadRows() override {
    // Counts every call, including those that fail or find the rows already loaded.
    ++loads;
    // Anything but S_OK is returned before rows or flags are touched, so a test can set an error,
    // see it, reset it and load normally afterwards.
    if (loadResult != S_OK) return loadResult;
    // Without this check a second call would add the same children again. It also means that
    // children added after the first load do not become rows here.
    if (Flags() & table_flags::kRowsLoaded) return S_OK;
    // The map is ordered by key, so rows are added in ascending child number, not in the order of
    // the AddChild calls.
    for (auto& [n, child] : folder_->children) Rows().Add(static_cast<IMAPIFolder*>(child));
    SetFlags(table_flags::kRowsLoaded | table_flags::kFreshLoad, 0);
    return S_OK;
  }
  HRESULT ApplyPendingEvents() override {
    // Pending events are not applied, just the passes counted, so a test can see how often the
    // table was asked to catch up.
    ++passes;
    return S_OK;
  }

  int loads = 0;
  int passes = 0;
  HRESULT loadResult = S_OK;

 private:
  TestFolder* folder_;
};

}  // namespace vntest
