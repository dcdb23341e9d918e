// CopyTo and CopyProps of cached objects: the storage copy between provider objects of one
// store, the property copy between stores (never-copied tags, exclusions, MAPI_NOREPLACE,
// MAPI_MOVE, Unicode kept), named properties remapped into another store's names or left
// out by the "CopyTo.AlertFlags" setting and the user's answer, the repair of what a
// destination refuses, and a whole message with attachments, an embedded message and
// recipients copied into a standalone message and compared property by property.
#include "storekit/cache/cached_prop_copy.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/provider_object.h"
#include "storekit/cache/standalone_messages.h"
#include "platform/mapi.h"
#include "platform/ole/memory_streams.h"
#include "platform/testing/ui_responder.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/user/dialogs.h"
#include "support/core_link.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/platform/mapi/msg/msg_test_support.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::Binary;
using vntest::RecordOf;
using vntest::Long;
using vntest::MapiBuffer;
using vntest::Narrow;
using vntest::Ptr;
using vntest::TestCacheStore;
using vntest::Wide;
using vntest::kSubjectW;
using vntest::kSubjectA;
using vntest::kBodyW;
using vntest::kAttachDataBin;
using vntest::kAttachDataObj;
using vntest::kAttachFilenameW;

// A property tag carries the id in its upper 16 bits and the type in the lower 16. In 0x00170003
// the id is 0x0017 and the type 0x0003, a long; 0x001F marks a Unicode string and 0x0102 a binary.
// Tests that compare ids alone go through PROP_ID.
constexpr ULONG kImportance = 0x00170003;
constexpr ULONG kEntryId = 0x0FFF0102;      // in the never-copied range 0x0E00-0x0FFF
constexpr ULONG kServerHandle = 0x6612001F;  // the provider's own range
constexpr ULONG kDepth = 0x30050003;
constexpr ULONG kInternetCpid = 0x3FDE0003;
constexpr ULONG kAttachMethod = 0x37050003;
constexpr ULONG kDisplayNameW = 0x3001001F;
constexpr ULONG kEmailAddressW = 0x3003001F;
constexpr ULONG kRecipientType = 0x0C150003;
constexpr ULONG kStoreEntryId = 0x0FFB0102;
constexpr ULONG kMessageFlags = 0x0E070003;
constexpr ULONG kBigBlob = 0x6F020102;
// A bare id without a type, unlike the tags above it, so that it can go straight into the skipped
// ids of ExpectSameProps.
constexpr ULONG kNameMapId = 0x660D;  // the stored name map, the source's own

