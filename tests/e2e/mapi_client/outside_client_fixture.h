// An outside MAPI client (a property inspector, a migration tool) as it meets the store: the
// sample server with a generated collection of 10,000 documents, the "VNCMS" service added as
// the add-in adds it, then only public MAPI calls: MAPILogonEx, the session's store table,
// OpenMsgStore and what the store and its objects answer.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model/bulk_generator.h"
#include "tests/common/scratch_folder.h"
#include "tests/e2e/store_logon_fixture.h"

namespace mapiclient {

using rttest::Ref;
using storetest::Bytes;

constexpr size_t kGeneratedItems = 10000;
constexpr const char16_t* kGeneratedName = u"Generated 10000";
constexpr const char16_t* kMailArchive = u"Mail archive";

// The columns of Outlook's message list.
inline const SizedSPropTagArray(17, kListViewColumns) = {
    17,
    {PR_ENTRYID, PR_INSTANCE_KEY, PR_RECORD_KEY, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_SENDER_NAME_W,
     PR_DISPLAY_TO_W, PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS,
     PR_IMPORTANCE, PR_SENSITIVITY, PR_FLAG_STATUS, PR_ICON_INDEX, PR_LAST_VERB_EXECUTED, PR_HASATTACH}};

inline LPSPropTagArray Columns(const void* sized) {
  return reinterpret_cast<LPSPropTagArray>(const_cast<void*>(sized));
}

// The rows a QueryRows handed out, freed at scope end.
struct Rows {
  LPSRowSet p = nullptr;
  Rows() = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows() { reset(); }
  void reset() {
    if (p) FreeProws(p);
    p = nullptr;
  }
  LPSRowSet* out() {
    reset();
    return &p;
  }
  ULONG size() const { return p ? p->cRows : 0; }
  const SPropValue* operator[](ULONG row) const { return p->aRow[row].lpProps; }
};

// A MAPI buffer freed at scope end.
template <class T>
struct Buffer {
  T* p = nullptr;
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { reset(); }
  void reset() {
    if (p) MAPIFreeBuffer(p);
    p = nullptr;
  }
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
};

inline Bytes BytesOf(const SBinary& bin) { return Bytes(bin.lpb, bin.lpb + bin.cb); }

// The value found for the tag in a row, or null.
inline const SPropValue* Find(const SPropValue* values, ULONG count, ULONG tag) {
  for (ULONG i = 0; i < count; ++i)
    if (values[i].ulPropTag == tag) return &values[i];
  return nullptr;
}

// The sample server with the generated collection, written once per process into a scratch
// folder of its own that goes when the process ends.
inline const std::string& GeneratedSample(const std::string& sourceDir) {
  static const vntest::ScratchFolder scratch{"vnmapiclient"};
  static const std::string folder = [&] {
    if (scratch.host().empty()) return std::string();
    size_t added = 0;
    std::string error;
    if (!vnclient::model::WriteGeneratedSample(sourceDir + "/samples/server", scratch.host(), {kGeneratedItems}, &added,
                                               &error))
      return std::string();
    return scratch.host();
  }();
  return folder;
}

class OutsideClientTest : public storetest::StoreLogonTest {
 protected:
  std::string SampleFolder(const std::string& sourceDir) override { return GeneratedSample(sourceDir); }
  void SetUp() override {
    storetest::StoreLogonTest::SetUp();
    if (HasFatalFailure()) return;
    Logon(session_);
    const std::vector<std::vector<BYTE>> ids = StoreIds(session_.p);
    ASSERT_EQ(ids.size(), 1u);
    OpenStore(session_.p, ids[0], store_);
    storetest::OpenIpmSubtree(store_.p, subtree_);
  }
  void TearDown() override {
    subtree_.reset();
    store_.reset();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
    storetest::StoreLogonTest::TearDown();
  }

  // The folder below the IPM subtree whose display name begins with the name.
  void OpenChild(IMAPIFolder* parent, const std::u16string& name, Ref<IMAPIFolder>& folder) {
    Ref<IMAPITable> table;
    ASSERT_EQ(parent->GetHierarchyTable(MAPI_UNICODE, table.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    Rows rows;
    ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
    for (ULONG i = 0; i < rows.size(); ++i) {
      if (rows[i][1].ulPropTag != PR_DISPLAY_NAME_W) continue;
      if (std::u16string(rows[i][1].Value.lpszW).rfind(name, 0) != 0) continue;
      storetest::OpenById(store_.p, BytesOf(rows[i][0].Value.bin), folder);
      return;
    }
    FAIL() << "no folder of that name";
  }
  void OpenGenerated(Ref<IMAPIFolder>& folder) { OpenChild(subtree_.p, kGeneratedName, folder); }

  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
};

}  // namespace mapiclient
