// Test rows for the table engine: a provider message that keeps its properties in memory and
// answers IMAPIProp, the private message interface and IID_ProviderObject the way the store's
// objects do, counting the reads the tables make; and an owner folder with a row cache.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storekit/provider_object.h"
#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_owner_folder.h"
#include "storekit/tables/table_row_cache.h"
#include "platform/mapi.h"
#include "tests/common/long_value.h"

namespace vntest {

// A long property of the provider's range the table tests rank rows by.
inline constexpr ULONG kRankTag = PROP_TAG(PT_LONG, 0x6701);

// A sort order of one key, laid out in `block`.
inline SSortOrderSet* OneKey(std::vector<BYTE>& block, ULONG tag, ULONG order) {
  // The block is zeroed first, so the category and expansion counts stay 0 and only the one sort
  // key has to be filled in. The returned set lies inside the block and lasts only until the block
  // is reassigned or destroyed.
  block.assign(CbNewSSortOrderSet(1), 0);
  auto* set = reinterpret_cast<SSortOrderSet*>(block.data());
  set->cSorts = 1;
  set->aSort[0] = {tag, order};
  return set;
}

// One property value with its own storage for strings and binaries.
class HeldValue {
 public:
  HeldValue() = default;
  explicit HeldValue(const SPropValue& value) { Set(value); }
  // Copying goes through Set so that the new value points at its own storage; a memberwise copy
  // would keep a pointer into the other object's buffer.
  HeldValue(const HeldValue& other) { Set(other.value_); }
  HeldValue& operator=(const HeldValue& other) {
    // Without this check a binary would be assigned from a range inside its own vector, which
    // std::vector does not allow.
    if (this != &other) Set(other.value_);
    return *this;
  }
  void Set(const SPropValue& value) {
    // The whole union is copied first, which is enough for numbers, booleans and times held
    // inline; the three cases below then redirect the pointer to the copy held here.
    value_ = value;
    switch (PROP_TYPE(value.ulPropTag)) {
      case PT_UNICODE:
        wide_ = value.Value.lpszW;
        value_.Value.lpszW = wide_.data();
        break;
      case PT_STRING8:
        narrow_ = value.Value.lpszA;
        value_.Value.lpszA = narrow_.data();
        break;
      case PT_BINARY:
        bytes_.assign(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb);
        value_.Value.bin.lpb = bytes_.data();
        break;
      default: break;
    }
  }
  const SPropValue& value() const { return value_; }

 private:
  SPropValue value_{};
  std::u16string wide_;
  std::string narrow_;
  std::vector<BYTE> bytes_;
};

inline SPropValue BoolValue(ULONG tag, bool value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.b = value ? 1 : 0;
  return v;
}
inline SPropValue TextValue(ULONG tag, const char16_t* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  // The text is not copied, so it must outlive this value or be taken into a HeldValue first.
  v.Value.lpszW = const_cast<WCHAR*>(text);
  return v;
}
inline SPropValue TimeValue(ULONG tag, ULONGLONG ticks) {
  SPropValue v{};
  v.ulPropTag = tag;
  // The 64-bit tick count is split into halves: 0x100000005 gives a low part of 5 and a high part
  // of 1.
  v.Value.ft.dwLowDateTime = static_cast<DWORD>(ticks);
  v.Value.ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return v;
}

// Rows live on the heap and delete themselves when the shared count reaches zero; the private
// constructor and destructor leave Make and Release as the way in and out. The public fields are
// the test's controls: set them to shape the answers, read the counters to see what the table
// asked for.
class TestRow final : public VNMapiMessageRow, public VNMAPICommon {
 public:
  // A new row with one reference, held by the caller.
  static TestRow* Make(ULONG objectNumber, ULONG serverId = 0) {
    auto* row = new TestRow;
    row->objectNumber = objectNumber;
    // Zero stands for "same as the object number", so CompareTo follows object numbers unless a
    // test gives a different server id.
    row->serverId = serverId ? serverId : objectNumber;
    row->objectPath = std::to_string(objectNumber) + "-0.msg";
    // Sixteen consecutive byte values: object 1 gets 17 to 32, object 2 gets 33 to 48. The cast
    // keeps the low byte, so object 17 gets 17 to 32 again; keys are distinct only for numbers
    // that differ modulo 16.
    for (int i = 0; i < 16; ++i) row->instanceKey[i] = static_cast<BYTE>(objectNumber * 16 + i + 1);
    return row;
  }