constexpr GUID kCustomSet = {0x12345678, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

// The record of one property as the object answers it; "<missing>" when it has none.
std::string Prop(IMAPIProp* object, ULONG tag) {
  // The sized array has the layout of an SPropTagArray with room for one tag, which is what makes
  // the cast in the call valid.
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  const HRESULT hr = object->GetProps(reinterpret_cast<SPropTagArray*>(&one), MAPI_UNICODE, &count, &values);
  std::string record = "<missing>";
  // A property that is not there makes GetProps answer MAPI_W_ERRORS_RETURNED. That is a success
  // code but not S_OK, so the exact comparison is needed; SUCCEEDED would turn the error value
  // into a record.
  if (hr == S_OK && count == 1) record = RecordOf(values[0]);
  MAPIFreeBuffer(values);
  return record;
}

// Every property of `source` but the listed ids answers the same in `copy`.
void ExpectSameProps(IMAPIProp* source, IMAPIProp* copy, std::vector<ULONG> skippedIds = {}) {
  MapiBuffer<SPropTagArray> tags;
  ASSERT_EQ(source->GetPropList(MAPI_UNICODE, tags.out()), S_OK);
  // The count guards against an empty pass: if the list were empty or every tag skipped, the loop
  // would compare nothing and the helper would still look successful.
  int compared = 0;
  for (ULONG i = 0; i < tags.p->cValues; ++i) {
    const ULONG tag = tags.p->aulPropTag[i];
    bool skipped = false;
    // The ids are compared without the type, so one entry leaves out a property in whichever type
    // the list shows it.
    for (ULONG id : skippedIds) skipped = skipped || PROP_ID(tag) == id;
    if (skipped) continue;
    EXPECT_EQ(Prop(copy, tag), Prop(source, tag)) << std::hex << tag;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// The vector is taken by value because SetProps wants a pointer to values it may change. No
// problem array is passed, so a caller sees the overall result and not the refusal of a single
// property.
HRESULT SetOn(IMAPIProp* object, std::vector<SPropValue> values) {
  return object->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
}

// A provider object of a store as the copy sees it: a message (or an attachment or a
// recipient) whose IMAPIProp is its cached object's, whose PR_STORE_ENTRYID names its store,
// and whose descriptor writes its own entry identifier over a copied one.
class TestProviderObject final : public VNMapiMessageRow, public VNMAPICommon, public MAPICacheCopyTarget {
 public:
  // The kind decides which private interfaces QueryInterface admits to, and through them how the
  // copy treats the destination. kNone answers none of the provider's interfaces.
  enum class Kind { kMessage, kAttachment, kRecipient, kNone };

  TestProviderObject(MAPIObject* object, TestCacheStore* store, Kind kind, std::string ownId)
      : object_(object), store_(store), kind_(kind), ownId_(std::move(ownId)) {
    // The object gets a reference of its own here and loses it in the destructor. The destination
    // may therefore be released before or after the fixture drops its references.
    object_->AddRef();
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    // The class has several bases, so the conversion to IUnknown names the one to go through.
    // IUnknown, IMAPIProp and IMessage then all answer the same pointer.
    IUnknown* self = static_cast<VNMapiMessageRow*>(this);
    // Each private interface depends on the kind: IID_ProviderObject for all but kNone, the
    // message interface for a message, and the attachment and recipient ones for their own kinds.
    // Whatever falls through gets E_NOINTERFACE, with the result already set to null.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMessage)) {
      *out = self;
    } else if (IsEqualIID(riid, IID_ProviderObject) && kind_ != Kind::kNone) {
      *out = providerObject_.Get();
    } else if (IsEqualIID(riid, IID_IVNMapiMessage) && kind_ == Kind::kMessage) {
      *out = static_cast<VNMapiMessageRow*>(this);
    } else if ((IsEqualIID(riid, IID_ProviderAttachmentObject) && kind_ == Kind::kAttachment) ||
               (IsEqualIID(riid, IID_ProviderRecipientObject) && kind_ == Kind::kRecipient)) {
      *out = self;  // the provider's private interfaces begin as IUnknown
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // IMAPIProp: the cached object's, with the store's entry identifier computed.
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    // Just a request for this single tag is answered here. A list that holds it among other tags
    // goes to the cached object unchanged.
    if (tags && tags->cValues == 1 && tags->aulPropTag[0] == kStoreEntryId) {
      std::vector<BYTE> id(store_->EntryId(), store_->EntryId() + 152);
      // A test that fills storeIdAnswer decides which store this object seems to belong to,
      // whatever store its cached object really lives in.
      if (!storeIdAnswer.empty()) id = storeIdAnswer;
      // The value and its bytes share one block, with the bytes right behind the SPropValue. The
      // caller can thus free everything with a single MAPIFreeBuffer on the value.
      MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) + id.size()), reinterpret_cast<void**>(values));
      (*values)->ulPropTag = kStoreEntryId;
      (*values)->Value.bin.cb = static_cast<ULONG>(id.size());
      (*values)->Value.bin.lpb = reinterpret_cast<BYTE*>(*values + 1);
      std::memcpy((*values)->Value.bin.lpb, id.data(), id.size());
      *count = 1;
      return S_OK;
    }
    return object_->GetProps(tags, flags, count, values);
  }
  HRESULT GetLastError(HRESULT r, ULONG f, LPMAPIERROR* e) override { return object_->GetLastError(r, f, e); }
  HRESULT SaveChanges(ULONG flags) override {
    // Saves are counted before the call is passed on, so one that fails counts too.
    ++saves;
    return object_->SaveChanges(flags);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override { return object_->GetPropList(flags, tags); }
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* result) override {
    return object_->OpenProperty(tag, iid, options, flags, result);
  }
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    return object_->SetProps(count, values, problems);
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    return object_->DeleteProps(tags, problems);
  }
  HRESULT CopyTo(ULONG a, LPCIID b, LPSPropTagArray c, ULONG_PTR d, LPMAPIPROGRESS e, LPCIID f, LPVOID g, ULONG h,
                 LPSPropProblemArray* i) override {
    return object_->CopyTo(a, b, c, d, e, f, g, h, i);
  }
  HRESULT CopyProps(LPSPropTagArray a, ULONG_PTR b, LPMAPIPROGRESS c, LPCIID d, LPVOID e, ULONG f,
                    LPSPropProblemArray* g) override {
    return object_->CopyProps(a, b, c, d, e, f, g);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray* a, LPGUID b, ULONG c, ULONG* d, LPMAPINAMEID** e) override {
    return object_->GetNamesFromIDs(a, b, c, d, e);
  }
  HRESULT GetIDsFromNames(ULONG a, LPMAPINAMEID* b, ULONG c, LPSPropTagArray* d) override {
    return object_->GetIDsFromNames(a, b, c, d);
  }
  HRESULT GetAttachmentTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetRecipientTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ModifyRecipients(ULONG, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetReadFlag(ULONG) override { return MAPI_E_NO_SUPPORT; }

  // The private message methods: the copy never calls them.
  HRESULT RefreshFromServerItem(ULONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetEntryIdHex(BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT DisplaySummary(ULONG) override { return E_NOTIMPL; }
  HRESULT GetOutlookItem(IDispatch**) override { return E_NOTIMPL; }
  HRESULT RegisterOpen(ULONG) override { return E_NOTIMPL; }
  HRESULT UnregisterOpen() override { return E_NOTIMPL; }
  HRESULT SetLock(LONG) override { return E_NOTIMPL; }
  HRESULT RunItemCommand() override { return E_NOTIMPL; }

  // VNMapiMessageRow's accessors: nothing the copy reads.
  ULONG GetObjectNumber() override { return object_->ObjectNumber(); }
  LONG GetCacheSlot() override { return -1; }
  void SetCacheSlot(LONG) override {}
  const WCHAR* GetMessageClassText() override { return nullptr; }
  const WCHAR* GetSubjectText() override { return nullptr; }
  const WCHAR* GetOwnParentName() override { return nullptr; }
  const WCHAR* GetParentFolderName() override { return nullptr; }
  FILETIME GetDeliveryTime() override { return FILETIME{}; }
  LONG GetMessageSize() override { return -1; }
  const SPropValue* FindExtraProp(ULONG) override { return nullptr; }
  HRESULT SetExtraProp(const SPropValue&) override { return E_FAIL; }
  const WCHAR* GetNormalizedSubject() override { return nullptr; }
  HRESULT GetDefaultedProp(ULONG) override { return 1; }
  HRESULT GetPostedDate(ULONG) override { return 1; }
  HRESULT GetSenderName(ULONG) override { return 1; }
  HRESULT GetDisplayTo(ULONG) override { return 1; }
  HRESULT GetReceivedDate(ULONG) override { return 1; }
  HRESULT GetHasAttach(ULONG) override { return 1; }
  HRESULT GetCalendarProp(ULONG) override { return 1; }

  // VNMAPICommon.
  void GetInstanceKey(SBinary* key) override { *key = SBinary{}; }
  HRESULT SetInstanceKey(const BYTE*, ULONG) override { return S_OK; }
  int CompareTo(VNMAPICommon* other) override { return other == this ? 0 : 1; }
  int ComparePathWithEntryId(const BYTE*, ULONG) override { return 1; }
  MAPICacheCopyTarget* GetCacheCopyTarget() override { return this; }

  // MAPICacheCopyTarget.
  HRESULT OpenCacheObjectForWriting(MAPIObject** object) override {
    // The caller receives a reference of its own and has to release it.
    object_->AddRef();
    *object = object_;
    return S_OK;
  }
  MAPIPropProcessor* GetPropProcessor() override { return nullptr; }
  HRESULT SaveOrLoadIdentity(MAPIObject* object, ULONG flags) override {
    // The flags are noted before the scripted failure, so a failed attempt appears in the list as
    // well. The test of the copy cut short relies on this to see both attempts.
    identityFlags.push_back(flags);
    // Each failure uses up one of the planned ones. With identityFailures at 1 the first call
    // fails and the second does its work.
    if (identityFailures > 0) {
      --identityFailures;
      return E_FAIL;
    }
    // The own identifier is written only when the write bit is set. kIdentityWriteAndLoad includes
    // that bit, as the whole-copy test shows by finding the own id after a call with it.
    if (!(flags & kIdentityWrite)) return S_OK;
    SPropValue id = Binary(kEntryId, ownId_);
    return object->WriteProp(id);
  }
  void MarkPropsWritten(const SPropTagArray* before, const SPropTagArray* after) override {
    // A null array is noted as -1 and an empty one as 0. The starting value of -2 is neither, so
    // it tells a test that this method was not called at all.
    markedBefore = before ? static_cast<int>(before->cValues) : -1;
    markedAfter = after ? static_cast<int>(after->cValues) : -1;
  }

  // The PR_STORE_ENTRYID the object answers instead of its store's own 152 bytes.
  std::vector<BYTE> storeIdAnswer;
  std::vector<ULONG> identityFlags;
  // The next identity writes that fail (a full disk, a storage held elsewhere).
  int identityFailures = 0;
  int markedBefore = -2;
  int markedAfter = -2;
  int saves = 0;

 private:
  // The private destructor keeps these objects off the stack: they are made with new and end
  // through Release.
  ~TestProviderObject() { object_->Release(); }

  ULONG refs_ = 1;
  ProviderObjectInterface providerObject_{*this, *static_cast<VNMapiMessageRow*>(this)};
  MAPIObject* object_;
  // Borrowed, without a reference. The store must outlive this object, which holds here because
  // the stores are members of the fixture.
  TestCacheStore* store_;
  Kind kind_;
  std::string ownId_;
};

// A destination that refuses what the test scripts, as another provider's object might.
class ScriptedDestination final : public IMAPIProp {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp)) return E_NOINTERFACE;
    *out = static_cast<IMAPIProp*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(ULONG) override {
    // The save is counted even when saveResult makes it fail, so saves says how often the copy
    // tried and not how often it succeeded.
    ++saves;
    return saveResult;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    if (!tags || tags->cValues != 1) return MAPI_E_NO_SUPPORT;
    MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(values));
    *count = 1;
    // The lookup uses the full tag with its type, so the Unicode and the 8-bit form of the subject
    // are two separate entries.
    const auto found = held.find(tags->aulPropTag[0]);
    if (found == held.end()) {
      (*values)->ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_ERROR);
      (*values)->Value.err = MAPI_E_NOT_FOUND;
      return MAPI_W_ERRORS_RETURNED;
    }
    (*values)->ulPropTag = tags->aulPropTag[0];
    (*values)->Value.l = 0;
    // The value is a dummy. This answer tells a caller that the property is present, which is
    // enough for MAPI_NOREPLACE, but the content must not be relied on.
    return S_OK;
  }
  HRESULT GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* result) override {
    // The stream is given out for exactly these two flags together; an open for reading, or with
    // one of them alone, is refused.
    if (!IsEqualIID(*iid, IID_IStream) || flags != (MAPI_CREATE | MAPI_MODIFY)) return MAPI_E_NO_SUPPORT;
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    // The map takes over the reference from the creation, and the AddRef below makes the second
    // one for the caller. The test can then read the bytes after the copy has released its stream.
    streams[tag].Reset();
    *streams[tag].AsUnknownOut() = stream;
    stream->AddRef();
    *result = stream;
    return S_OK;
  }
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    // Each call gets an entry at once, before any refusal, so calls that are turned down count as
    // well. The test for the first call below depends on this.
    setCalls.emplace_back();
    // One Unicode string turns down the whole call before any value is stored, so a caller has to
    // send all the values again in the other width.
    if (refuseUnicode) {
      for (ULONG i = 0; i < count; ++i)
        if (PROP_TYPE(values[i].ulPropTag) == PT_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    }
    if (setResult != S_OK) return setResult;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
      const ULONG tag = values[i].ulPropTag;
      setCalls.back().push_back(tag);
      const auto scripted = problemFor.find(tag);
      // The scripted problem applies to the first call alone. A caller that sends the property
      // again, perhaps in another form, gets it accepted, which is how the repairs are tested.
      if (scripted != problemFor.end() && setCalls.size() == 1) {
        found.push_back({i, tag, scripted->second});
        continue;
      }
      held[tag] = RecordOf(values[i]);
    }
    // Without a problem array the call answers S_OK although some values were not stored, in the
    // manner of MAPI, where single refusals are reported through the array.
    if (found.empty() || !problems) return S_OK;
    MAPIAllocateBuffer(CbNewSPropProblemArray(found.size()), reinterpret_cast<void**>(problems));
    (*problems)->cProblem = static_cast<ULONG>(found.size());
    // Each problem carries the index of its value in this call, so the caller must match it
    // against the array it passed and not against an earlier one.
    for (size_t i = 0; i < found.size(); ++i) (*problems)->aProblem[i] = found[i];
    return S_OK;
  }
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

  std::map<ULONG, SCODE> problemFor;   // answered on the first SetProps only
  std::map<ULONG, std::string> held;   // records of the values set, by tag
  std::map<ULONG, Ptr<IStream>> streams;
  // One list per SetProps call with the tags that were looked at. A call refused as a whole leaves
  // an empty list.
  std::vector<std::vector<ULONG>> setCalls;
  HRESULT setResult = S_OK;
  HRESULT saveResult = S_OK;
  bool refuseUnicode = false;
  int saves = 0;

 private:
  ULONG refs_ = 1;
};

