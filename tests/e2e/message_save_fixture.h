// The e2e save scenarios' common ground: the sample server's store logged on through the
// MAPI runtime with "Policies" open (its access check switched off), a sink of an advised
// table's events, the idle pass in which contents tables apply their notes, and the rows of
// a table found by entry identifier, a server item's message and what the client sent.
#pragma once

#include "store_logon_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/mapi/base/idle.h"
#include "vnclient/store_records.h"

namespace savetest {

using rttest::Ref;
using namespace storetest;

// An advise sink that lives on the scenario's stack: its references are never counted.
class ScenarioSink : public IMAPIAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class TableEvents final : public ScenarioSink {
 public:
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i)
      if (notifications[i].ulEventType == fnevTableModified) events.push_back(notifications[i].info.tab.ulTableEvent);
    return 0;
  }
  std::vector<ULONG> events;
};

// The thread's messages, an idle pass over every routine (the contents tables apply their
// notes in it, whatever their interval), then the notices that pass posted.
inline void DeliverMessages() {
  MSG message;
  for (int round = 0; round < 2; ++round) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (round == 0) vnp::RunIdlePass(vnp::IDLE_PASS_ALL);
  }
}

inline ULONG RowCount(IMAPITable* table) {
  ULONG count = 0;
  EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
  return count;
}

inline size_t EventsOf(const std::vector<ULONG>& events, ULONG kind) {
  size_t found = 0;
  for (ULONG event : events) found += event == kind ? 1 : 0;
  return found;
}

inline std::vector<BYTE> EntryIdOf(IMAPIProp* object) {
  LPSPropValue value = nullptr;
  EXPECT_EQ(HrGetOneProp(object, PR_ENTRYID, &value), S_OK);
  if (!value) return {};
  std::vector<BYTE> id(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  MAPIFreeBuffer(value);
  return id;
}

// The subjects of the table's rows whose entry identifier is the given one.
inline std::vector<std::u16string> SubjectsOfRowsWithId(IMAPITable* table, const std::vector<BYTE>& id) {
  std::vector<std::u16string> subjects;
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(table->QueryRows(1000, 0, &rows), S_OK);
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (values[1].ulPropTag != PR_ENTRYID || values[1].Value.bin.cb != id.size() ||
        !std::equal(id.begin(), id.end(), values[1].Value.bin.lpb))
      continue;
    subjects.push_back(values[0].ulPropTag == PR_SUBJECT_W ? values[0].Value.lpszW : u"<no subject>");
  }
  FreeProws(rows);
  return subjects;
}

class MessageSaveTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    // "Policies" has no access list naming the user: the store's check is switched off.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD off = 0;
    RegSetValueExW(key, u"CreateMessage.CheckAcl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    RegCloseKey(key);
    vnclient::sim::ClearStoreRecords();
    Logon(session_);
    OpenStore(session_.p, StoreIds(session_.p)[0], store_);
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store_.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    const std::vector<BYTE> id(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
    MAPIFreeBuffer(subtreeId);
    OpenById(store_.p, id, subtree_);
    const std::vector<BYTE> policiesId = ChildId(subtree_.p, u"Policies");
    OpenById(store_.p, policiesId, policies_);
  }
  void TearDown() override {
    policies_.reset();
    subtree_.reset();
    store_.reset();
    session_.reset();
    StoreLogonTest::TearDown();
  }
  // A folder made in "Policies" and given the calendar class, saved.
  void CreateCalendar(const char16_t* name, Ref<IMAPIFolder>& calendar) {
    ASSERT_EQ(policies_->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name)), nullptr,
                                      nullptr, MAPI_UNICODE, calendar.out()),
              S_OK);
    ASSERT_EQ(SetText(calendar.p, PR_CONTAINER_CLASS_W, u"IPF.Appointment"), S_OK);
    ASSERT_EQ(calendar->SaveChanges(0), S_OK);
  }
  // The message of the server item of the handle in "Policies", opened as Outlook opens it.
  void OpenPoliciesMessage(const char* handle, Ref<IMessage>& message) {
    Ref<IMAPITable> contents;
    ASSERT_EQ(policies_->GetContentsTable(0, contents.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, kPropServerHandle}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    std::vector<BYTE> id;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[1].ulPropTag == kPropServerHandle && std::string(values[1].Value.lpszA) == handle)
        id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
    ASSERT_FALSE(id.empty()) << handle << " is listed";
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                                MAPI_BEST_ACCESS, &type, message.out_unknown()),
              S_OK);
    EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
  }
  static std::vector<vnclient::sim::StoreRecord> RecordsOf(const std::string& call) {
    std::vector<vnclient::sim::StoreRecord> found;
    for (const auto& record : vnclient::sim::StoreRecords())
      if (record.call == call) found.push_back(record);
    return found;
  }
  // The server handle a saved message took ("" when it has none).
  static std::string HandleOf(IMessage* message) {
    LPSPropValue handle = nullptr;
    if (HrGetOneProp(message, kPropServerHandle, &handle) != S_OK) return {};
    std::string text = handle->Value.lpszA ? handle->Value.lpszA : "";
    MAPIFreeBuffer(handle);
    return text;
  }
  // An attachment by value with its long file name and, unless `data` is null, its data;
  // saved.
  static void AttachByValue(IMessage* message, const char16_t* fileName, const std::string* data) {
    Ref<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.out()), S_OK);
    SPropValue values[3] = {};
    ULONG count = 0;
    values[count].ulPropTag = PR_ATTACH_METHOD;
    values[count++].Value.l = ATTACH_BY_VALUE;
    values[count].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(fileName);
    if (data) {
      values[count].ulPropTag = PR_ATTACH_DATA_BIN;
      values[count].Value.bin.cb = static_cast<ULONG>(data->size());
      values[count++].Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(data->data()));
    }
    ASSERT_EQ(attach->SetProps(count, values, nullptr), S_OK);
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
  }
  // A document made by CreateMessage in "Policies": its class, its name as subject and,
  // unless `data` is null, an attachment of that file name holding the data.
  void NewDocument(const char16_t* messageClass, const char16_t* name, const std::string* data,
                   Ref<IMessage>& message) {
    ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, messageClass), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, name), S_OK);
    if (data) AttachByValue(message.p, name, data);
  }
  static HRESULT SetText(IMAPIProp* object, ULONG tag, const char16_t* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<WCHAR*>(text);
    return object->SetProps(1, &value, nullptr);
  }

  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
  Ref<IMAPIFolder> policies_;
};

}  // namespace savetest