  TestRow& Put(const SPropValue& value) {
    // Keyed by id without the type, so putting the same id with another type replaces the earlier
    // value.
    props[PROP_ID(value.ulPropTag)] = HeldValue(value);
    return *this;
  }

  // IUnknown and VNMAPICommon share one count.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone once the row has deleted itself.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The two flags let a test make a row refuse an interface; the output is already null by then.
    if (IsEqualIID(riid, IID_ProviderObject)) {
      if (!isProviderObject) return E_NOINTERFACE;
      *object = providerObject.Get();
    } else if (IsEqualIID(riid, IID_IVNMapiMessage)) {
      // Noted before the refusal below, so the list also holds rows that turned the request down.
      if (messageQueries) messageQueries->push_back(objectNumber);
      if (!isMessage) return E_NOINTERFACE;
      *object = static_cast<VNMapiMessageRow*>(this);
    } else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMessage)) {
      *object = static_cast<VNMapiMessageRow*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // One AddRef serves every branch that found an interface, the provider object included, since
    // the references are counted on the row.
    AddRef();
    return S_OK;
  }

  // The private message methods: the tables never call them.
  HRESULT RefreshFromServerItem(ULONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetEntryIdHex(BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT DisplaySummary(ULONG) override { return E_NOTIMPL; }
  HRESULT GetOutlookItem(IDispatch**) override { return E_NOTIMPL; }
  HRESULT RegisterOpen(ULONG) override { return E_NOTIMPL; }
  HRESULT UnregisterOpen() override { return E_NOTIMPL; }
  HRESULT SetLock(LONG) override { return E_NOTIMPL; }
  HRESULT RunItemCommand() override { return E_NOTIMPL; }

  // IMAPIProp: values of the asked ids, PT_ERROR for the missing ones.
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    // Counted before any early return, so failed reads are included.
    ++getPropsCalls;
    *count = 0;
    *values = nullptr;
    if (failGetProps != S_OK) return failGetProps;
    if (!tags) return MAPI_E_NO_SUPPORT;
    void* block = nullptr;
    // Room for at least one value, so an empty tag list still gets a valid block and succeeds with
    // a count of 0.
    MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (tags->cValues ? tags->cValues : 1)), &block);
    auto* out = static_cast<LPSPropValue>(block);
    bool missing = false;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      const ULONG tag = tags->aulPropTag[i];
      const auto found = props.find(PROP_ID(tag));
      // PT_UNSPECIFIED accepts whatever type is stored; otherwise the types must be equal. A
      // subject stored as PT_UNICODE is reported missing when asked for as PT_STRING8, with no
      // conversion.
      const bool typeFits = found != props.end() && (PROP_TYPE(tag) == PT_UNSPECIFIED ||
                                                     PROP_TYPE(tag) == PROP_TYPE(found->second.value().ulPropTag));
      if (!typeFits) {
        out[i] = SPropValue{};
        // A missing value keeps its place in the array, so value i answers tag i.
        out[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
        out[i].Value.err = MAPI_E_NOT_FOUND;
        missing = true;
        continue;
      }
      // Strings and binaries are allocated as part of the block, so the caller frees everything
      // with one MAPIFreeBuffer and later changes to the row do not reach the result.
      PropCopyMore(&out[i], const_cast<LPSPropValue>(&found->second.value()), MAPIAllocateMore, block);
    }
    *count = tags->cValues;
    *values = out;
    // The warning is a success code: the values are delivered, and the caller has to look for
    // PT_ERROR entries.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT GetPropList(ULONG, LPSPropTagArray* list) override {
    void* block = nullptr;
    MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(props.size()))), &block);
    auto* tags = static_cast<LPSPropTagArray>(block);
    tags->cValues = 0;
    // The count doubles as the write index; the map hands the tags out in ascending order of
    // property id.
    for (const auto& [id, held] : props) tags->aulPropTag[tags->cValues++] = held.value().ulPropTag;
    *list = tags;
    return S_OK;
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                 LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  // IMessage: not used by the tables.
  HRESULT GetAttachmentTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetRecipientTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ModifyRecipients(ULONG, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetReadFlag(ULONG) override { return MAPI_E_NO_SUPPORT; }

  // VNMAPICommon.
  void GetInstanceKey(SBinary* key) override {
    // The key points into the row and is not a copy: it lasts as long as the row and changes with
    // SetInstanceKey.
    key->cb = instanceKeySize;
    key->lpb = instanceKey;
  }
  HRESULT SetInstanceKey(const BYTE* bytes, ULONG size) override {
    // Checked before copying, so a key over 16 bytes leaves the old one untouched.
    if (size > sizeof(instanceKey)) return E_INVALIDARG;
    std::memcpy(instanceKey, bytes, size);
    instanceKeySize = size;
    return S_OK;
  }
  int CompareTo(VNMAPICommon* other) override {
    // The cast needs the other object to be a TestRow as well. The ids are unsigned, so they are
    // compared, not subtracted, which would wrap.
    const ULONG theirs = static_cast<TestRow*>(other)->serverId;
    return serverId == theirs ? 0 : (serverId < theirs ? -1 : 1);
  }
  const char* GetObjectPath() override { return objectPath.empty() ? nullptr : objectPath.c_str(); }
  int ComparePathWithEntryId(const BYTE* entryId, ULONG size) override {
    // Length decides first: a path of 4 bytes is greater than an identifier of 3 and less than one
    // of 5, whatever the bytes are. Contents count only at equal length.
    if (size != path.size()) return size < path.size() ? 1 : -1;
    const int order = std::memcmp(path.data(), entryId, size);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }

  // VNMapiMessageRow's accessors.
  ULONG GetObjectNumber() override { return objectNumber; }
  LONG GetCacheSlot() override { return cacheSlot; }
  void SetCacheSlot(LONG slot) override { cacheSlot = slot; }
  const WCHAR* GetMessageClassText() override { return messageClass.c_str(); }
  const WCHAR* GetSubjectText() override { return subject.c_str(); }
  // The separate flag tells a missing name, answered with null, from one that is present but
  // empty.
  const WCHAR* GetOwnParentName() override { return hasOwnParentName ? ownParentName.c_str() : nullptr; }
  const WCHAR* GetParentFolderName() override { return hasParentFolder ? parentFolderName.c_str() : nullptr; }
  FILETIME GetDeliveryTime() override { return deliveryTime; }
  LONG GetMessageSize() override { return size; }
  const char* GetServerHandle() override { return serverHandle.empty() ? nullptr : serverHandle.c_str(); }
  ULONG GetServerObjectId() override { return serverObjectId; }
  // The whole tag must match, type included, unlike GetProps with PT_UNSPECIFIED. The pointer
  // leads into the vector, so adding another extra property can invalidate it.
  const SPropValue* FindExtraProp(ULONG tag) override {
    for (const HeldValue& held : extraProps)
      if (held.value().ulPropTag == tag) return &held.value();
    return nullptr;
  }
  HRESULT SetExtraProp(const SPropValue& value) override {
    // An existing tag is replaced before the limit is checked, so a full row can still update what
    // it holds.
    for (HeldValue& held : extraProps)
      if (held.value().ulPropTag == value.ulPropTag) {
        held.Set(value);
        return S_OK;
      }
    // A row holds four extra properties; a fifth distinct tag fails.
    if (extraProps.size() >= 4) return E_FAIL;
    extraProps.emplace_back(value);
    return S_OK;
  }
  const WCHAR* GetNormalizedSubject() override { return normalizedSubject.empty() ? nullptr : normalizedSubject.c_str(); }
  // This getter and the six below hand back a status only; the computed value is left among the
  // extra properties, where FindExtraProp finds it under the same tag.
  HRESULT GetDefaultedProp(ULONG tag) override { return ComputeFromItem(tag); }
  HRESULT GetPostedDate(ULONG tag) override { return ComputeFromItem(tag); }
  HRESULT GetSenderName(ULONG tag) override { return ComputeFromItem(tag); }
  HRESULT GetDisplayTo(ULONG tag) override { return ComputeFromItem(tag); }
  HRESULT GetReceivedDate(ULONG tag) override { return ComputeFromItem(tag); }
  HRESULT GetHasAttach(ULONG tag) override { return ComputeFromItem(tag); }
  HRESULT GetCalendarProp(ULONG tag) override { return ComputeFromItem(tag); }

  ProviderObjectInterface providerObject{*this, *static_cast<VNMapiMessageRow*>(this)};
  ULONG refs = 1;
  int getPropsCalls = 0;
  std::vector<ULONG>* messageQueries = nullptr;  // records who was asked for the message interface
  // Kept apart from getPropsCalls, so a test can tell values computed from item data from full
  // property reads.
  int itemDataCalls = 0;
  HRESULT failGetProps = S_OK;
  bool isMessage = true;
  bool isProviderObject = true;
  std::map<ULONG, HeldValue> props;  // by property id
  ULONG objectNumber = 0;
  ULONG serverId = 0;
  BYTE instanceKey[16] = {};
  ULONG instanceKeySize = 16;
  // Empty by default, which makes ComparePathWithEntryId return -1 for an identifier of any length
  // above zero.
  std::vector<BYTE> path;
  std::string objectPath;  // what CompareObjectPath compares; none when empty
  LONG cacheSlot = -1;
  std::u16string messageClass;
  std::u16string subject;
  bool hasOwnParentName = false;
  std::u16string ownParentName;
  bool hasParentFolder = false;
  std::u16string parentFolderName;
  FILETIME deliveryTime{};
  LONG size = -1;
  std::vector<HeldValue> extraProps;
  std::u16string normalizedSubject;
  std::string serverHandle;  // "Document-12"; none when empty
  ULONG serverObjectId = 0;
  std::map<ULONG, HeldValue> itemData;  // what the item data's getters compute, by tag

 private:
  TestRow() = default;
  ~TestRow() = default;
  HRESULT ComputeFromItem(ULONG tag) {
    ++itemDataCalls;
    const auto found = itemData.find(tag);
    // The value 1 is a success code other than S_OK: nothing was computed and no extra property
    // was stored, so a SUCCEEDED check alone does not show the difference.
    if (found == itemData.end()) return 1;
    // Storing is subject to the limit of four, so a computed value can still end in E_FAIL.
    return SetExtraProp(found->second.value());
  }
};