// A box responder that also notes whether the store's lock was held while the box was up.
class LockCheckingResponder : public vnp::testing::ScriptedUiResponder {
 public:
  explicit LockCheckingResponder(TestCacheStore* store) : store_(store) {}
  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override {
    // The depth is read while the box is up and before the scripted answer is given. 0 means that
    // the copy had let go of the lock by then.
    depths.push_back(store_->lockDepth());
    return ScriptedUiResponder::AnswerMessageBox(request);
  }
  std::vector<ULONG> depths;

 private:
  TestCacheStore* store_;
};

// Two stores, each with a memory root; objects of either store made on demand.
class CachedCopyTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    previousModule_ = VnsupGetResourceModule();
    // The client's texts are looked up in this module, so it is set to the test's own executable.
    // The former module is kept and put back in TearDown, since the setting is shared by the whole
    // process.
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    for (TestCacheStore* store : {&storeA_, &storeB_}) {
      IStorage* root = vntest::MemoryStorage();
      store->SetRoot(root);
      // The reference from the creation is dropped here, so the store's hold on the root is what
      // keeps it alive for Make.
      root->Release();
    }
  }
  void TearDown() override {
    // The fixture's references are dropped while both stores still exist. What SetUp changed is
    // put back afterwards, and the base class, which was set up first, is torn down last.
    for (MAPIObject* object : objects_) object->Release();
    vnp::testing::InstallUiResponder(previousResponder_);
    VnsupSetResourceModule(previousModule_);
    SupportMachineTest::TearDown();
  }

  // A cached object of the store over a new sub-storage of its root; the fixture holds it.
  MAPIObject* Make(TestCacheStore& store, const char* name) {
    IStorage* root = nullptr;
    EXPECT_EQ(store.GetRootStorage(&root), S_OK);
    IStorage* storage = nullptr;
    // The name is widened byte by byte, which is right for the plain ASCII names of these tests
    // and for nothing beyond them.
    std::u16string wide(name, name + std::strlen(name));
    // STGM_CREATE replaces an element of the same name, so two objects of one store need different
    // names; otherwise the second would take the storage from under the first.
    EXPECT_EQ(root->CreateStorage(wide.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0,
                                  &storage),
              S_OK);
    auto* object = new MAPIObject(name, storage, root, &store, 0);
    storage->Release();
    root->Release();
    store.Register(object);
    // The fixture takes over the reference from new. Tests use the returned pointer without
    // releasing it, and it stays good until TearDown.
    objects_.push_back(object);
    return object;
  }
  void SetAlertFlags(DWORD flags) {
    // The copy reads this value from the user's settings, so it lasts from one round of a loop to
    // the next and has to be set again for each case.
    vntest::SetDwordValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\VNCMS\\Settings", kCopyAlertValue, flags);
  }
  // Gives the object two named properties of the custom set, "Alpha" and "Beta"; their ids.
  std::vector<ULONG> NameProps(MAPIObject* object, std::vector<const char16_t*> names) {
    // The vector has its full size from the start. The pointers gathered below refer to its
    // elements and would dangle if it grew in between.
    std::vector<MAPINAMEID> entries(names.size());
    std::vector<MAPINAMEID*> pointers;
    for (size_t i = 0; i < names.size(); ++i) {
      entries[i].lpguid = const_cast<GUID*>(&kCustomSet);
      entries[i].ulKind = MNID_STRING;
      entries[i].Kind.lpwstrName = const_cast<char16_t*>(names[i]);
      pointers.push_back(&entries[i]);
    }
    MapiBuffer<SPropTagArray> ids;
    // MAPI_CREATE gives each unknown name a new id. The ids come back in the order of the names,
    // so result[0] belongs to names[0].
    EXPECT_EQ(object->GetIDsFromNames(static_cast<ULONG>(names.size()), pointers.data(), MAPI_CREATE, ids.out()),
              S_OK);
    std::vector<ULONG> result;
    for (ULONG i = 0; ids.p && i < ids.p->cValues; ++i) result.push_back(PROP_ID(ids.p->aulPropTag[i]));
    return result;
  }
  ULONG IdOfName(IMAPIProp* object, const char16_t* name) {
    MAPINAMEID entry{};
    entry.lpguid = const_cast<GUID*>(&kCustomSet);
    entry.ulKind = MNID_STRING;
    entry.Kind.lpwstrName = const_cast<char16_t*>(name);
    MAPINAMEID* pointer = &entry;
    MapiBuffer<SPropTagArray> ids;
    // No MAPI_CREATE here, unlike in NameProps: the lookup must not make the name that the test
    // wants to find. That is what lets a nonzero answer prove that the copy itself created it.
    if (FAILED(object->GetIDsFromNames(1, &pointer, 0, ids.out())) || !ids.p) return 0;
    // A name without an id comes back as a tag of type PT_ERROR and is answered as 0, which the
    // tests treat as no id.
    return PROP_TYPE(ids.p->aulPropTag[0]) == PT_ERROR ? 0 : PROP_ID(ids.p->aulPropTag[0]);
  }
  HRESULT Copy(MAPIObject* source, IUnknown* destination, ULONG flags = 0, const IID& iid = IID_IMessage,
               SPropTagArray* excluded = nullptr, LPSPropProblemArray* problems = nullptr) {
    // The interface defaults to IID_IMessage. Tests with a ScriptedDestination pass IID_IMAPIProp,
    // because that object answers no other property interface.
    return source->CopyTo(0, nullptr, excluded, 0, nullptr, &iid, destination, flags, problems);
  }

  TestCacheStore storeA_{5, u"{c5}"};
  TestCacheStore storeB_{6, u"{c6}"};
  std::vector<MAPIObject*> objects_;
  std::shared_ptr<LockCheckingResponder> responder_ = std::make_shared<LockCheckingResponder>(&storeA_);
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
  HINSTANCE previousModule_ = nullptr;
};

