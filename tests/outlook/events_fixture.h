// Outlook with a document (an attachment "plan.txt") and a post in the default store's
// Documents folder, the explorer on that folder with the document selected, and recording
// sinks on the Application, the explorer, the inspectors and the selected item.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "recording_sink.h"
#include "tests/common/scratch_folder.h"
#include "vnoutlook/object_model_ids.h"
#include "vnoutlook/user_actions.h"

namespace outlooktest {

// The array ends with a zero that is not part of the attachment. SaveMessage writes sizeof less 1,
// that is 16 bytes.
inline constexpr char kAttachmentBytes[] = "the plan's bytes";

// Saves the messages in SetUp, but connects nothing yet. A test calls Prepare to select the
// document and advise the sinks, and may call TearDownSinks and Prepare again for a fresh round on
// the same host.
class EventsTest : public OutlookTest {
 protected:
  void SetUp() override {
    OutlookTest::SetUp();
    // The host must run before the store is opened and the messages are saved.
    StartHost();
    Ref<IMsgStore> store;
    Ref<IMAPIFolder> documents;
    std::vector<BYTE> documentsId;
    OpenDocuments(store, documents, &documentsId);
    documentsHex_ = vnoutlook::BytesToHex(documentsId);
    documentHex_ = SaveMessage(documents.p, u"IPM.Document", u"Plan", true);
    postHex_ = SaveMessage(documents.p, u"IPM.Post", u"Topic", false);
  }
  void TearDown() override {
    // The sinks go before the base fixture is torn down, while the Outlook thread can still run
    // Unadvise. After a test's own TearDownSinks the list is empty and this does nothing more.
    TearDownSinks();
    OutlookTest::TearDown();
  }
  // Every sink unadvised, the objects let go.
  void TearDownSinks() {
    for (auto& advised : advised_) {
      OnOutlookThread([&] { advised.point->Unadvise(advised.cookie); });
      // Gives back the connection point reference that Advise kept, after its last use.
      advised.point->Release();
    }
    advised_.clear();
    // These pointers own nothing. Once unadvised, a sink may be gone, so none may be left pointing
    // at it.
    appSink_ = explorerSink_ = inspectorsSink_ = itemSink_ = nullptr;
    item_.reset();
    inspectors_.reset();
    explorer_.reset();
    application_.reset();
  }

  // A saved message of the class with the subject, with one attachment when asked.
  std::u16string SaveMessage(IMAPIFolder* folder, const char16_t* messageClass, const char16_t* subject,
                             bool attachment) {
    // SaveMessage tells its new row from the others by comparing ids, so messages with equal
    // subjects do not matter.
    const std::vector<std::u16string> before = RowIds(folder);
    Ref<IMessage> message;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    if (message.p == nullptr) return {};
    SPropValue values[2]{};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<LPWSTR>(messageClass);
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<LPWSTR>(subject);
    EXPECT_EQ(message->SetProps(2, values, nullptr), S_OK);
    if (attachment) {
      Ref<IAttach> attach;
      ULONG number = 0;
      EXPECT_EQ(message->CreateAttach(nullptr, 0, &number, attach.out()), S_OK);
      SPropValue props[3]{};
      props[0].ulPropTag = PR_ATTACH_METHOD;
      props[0].Value.l = ATTACH_BY_VALUE;
      props[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
      props[1].Value.lpszW = const_cast<LPWSTR>(u"plan.txt");
      props[2].ulPropTag = PR_ATTACH_DATA_BIN;
      props[2].Value.bin.cb = sizeof kAttachmentBytes - 1;
      props[2].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(kAttachmentBytes));
      if (attach.p != nullptr) {
        EXPECT_EQ(attach->SetProps(3, props, nullptr), S_OK);
        // An attachment is saved before its message: in MAPI its changes become lasting with the
        // message's own SaveChanges, which follows.
        EXPECT_EQ(attach->SaveChanges(0), S_OK);
      }
    }
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    for (const std::u16string& id : RowIds(folder))
      if (std::find(before.begin(), before.end(), id) == before.end()) return id;
    ADD_FAILURE() << "the saved message has no row ";
    return {};
  }

  // The entry identifiers of the folder's contents rows.
  static std::vector<std::u16string> RowIds(IMAPIFolder* folder) {
    Ref<IMAPITable> contents;
    EXPECT_EQ(folder->GetContentsTable(0, contents.out()), S_OK);
    // The one column asked for is the entry id, so it can be read as lpProps[0] in the loop below.
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    std::vector<std::u16string> ids;
    if (contents.p == nullptr ||
        HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK)
      return ids;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
      // Copied to text here, since the bytes belong to the row set freed after the loop.
      ids.push_back(vnoutlook::BytesToHex(std::vector<BYTE>(id.lpb, id.lpb + id.cb)));
    }
    FreeProws(rows);
    return ids;
  }