class TestOwnerFolder final : public MAPITableOwnerFolder {
 public:
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // The depth returns to 0 when entries and leaves balance, while the entry count only grows, so a
  // test can check both that the lock was taken and that it was given back.
  void EnterStoreLock() override { ++lockDepth, ++lockEntries; }
  void LeaveStoreLock() override { --lockDepth; }
  HRESULT AddPostedItemRecord() override {
    ++postedRecords;
    return S_OK;
  }
  // Null until a test supplies a cache; the pointer is handed out without touching any reference
  // count.
  MAPITableRowCache* GetContentsRowCache() override { return rowCache; }

  ULONG refs = 1;
  int lockDepth = 0;
  int lockEntries = 0;
  int postedRecords = 0;
  MAPITableRowCache* rowCache = nullptr;
};

// A table over test rows; the fixture keeps a reference to every row and releases it last.
class TableFixture {
 public:
  explicit TableFixture(ULONG tableFlags = 0) : table(new MAPITable(nullptr, tableFlags)) {}
  ~TableFixture() {
    // The table goes first, while the fixture's references still keep the rows alive. The null
    // check allows a test to release the table itself and clear the pointer.
    if (table) table->Release();
    for (TestRow* row : rows) row->Release();
  }
  TestRow* AddRow(ULONG objectNumber) {
    TestRow* row = TestRow::Make(objectNumber);
    // The reference from Make now belongs to this list, so the returned pointer is borrowed and a
    // test must not release it.
    rows.push_back(row);
    table->Rows().Add(row);
    return row;
  }
  // Object numbers of the table's rows in table order.
  std::vector<ULONG> Order() const {
    std::vector<ULONG> numbers;
    // The cast below goes through VNMapiMessageRow down to TestRow, so the table may hold nothing
    // but test rows when this is called.
    for (int i = 0; i < table->Rows().GetCount(); ++i)
      numbers.push_back(static_cast<TestRow*>(static_cast<VNMapiMessageRow*>(table->Rows().GetAt(i)))->objectNumber);
    return numbers;
  }

  MAPITable* table;
  std::vector<TestRow*> rows;
};

}  // namespace vntest