TEST_F(CachedCopyTest, OnlyPropertyInterfacesAreAcceptedAsDestinations) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  MAPIObject* target = Make(storeB_, "20-.msg");
  // Neither interface is a property interface, so both copy calls refuse on the identifier alone,
  // although the destination object itself would be able to take properties.
  for (const IID* iid : {&IID_IMAPIContainer, &IID_IMAPITable}) {
    EXPECT_EQ(Copy(source, target, 0, *iid), E_NOINTERFACE);
    SizedSPropTagArray(1, one) = {1, {kSubjectW}};
    EXPECT_EQ(source->CopyProps(reinterpret_cast<SPropTagArray*>(&one), 0, nullptr, iid, target, 0, nullptr),
              E_NOINTERFACE);
  }
  IStream* notProp = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &notProp), S_OK);
  // Here the identifier is fine, as Copy passes IID_IMessage, but the object is a stream and does
  // not answer it. The refusal is the same.
  EXPECT_EQ(Copy(source, notProp), E_NOINTERFACE);
  notProp->Release();
}

TEST_F(CachedCopyTest, AWholeCopyInsideOneStoreCopiesTheStorageAndTakesTheDestinationsIdentity) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"Plan"), Wide(kServerHandle, u"Document-7"), Long(kDepth, 2),
                           Binary(kEntryId, "source id")}),
            S_OK);
  MAPIObject* cached = Make(storeA_, "20-.msg");
  // The destination starts with two properties: an 8-bit subject, which the copied Unicode one has
  // to displace, and an importance that the source does not have.
  ASSERT_EQ(SetOn(cached, {Narrow(kSubjectA, "stale"), Long(kImportance, 2)}), S_OK);
  auto* destination = new TestProviderObject(cached, &storeA_, TestProviderObject::Kind::kMessage, "own id");

  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(destination)), S_OK);
  EXPECT_EQ(Prop(cached, kServerHandle), Prop(source, kServerHandle));  // the never-copied list too
  EXPECT_EQ(Prop(cached, kDepth), Prop(source, kDepth));
  EXPECT_EQ(Prop(cached, kEntryId), RecordOf(Binary(kEntryId, "own id")));
  EXPECT_EQ(Prop(cached, kSubjectA), RecordOf(Narrow(kSubjectA, "Plan")));  // no stale width answers
  EXPECT_EQ(Prop(cached, kImportance), RecordOf(Long(kImportance, 2)));  // kept: the copy merges
  EXPECT_EQ(destination->identityFlags, std::vector<ULONG>{kIdentityWriteAndLoad});
  // The count before the copy is 2, the subject and the importance. Afterwards there are at least
  // five: subject, server handle, depth, entry identifier and the importance that was kept.
  EXPECT_EQ(destination->markedBefore, 2);
  EXPECT_GE(destination->markedAfter, 5);
  destination->Release();
}

// A copy cut short after the storage copy wrote the source's identity leaves the destination
// with its own again, so that its entry does not open as another object (or not at all).
TEST_F(CachedCopyTest, ACopyCutShortLeavesTheDestinationItsOwnIdentity) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"Plan"), Binary(kEntryId, "source id")}), S_OK);
  MAPIObject* cached = Make(storeA_, "20-.msg");
  ASSERT_EQ(SetOn(cached, {Binary(kEntryId, "own id")}), S_OK);
  auto* destination = new TestProviderObject(cached, &storeA_, TestProviderObject::Kind::kMessage, "own id");
  // The first identity write fails once, at a point where the source's identifier already stands
  // in the destination's storage.
  destination->identityFailures = 1;

  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(destination)), E_FAIL);
  EXPECT_EQ(Prop(cached, kEntryId), RecordOf(Binary(kEntryId, "own id")));
  // The first attempt writes and loads, and fails. The second only writes and puts "own id" back.
  // The copy still reports the E_FAIL of the first, so the repair does not hide the failure.
  EXPECT_EQ(destination->identityFlags, (std::vector<ULONG>{kIdentityWriteAndLoad, kIdentityWrite}));
  destination->Release();
}

// The same-store test reads the destination's PR_STORE_ENTRYID in every form a caller meets:
// the store's own identifier, its short form, and the identifier MAPI wrapped with the
// provider library's name (the form objects opened through the runtime answer).
TEST_F(CachedCopyTest, TheStoreIsKnownInEveryFormOfItsIdentifierAndNoOtherStoreIs) {
  const BYTE* own = storeA_.EntryId();
  const BYTE* other = storeB_.EntryId();
  // The runtime's wrapper: flags and the wrapper UID (20 bytes), version, flag, the library's
  // 8-bit name with its terminator padded to 4 bytes, then the provider's identifier.
  const auto wrapped = [](const BYTE* id) {
    // The name takes 12 bytes with its terminator and starts at 22, so it ends at 34. Rounded up
    // to a multiple of four that is (22 + 12 + 3) / 4 * 4 = 36, where the identifier begins; the
    // whole wrapper has 36 + 152 = 188 bytes.
    constexpr char kName[] = "VNCMS32.DLL";
    constexpr size_t kNameOffset = 22;
    constexpr size_t kIdOffset = (kNameOffset + sizeof kName + 3) / 4 * 4;
    std::vector<BYTE> bytes(kIdOffset + 152, 0);
    std::memcpy(bytes.data() + kNameOffset, kName, sizeof kName);
    std::memcpy(bytes.data() + kIdOffset, id, 152);
    return bytes;
  };
  // A copy of the own identifier that differs from it in a single byte, so the refusal must come
  // from that byte and not from the length.
  std::vector<BYTE> wrongKind(own, own + 152);
  wrongKind[20] = 2;
  struct Case {
    const char* form;
    std::vector<BYTE> storeId;
    bool sameStore;
  };
  const std::vector<Case> cases = {
      {"own identifier", std::vector<BYTE>(own, own + 152), true},
      {"short form", std::vector<BYTE>(own, own + 64), true},
      {"wrapped by MAPI", wrapped(own), true},
      {"another store", std::vector<BYTE>(other, other + 152), false},
      {"another store wrapped", wrapped(other), false},
      {"not a store identifier", wrongKind, false},
      {"wrapped, not a store identifier", wrapped(wrongKind.data()), false},
      {"cut short", std::vector<BYTE>(own, own + 100), false},
      {"one byte", std::vector<BYTE>(1, 0), false},
  };
  // Each case takes two numbers, 50 and 51 for the first, so that no two objects share a storage
  // name.
  int number = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    MAPIObject* source = Make(storeA_, (std::to_string(number++) + "-.msg").c_str());
    ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"Plan"), Long(kDepth, 2)}), S_OK);
    MAPIObject* cached = Make(storeA_, (std::to_string(number++) + "-.msg").c_str());
    // Source and destination both live in the first store in every case. The answered identifier
    // alone differs, so it alone decides which path the copy takes.
    auto* destination = new TestProviderObject(cached, &storeA_, TestProviderObject::Kind::kMessage, "own id");
    destination->storeIdAnswer = c.storeId;
    // The copy succeeds either way. An identifier that is not recognised leads to the slower
    // property path and is not an error.
    EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(destination)), S_OK);
    EXPECT_EQ(Prop(cached, kSubjectW), Prop(source, kSubjectW));
    // Only the storage copy carries what the property path never copies, and takes the
    // destination's identity through its descriptor.
    EXPECT_EQ(Prop(cached, kDepth) == Prop(source, kDepth), c.sameStore);
    // An empty list means that the descriptor was not asked to write an identity, which is the
    // mark of the property path.
    EXPECT_EQ(destination->identityFlags.empty(), !c.sameStore);
    destination->Release();
  }
}