  // A recording sink advised on the source (kept until the test ends), or null.
  RecordingSink* Advise(IUnknown* source, const char* name, REFIID events) {
    // Created with one reference of its own, dropped below once the source has taken one. The
    // returned pointer is borrowed: it is good as long as the source keeps the sink.
    auto* sink = new RecordingSink(name, events, &log_);
    Advised advised{nullptr, 0};
    HRESULT hr = E_FAIL;
    OnOutlookThread([&] { hr = AdviseSink(source, events, sink, &advised.point, &advised.cookie); });
    sink->Release();  // the source holds it now
    EXPECT_EQ(hr, S_OK) << name;
    if (FAILED(hr)) {
      // A failed advise may still have found the point. It does not enter advised_, so its
      // reference is released here.
      if (advised.point != nullptr) advised.point->Release();
      return nullptr;
    }
    advised_.push_back(advised);
    return sink;
  }

  // The explorer on Documents with the document selected, the sinks advised, the log empty.
  void Prepare() {
    // The folder and the selection are set before any sink is advised, so these steps do not reach
    // the sinks.
    ASSERT_EQ(vnoutlook::actions::SelectFolder(host_, documentsHex_, StoreHex()), S_OK);
    ASSERT_EQ(vnoutlook::actions::SelectItems(host_, {documentHex_}), S_OK);
    CreateApplication(application_);
    ASSERT_EQ(CallForObject(application_.p, u"ActiveExplorer", DISPATCH_METHOD, {}, explorer_), S_OK);
    ASSERT_NE(explorer_.p, nullptr);
    ASSERT_EQ(CallForObject(application_.p, u"Inspectors", DISPATCH_PROPERTYGET, {}, inspectors_), S_OK);
    Ref<IDispatch> selection;
    ASSERT_EQ(CallForObject(explorer_.p, u"Selection", DISPATCH_PROPERTYGET, {}, selection), S_OK);
    // Outlook collections count from 1.
    ASSERT_EQ(CallForObject(selection.p, u"Item", DISPATCH_METHOD, {1}, item_), S_OK);
    ASSERT_NE(item_.p, nullptr);
    appSink_ = Advise(application_.p, "Application", vnoutlook::DIID_ApplicationEvents);
    explorerSink_ = Advise(explorer_.p, "Explorer", vnoutlook::DIID_ExplorerEvents);
    inspectorsSink_ = Advise(inspectors_.p, "Inspectors", vnoutlook::DIID_InspectorsEvents);
    itemSink_ = Advise(item_.p, "Item", vnoutlook::DIID_ItemEvents10);
    ASSERT_TRUE(appSink_ && explorerSink_ && inspectorsSink_ && itemSink_);
    // Last, so that a test's log and journal hold just what it does after Prepare.
    log_.clear();
    vnoutlook::sim::ClearJournal();
  }

  LONG CountOf(IDispatch* collection) {
    Variant count;
    EXPECT_EQ(Call(collection, u"Count", DISPATCH_PROPERTYGET, {}, count.out()), S_OK);
    // A count of another type gives -1, which no collection has.
    return count.v.vt == VT_I4 ? count.v.lVal : -1;
  }

  // A property of the message the store holds now (null when it has none; the caller frees it).
  LPSPropValue StoredValue(const std::u16string& hex, ULONG tag) {
    std::vector<BYTE> id;
    EXPECT_TRUE(vnoutlook::HexToBytes(hex, &id));
    // Opens the message anew from the store instead of asking the item, so edits not yet saved do
    // not show. That is what lets the tests tell a cancelled save from a real one.
    Ref<IMsgStore> store;
    OpenDefaultStore(store);
    ULONG type = 0;
    Ref<IMessage> message;
    EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, 0, &type,
                               message.out_unknown()),
              S_OK);
    LPSPropValue value = nullptr;
    if (message.p == nullptr || HrGetOneProp(message.p, tag, &value) != S_OK) return nullptr;
    return value;
  }
  // The subject the store holds for the message now.
  std::u16string StoredSubject(const std::u16string& hex) {
    LPSPropValue subject = StoredValue(hex, PR_SUBJECT_W);
    // The text is copied before the buffer is freed. A missing subject and an empty one both give
    // an empty string.
    const std::u16string text = subject != nullptr ? subject->Value.lpszW : u"";
    MAPIFreeBuffer(subject);
    return text;
  }

  // What undoing one Advise needs: the point, holding a reference to release, and the cookie that
  // Unadvise takes.
  struct Advised {
    IConnectionPoint* point;
    DWORD cookie;
  };
  vntest::ScratchFolder scratch_{"vnoutlookevents"};
  // The sinks are given this vector's address, so it has to outlive them; TearDownSinks lets them
  // go first.
  std::vector<std::string> log_;
  std::vector<Advised> advised_;
  std::u16string documentsHex_;
  std::u16string documentHex_;
  std::u16string postHex_;
  Ref<IDispatch> application_;
  Ref<IDispatch> explorer_;
  Ref<IDispatch> inspectors_;
  Ref<IDispatch> item_;
  // Borrowed from Advise and null outside a Prepare and TearDownSinks pair.
  RecordingSink* appSink_ = nullptr;
  RecordingSink* explorerSink_ = nullptr;
  RecordingSink* inspectorsSink_ = nullptr;
  RecordingSink* itemSink_ = nullptr;
};

}  // namespace outlooktest