TEST_F(CachedCopyTest, AttachmentsAndRecipientsOfOneStoreTakeTheStorageCopyToo) {
  // The data property is the telling one. On the property path an attachment destination does not
  // receive it, as the test between stores shows, so finding it here proves the storage copy.
  for (auto kind : {TestProviderObject::Kind::kAttachment, TestProviderObject::Kind::kRecipient}) {
    MAPIObject* source = Make(storeA_, kind == TestProviderObject::Kind::kAttachment ? "30-.msg" : "31-.msg");
    ASSERT_EQ(SetOn(source, {Wide(kAttachFilenameW, u"a.txt"), Binary(kAttachDataBin, "data")}), S_OK);
    MAPIObject* cached = Make(storeA_, kind == TestProviderObject::Kind::kAttachment ? "40-.msg" : "41-.msg");
    auto* destination = new TestProviderObject(cached, &storeA_, kind, "own");
    EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(destination), 0, IID_IAttachment), S_OK);
    EXPECT_EQ(Prop(cached, kAttachDataBin), Prop(source, kAttachDataBin));  // the storage copy carries it
    EXPECT_EQ(destination->identityFlags, std::vector<ULONG>{kIdentityWriteAndLoad});
    EXPECT_EQ(destination->markedBefore, -2);  // messages only
    destination->Release();
  }
}

TEST_F(CachedCopyTest, ExclusionsNoReplaceAndMoveAreHonouredInsideOneStore) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"Plan"), Wide(kBodyW, u"Body"), Long(kImportance, 2),
                           Wide(kServerHandle, u"Document-7")}),
            S_OK);

  // Exclusions: the property path, which leaves out the excluded and the never-copied tags.
  MAPIObject* excludedCopy = Make(storeA_, "20-.msg");
  auto* first = new TestProviderObject(excludedCopy, &storeA_, TestProviderObject::Kind::kMessage, "20");
  // A single excluded tag is enough to rule out the storage copy, which would carry the body
  // along. This shows in the missing server handle and in the unused identity call, though both
  // objects share a store.
  SizedSPropTagArray(1, excluded) = {1, {kBodyW}};
  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(first), 0, IID_IMessage,
                 reinterpret_cast<SPropTagArray*>(&excluded)),
            S_OK);
  EXPECT_EQ(Prop(excludedCopy, kBodyW), "<missing>");
  EXPECT_EQ(Prop(excludedCopy, kServerHandle), "<missing>");
  EXPECT_EQ(Prop(excludedCopy, kSubjectW), Prop(source, kSubjectW));
  EXPECT_TRUE(first->identityFlags.empty());
  // The property path ends with one save of the destination.
  EXPECT_EQ(first->saves, 1);
  first->Release();

  // MAPI_NOREPLACE: what the destination has stays.
  MAPIObject* kept = Make(storeA_, "21-.msg");
  ASSERT_EQ(SetOn(kept, {Wide(kSubjectW, u"Mine")}), S_OK);
  auto* second = new TestProviderObject(kept, &storeA_, TestProviderObject::Kind::kMessage, "21");
  LPSPropProblemArray problems = nullptr;
  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(second), MAPI_NOREPLACE, IID_IMessage, nullptr, &problems),
            S_OK);
  EXPECT_EQ(vntest::Text(kept, kSubjectW), u"Mine");
  EXPECT_EQ(vntest::Text(kept, kBodyW), u"Body");
  // The copy answers S_OK although it left a property out, so the problem array is how a caller
  // learns of it. The kept subject is reported with MAPI_E_COMPUTED.
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->aProblem[0].ulPropTag, kSubjectW);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_COMPUTED);
  MAPIFreeBuffer(problems);
  second->Release();

  // MAPI_MOVE after the storage copy: the copied properties leave the source.
  MAPIObject* moved = Make(storeA_, "22-.msg");
  auto* third = new TestProviderObject(moved, &storeA_, TestProviderObject::Kind::kMessage, "22");
  // The move has to be the last of the three copies, because it takes from the source the
  // properties that the first two read.
  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(third), MAPI_MOVE), S_OK);
  EXPECT_EQ(vntest::Text(moved, kSubjectW), u"Plan");
  EXPECT_EQ(Prop(source, kSubjectW), "<missing>");
  EXPECT_EQ(Prop(source, kImportance), "<missing>");
  EXPECT_NE(Prop(source, kServerHandle), "<missing>");  // never copied, never moved
  third->Release();
}

TEST_F(CachedCopyTest, BetweenStoresThePropertyPathLeavesOutWhatIsNeverCopiedAndKeepsUnicode) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  // The source names code page 932, to which Japanese text could be narrowed. The destination must
  // keep the Unicode string all the same.
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"日本語の件名"), Long(kInternetCpid, 932), Wide(kServerHandle, u"D-7"),
                           Long(kDepth, 1), Binary(kAttachDataBin, "bytes"), Long(kMessageFlags, 1)}),
            S_OK);
  MAPIObject* cached = Make(storeB_, "20-.msg");
  auto* destination = new TestProviderObject(cached, &storeB_, TestProviderObject::Kind::kMessage, "20");

  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(destination)), S_OK);
  EXPECT_EQ(Prop(cached, kSubjectW), Prop(source, kSubjectW));
  MapiBuffer<SPropTagArray> stored;
  // ListPropTags gives the tags as they are stored. GetProps would not do for this check, as it
  // can answer a narrowed string in the requested width and so hide the loss.
  ASSERT_EQ(cached->ListPropTags(stored.out()), S_OK);
  EXPECT_GE(FindTagInArray(kSubjectW, stored.p), 0);  // stored as Unicode, not narrowed to 932
  EXPECT_EQ(Prop(cached, kServerHandle), "<missing>");
  EXPECT_EQ(Prop(cached, kDepth), "<missing>");
  EXPECT_EQ(Prop(cached, kMessageFlags), Prop(source, kMessageFlags));  // always asked for a message
  EXPECT_EQ(Prop(cached, kAttachDataBin), Prop(source, kAttachDataBin));
  EXPECT_TRUE(destination->identityFlags.empty());
  EXPECT_EQ(destination->saves, 1);

  // An attachment destination never takes the attachment data this way.
  MAPIObject* attachment = Make(storeB_, "21-.msg");
  auto* second = new TestProviderObject(attachment, &storeB_, TestProviderObject::Kind::kAttachment, "21");
  // The same source and the same pair of stores as above; just the kind of destination and the
  // interface change. The data bytes that a message took are now left out, while the subject still
  // goes across.
  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(second), 0, IID_IAttachment), S_OK);
  EXPECT_EQ(Prop(attachment, kAttachDataBin), "<missing>");
  EXPECT_EQ(Prop(attachment, kSubjectW), Prop(source, kSubjectW));
  second->Release();
  destination->Release();
}

TEST_F(CachedCopyTest, NamedPropertiesTakeTheOtherStoresIdsForTheirNames) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  const std::vector<ULONG> ids = NameProps(source, {u"Alpha", u"Beta"});
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(SetOn(source, {Wide(PROP_TAG(PT_UNICODE, ids[0]), u"alpha value"), Long(PROP_TAG(PT_LONG, ids[1]), 42),
                           Wide(kSubjectW, u"s")}),
            S_OK);
  MAPIObject* cached = Make(storeB_, "20-.msg");
  // Beta is the second name made in the source and the third made here, and Alpha is not made here
  // at all. An id carried over unchanged would therefore land under a wrong name, and the copy has
  // to create Alpha itself.
  NameProps(cached, {u"Other", u"Another", u"Beta"});  // the other store numbers its names its own way
  auto* destination = new TestProviderObject(cached, &storeB_, TestProviderObject::Kind::kMessage, "20");

  EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(destination)), S_OK);
  const ULONG alpha = IdOfName(cached, u"Alpha");
  const ULONG beta = IdOfName(cached, u"Beta");
  ASSERT_NE(alpha, 0u);
  ASSERT_NE(beta, 0u);
  EXPECT_NE(alpha, ids[0]);
  EXPECT_NE(beta, ids[1]);
  EXPECT_EQ(vntest::Text(cached, PROP_TAG(PT_UNICODE, alpha)), u"alpha value");
  EXPECT_EQ(vntest::LongOf(cached, PROP_TAG(PT_LONG, beta)), 42);
  // Nothing may be left under the source's id, which in this store can belong to another name.
  EXPECT_EQ(Prop(cached, PROP_TAG(PT_UNICODE, ids[0])), "<missing>");
  EXPECT_TRUE(responder_->Boxes().empty());
  destination->Release();
}

TEST_F(CachedCopyTest, NamedPropertiesWithoutNamesFollowTheAlertFlagsOrTheUsersAnswer) {
  struct Case {
    const char* what;
    DWORD alertFlags;
    // With 0 no answer is scripted and no box may appear, which the number of boxes below
    // confirms.
    int answer;  // 0: no box expected
    HRESULT expected;
  };
  const Case cases[] = {
      {"fail", kCopyAlertFail, 0, E_UNEXPECTED},
      {"fail wins over go on", kCopyAlertFail | kCopyAlertContinue, 0, E_UNEXPECTED},
      {"go on silently", kCopyAlertContinue, 0, S_OK},
      {"the user goes on", 0, IDYES, S_OK},
      {"the user stops", 0, IDNO, E_UNEXPECTED},
  };
  int number = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set in each round, because the value of the round before would still be in force. With 0
    // neither flag is set and the user is asked.
    SetAlertFlags(c.alertFlags);
    const std::string sourceName = std::to_string(number++) + "-.msg";
    const std::string targetName = std::to_string(number++) + "-.msg";
    MAPIObject* source = Make(storeA_, sourceName.c_str());
    // An id in the named range that the source's name map does not know.
    ASSERT_EQ(SetOn(source, {Long(PROP_TAG(PT_LONG, 0xB900), 7), Wide(kSubjectW, u"kept")}), S_OK);
    MAPIObject* cached = Make(storeB_, targetName.c_str());
    auto* destination = new TestProviderObject(cached, &storeB_, TestProviderObject::Kind::kMessage, "x");
    // The answer has to be queued before the copy starts, as the box is raised and answered inside
    // the call.
    if (c.answer) responder_->AnswerNextBox(c.answer);
    // The responder gathers the boxes of all rounds, so each round counts from where the last one
    // ended.
    const size_t boxesBefore = responder_->Boxes().size();

    storeA_.EnterLock();  // the owner calls under the store's lock
    EXPECT_EQ(Copy(source, static_cast<VNMapiMessageRow*>(destination)), c.expected);
    EXPECT_EQ(storeA_.lockDepth(), 1u);  // taken back after the question
    storeA_.LeaveLock();

    const auto boxes = responder_->Boxes();
    ASSERT_EQ(boxes.size() - boxesBefore, c.answer ? 1u : 0u);
    if (c.answer) {
      const auto& box = boxes.back();
      EXPECT_EQ(box.owner, nullptr);
      // MB_DEFBUTTON2 makes No the preset button, so pressing Enter without reading stops the copy
      // and loses no data.
      EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2 | MB_TOPMOST));
      EXPECT_EQ(box.caption, u"Vantorial Client");
      EXPECT_NE(box.text.find(u"Mapping data for Outlook custom properties"), std::u16string::npos);
      EXPECT_NE(box.text.find(u"\n\nDo you want to ignore the error"), std::u16string::npos);
      EXPECT_EQ(responder_->depths.back(), 0u);  // asked with the store's lock released
    }
    if (c.expected == S_OK) {
      // Going on drops just the property that has no name. The ordinary subject beside it is still
      // copied.
      EXPECT_EQ(vntest::Text(cached, kSubjectW), u"kept");
      EXPECT_EQ(Prop(cached, PROP_TAG(PT_LONG, 0xB900)), "<missing>");
    } else {
      // After a stop not even the ordinary subject is in the destination, and no save was tried:
      // the question is settled before the first property is written.
      EXPECT_EQ(Prop(cached, kSubjectW), "<missing>");
      EXPECT_EQ(destination->saves, 0);
    }
    destination->Release();
  }
}

TEST_F(CachedCopyTest, WhatTheDestinationRefusesIsRepairedOrAccepted) {
  const std::string big(3000, 'b');
  struct Case {
    const char* what;
    ULONG tag;
    SCODE problem;
    HRESULT expected;
    SCODE reported;
  };
  // Each row scripts one refusal for one tag. The fourth column is what the copy as a whole
  // answers, and the last is the code it reports for the tag, which differs from the refusal in
  // one row: an unexpected type is reported as not found.
  const Case cases[] = {
      {"a large binary goes through a stream", kBigBlob, E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY},
      {"a large number cannot", kImportance, E_OUTOFMEMORY, E_FAIL, E_OUTOFMEMORY},
      {"a computed property is accepted", kImportance, MAPI_E_COMPUTED, S_OK, MAPI_E_COMPUTED},
      {"an unexpected type reads as not found", kImportance, MAPI_E_UNEXPECTED_TYPE, S_OK, MAPI_E_NOT_FOUND},
      {"a refused width goes as the other", kSubjectW, MAPI_E_BAD_CHARWIDTH, S_OK, MAPI_E_BAD_CHARWIDTH},
      {"an access refusal of an ordinary property stops", kSubjectW, E_ACCESSDENIED, E_FAIL, E_ACCESSDENIED},
      {"anything else stops", kSubjectW, MAPI_E_INVALID_TYPE, E_FAIL, MAPI_E_INVALID_TYPE},
  };
  MAPIObject* source = Make(storeA_, "12-.msg");
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"Grüße"), Long(kImportance, 2), Binary(kBigBlob, big)}), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new destination, since the scripted problem works on its first SetProps
    // alone and the call count cannot be set back.
    auto* destination = new ScriptedDestination;
    destination->problemFor[c.tag] = c.problem;
    LPSPropProblemArray problems = nullptr;
    EXPECT_EQ(Copy(source, destination, 0, IID_IMAPIProp, nullptr, &problems), c.expected);
    // A refusal that stops the copy also keeps it from saving, so the destination is not left with
    // half a message stored.
    EXPECT_EQ(destination->saves, c.expected == S_OK ? 1 : 0);
    // The problem is reported in every case, also when a repair succeeded, so a problem array does
    // not by itself mean that a value was lost.
    ASSERT_NE(problems, nullptr);
    ASSERT_EQ(problems->cProblem, 1u);
    EXPECT_EQ(problems->aProblem[0].ulPropTag, c.tag);
    EXPECT_EQ(problems->aProblem[0].scode, c.reported);
    MAPIFreeBuffer(problems);
    if (c.problem == E_OUTOFMEMORY && c.expected == S_OK) {
      // All 3000 bytes must have gone through the stream that the destination opened for this tag,
      // since its SetProps refused them.
      EXPECT_EQ(vntest::StreamBytes(destination->streams[c.tag].get()), big);
    }
    if (c.problem == MAPI_E_BAD_CHARWIDTH) {
      // The literal is split after \xDF because a hex escape takes in every hex digit that
      // follows, and the letter e is one. The bytes FC and DF are the two non-ASCII letters in the
      // Western code page.
      EXPECT_EQ(destination->held[kSubjectA], RecordOf(Narrow(kSubjectA, "Gr\xFC\xDF""e")));
    }
    destination->Release();
  }

  // A failure without problems ends the copy with it, unsaved.
  auto* failing = new ScriptedDestination;
  // The whole call fails here and names no single property, so there is nothing to repair and the
  // code goes back to the caller as it is.
  failing->setResult = MAPI_E_NO_ACCESS;
  EXPECT_EQ(Copy(source, failing, 0, IID_IMAPIProp), MAPI_E_NO_ACCESS);
  EXPECT_EQ(failing->saves, 0);
  failing->Release();

  // A destination that takes no Unicode at all gets the strings narrowed.
  auto* narrow = new ScriptedDestination;
  // Unlike the row with MAPI_E_BAD_CHARWIDTH, where one tag is refused, this makes every call that
  // holds a Unicode string fail as a whole. The copy then has to send the strings again in 8-bit
  // form.
  narrow->refuseUnicode = true;
  EXPECT_EQ(Copy(source, narrow, 0, IID_IMAPIProp), S_OK);
  EXPECT_EQ(narrow->held[kSubjectA], RecordOf(Narrow(kSubjectA, "Gr\xFC\xDF""e")));
  narrow->Release();
}

TEST_F(CachedCopyTest, AMoveTakesThePropertiesOnlyAfterTheDestinationWasSaved) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"s"), Long(kImportance, 1), Wide(kServerHandle, u"D-1")}), S_OK);
  auto* unsaved = new ScriptedDestination;
  // The properties arrive and just the save fails. As they are not stored for good at the
  // destination, taking them from the source would lose them.
  unsaved->saveResult = MAPI_E_NO_ACCESS;
  EXPECT_EQ(Copy(source, unsaved, MAPI_MOVE, IID_IMAPIProp), MAPI_E_NO_ACCESS);
  EXPECT_NE(Prop(source, kSubjectW), "<missing>");
  unsaved->Release();

  auto* saved = new ScriptedDestination;
  // The same source is used again, which works only because the failed move above left it whole.
  // The server handle stays behind this time, since it was not copied either.
  EXPECT_EQ(Copy(source, saved, MAPI_MOVE, IID_IMAPIProp), S_OK);
  EXPECT_EQ(saved->held[kSubjectW], RecordOf(Wide(kSubjectW, u"s")));
  EXPECT_EQ(Prop(source, kSubjectW), "<missing>");
  EXPECT_EQ(Prop(source, kImportance), "<missing>");
  EXPECT_NE(Prop(source, kServerHandle), "<missing>");
  saved->Release();
}

TEST_F(CachedCopyTest, CopyPropsCopiesTheGivenTagsWithoutSaving) {
  MAPIObject* source = Make(storeA_, "12-.msg");
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"s"), Long(kImportance, 1), Wide(kServerHandle, u"D-1")}), S_OK);
  SizedSPropTagArray(3, tags) = {3, {kSubjectW, kServerHandle, kBodyW}};  // the body is missing
  auto* destination = new ScriptedDestination;
  LPSPropProblemArray problems = nullptr;
  EXPECT_EQ(source->CopyProps(reinterpret_cast<SPropTagArray*>(&tags), 0, nullptr, &IID_IMAPIProp, destination,
                              MAPI_MOVE, &problems),
            S_OK);
  MAPIFreeBuffer(problems);
  EXPECT_EQ(destination->held[kServerHandle], RecordOf(Wide(kServerHandle, u"D-1")));  // asked for: copied
  // A requested tag that the source does not have is skipped and does not fail the copy.
  EXPECT_EQ(destination->held.count(kBodyW), 0u);
  // CopyProps leaves the save to its caller. The move still happens at once, so a caller that then
  // fails to save the destination no longer has the subject in the source.
  EXPECT_EQ(destination->saves, 0);
  EXPECT_EQ(Prop(source, kSubjectW), "<missing>");  // moved
  // The importance was not in the given list, so the move does not touch it.
  EXPECT_NE(Prop(source, kImportance), "<missing>");
  destination->Release();

  // MAPI_NOREPLACE keeps what the destination has.
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"s2"), Long(kImportance, 3)}), S_OK);
  auto* holding = new ScriptedDestination;
  // The text is a plain marker and no real record. An overwrite would replace it with what
  // RecordOf builds, so finding it unchanged shows that the subject was not set again.
  holding->held[kSubjectW] = "mine";
  SizedSPropTagArray(2, two) = {2, {kSubjectW, kImportance}};
  EXPECT_EQ(source->CopyProps(reinterpret_cast<SPropTagArray*>(&two), 0, nullptr, &IID_IMAPIProp, holding,
                              MAPI_NOREPLACE, nullptr),
            S_OK);
  EXPECT_EQ(holding->held[kSubjectW], "mine");
  EXPECT_EQ(holding->held[kImportance], RecordOf(Long(kImportance, 3)));
  holding->Release();
}

// The owner's part of a message copy: attachments (one holding an embedded message) and
// recipients, each a cached object of its own, copied into the destination message.
class MessageCopyHooks : public MAPIPropProcessor {
 public:
  // CopyTo of the message calls this hook for what is not a property of the message. It builds
  // each part from the inside out: content first, then the save of the part. An error ends it at
  // once and leaves the parts already added.
  HRESULT CopySubObjects(ULONG, const IID*, const SPropTagArray*, IUnknown* destination, MAPIObject*) override {
    Ptr<IMessage> message;
    HRESULT hr = destination->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message));
    if (FAILED(hr)) return hr;
    for (MAPIObject* attachment : attachments) {
      ULONG number = 0;
      Ptr<IAttach> copy;
      if (FAILED(hr = message->CreateAttach(nullptr, 0, &number, &copy))) return hr;
      // This copies the ordinary properties of the attachment. Its data is left out for an
      // attachment destination, so the two branches below bring it over in the way the attach
      // method calls for.
      if (FAILED(hr = attachment->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IAttachment, copy.get(), 0, nullptr)))
        return hr;
      if (vntest::LongOf(attachment, kAttachMethod) == ATTACH_EMBEDDED_MSG) {
        Ptr<IMessage> embedded, target;
        if (FAILED(hr = attachment->OpenProperty(kAttachDataObj, &IID_IMessage, 0, 0, embedded.AsUnknownOut())))
          return hr;
        // MAPI_CREATE and MAPI_MODIFY make a new, empty embedded message in the copied attachment.
        // The source's one is opened without flags, for reading.
        if (FAILED(hr = copy->OpenProperty(kAttachDataObj, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                           target.AsUnknownOut())))
          return hr;
        if (FAILED(hr = embedded->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.get(), 0, nullptr)))
          return hr;
        // The inner message is saved before the attachment that contains it, and the attachment
        // before the next one is made. Saved the other way round, the attachment would be stored
        // without the inner changes.
        if (FAILED(hr = target->SaveChanges(KEEP_OPEN_READWRITE))) return hr;
      } else {
        SizedSPropTagArray(1, data) = {1, {kAttachDataBin}};
        // Asked for by name, the data does get copied to an attachment, in contrast to the CopyTo
        // above.
        if (FAILED(hr = attachment->CopyProps(reinterpret_cast<SPropTagArray*>(&data), 0, nullptr, &IID_IAttachment,
                                              copy.get(), 0, nullptr)))
          return hr;
      }
      if (FAILED(hr = copy->SaveChanges(KEEP_OPEN_READWRITE))) return hr;
    }
    for (MAPIObject* recipient : recipients) {
      ULONG count = 0;
      SPropValue* values = nullptr;
      SizedSPropTagArray(3, tags) = {3, {kDisplayNameW, kEmailAddressW, kRecipientType}};
      if (FAILED(hr = recipient->GetProps(reinterpret_cast<SPropTagArray*>(&tags), MAPI_UNICODE, &count, &values)))
        return hr;
      // An ADRLIST declared this way has room for exactly one entry, so the recipients are added
      // one call at a time.
      ADRLIST list{};
      list.cEntries = 1;
      list.aEntries[0].cValues = count;
      list.aEntries[0].rgPropVals = values;
      hr = message->ModifyRecipients(MODRECIP_ADD, &list);
      // The entry only borrows the values, so they are freed after ModifyRecipients has returned,
      // and before its result is checked so that a failure does not leak them.
      MAPIFreeBuffer(values);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Borrowed pointers. The fixture owns the objects and keeps them until TearDown.
  std::vector<MAPIObject*> attachments;
  std::vector<MAPIObject*> recipients;
};

TEST_F(CachedCopyTest, AMessageWithAttachmentsAnEmbeddedMessageAndRecipientsCopiesWhole) {
  MAPIMsgSession* session = storeB_.GetMsgSession();
  ASSERT_NE(session, nullptr);

  // The embedded message, as the cache keeps it: the image of a message on memory.
  Ptr<IMessage> embedded;
  ASSERT_EQ(session->CreateMessageOnMemory(&embedded), S_OK);
  ASSERT_EQ(vntest::Set(embedded.get(), {Wide(kSubjectW, u"Inner"), Wide(kBodyW, u"Inner body")}), S_OK);
  // The message must be saved before its bytes are read, as the image is taken from the memory
  // underneath and would lack the two properties otherwise.
  ASSERT_EQ(embedded->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  Ptr<ILockBytes> lockBytes;
  ASSERT_EQ(embedded->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes)), S_OK);
  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out of the answer, so there is no string to free afterwards.
  ASSERT_EQ(lockBytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(lockBytes.get(), &memory), S_OK);
  // The length comes from Stat, because a global memory block may be larger than the data in it.
  // The bytes are copied into the string before the block is unlocked.
  const std::string image(static_cast<const char*>(GlobalLock(memory)), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);

  MAPIObject* source = Make(storeA_, "12-.msg");
  const std::vector<ULONG> ids = NameProps(source, {u"Alpha"});
  ASSERT_EQ(SetOn(source, {Wide(kSubjectW, u"Outer"), Wide(kBodyW, u"Outer body"), Long(kImportance, 2),
                           Wide(PROP_TAG(PT_UNICODE, ids[0]), u"named")}),
            S_OK);
  MAPIObject* byValue = Make(storeA_, "13-.msg");
  ASSERT_EQ(SetOn(byValue, {Wide(kAttachFilenameW, u"notes.txt"), Long(kAttachMethod, ATTACH_BY_VALUE),
                            Binary(kAttachDataBin, "file bytes")}),
            S_OK);
  MAPIObject* byMessage = Make(storeA_, "14-.msg");
  // The embedded message is kept as the binary data of the attachment. The hook later opens it
  // through the object form of the same property.
  ASSERT_EQ(SetOn(byMessage, {Long(kAttachMethod, ATTACH_EMBEDDED_MSG), Binary(kAttachDataBin, image)}), S_OK);
  MAPIObject* recipient = Make(storeA_, "15-.msg");
  ASSERT_EQ(SetOn(recipient, {Wide(kDisplayNameW, u"Ana"), Wide(kEmailAddressW, u"ana@example.com"),
                              Long(kRecipientType, MAPI_TO)}),
            S_OK);
  MessageCopyHooks hooks;
  hooks.attachments = {byValue, byMessage};
  hooks.recipients = {recipient};
  // The hooks are a local of this test, while the source lives on in the fixture until TearDown.
  // They are therefore unlinked again right after the copy.
  source->SetProcessor(&hooks);

  Ptr<IMessage> copy;
  ASSERT_EQ(session->CreateMessageOnMemory(&copy), S_OK);
  EXPECT_EQ(Copy(source, copy.get()), S_OK);
  source->SetProcessor(nullptr);

  // The message: every property answers the same, the named one under the copy's own id.
  ExpectSameProps(source, copy.get(), {ids[0], kNameMapId});
  const ULONG alpha = IdOfName(copy.get(), u"Alpha");
  ASSERT_NE(alpha, 0u);
  EXPECT_EQ(vntest::Text(copy.get(), PROP_TAG(PT_UNICODE, alpha)), u"named");

  // The attachments, in order.
  Ptr<IAttach> first, second;
  // Attachments are opened by number. As the hook created them in the order of its list, number 0
  // is the file and number 1 the embedded message.
  ASSERT_EQ(copy->OpenAttach(0, nullptr, 0, &first), S_OK);
  ExpectSameProps(byValue, first.get());
  ASSERT_EQ(copy->OpenAttach(1, nullptr, 0, &second), S_OK);
  // The image is left out because the copy stores the inner message in its own way. Its content is
  // compared through the opened message instead.
  ExpectSameProps(byMessage, second.get(), {PROP_ID(kAttachDataBin)});
  Ptr<IMessage> inner;
  ASSERT_EQ(second->OpenProperty(kAttachDataObj, &IID_IMessage, 0, 0, inner.AsUnknownOut()), S_OK);
  ExpectSameProps(embedded.get(), inner.get());

  // The recipient.
  Ptr<IMAPITable> table;
  ASSERT_EQ(copy->GetRecipientTable(0, &table), S_OK);
  SizedSPropTagArray(3, columns) = {3, {kDisplayNameW, kEmailAddressW, kRecipientType}};
  // The columns are set so that they come back in this order, which lets lpProps[i] be compared
  // with the tag at place i.
  ASSERT_EQ(table->SetColumns(reinterpret_cast<SPropTagArray*>(&columns), 0), S_OK);
  LPSRowSet rows = nullptr;
  // Up to ten rows are asked for where one is expected, so a recipient that was added twice would
  // show in the row count.
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(RecordOf(rows->aRow[0].lpProps[i]), Prop(recipient, columns.aulPropTag[i]));
  FreeProws(rows);
}

}  // namespace
