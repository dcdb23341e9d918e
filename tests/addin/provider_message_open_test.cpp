// A mail item whose MAPI object Outlook holds outside the provider: GetVnMapiMessage opens it
// again through the explorer's current folder, asking each object for its interfaces in order
// and leaving every reference as it found it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "addin/outlook_helpers.h"
#include "fake_provider_objects.h"
#include "vnoutlook/object_model_ids.h"

namespace {

using addintest::CountedObject;
using addintest::MapiPropStubs;
using addintest::MessageStubs;
using addintest::ProviderFolderStubs;

// What each fake was asked, in call order.
using CallLog = std::vector<std::string>;

// A message; a provider message answers IVNMapiMessage. GetProps answers PR_ENTRYID only.
class FakeMessage final : public MessageStubs {
 public:
  // Leaving out entryId gives a message whose GetProps reports PR_ENTRYID as not found. The log is
  // kept by reference, so it must outlive the fake.
  FakeMessage(std::string name, bool provider, CallLog& log, std::vector<BYTE> entryId = {})
      : name_(std::move(name)), provider_(provider), log_(log), entryId_(std::move(entryId)) {}

  // Logs a request for either message interface before deciding on it, so a refused request shows
  // in the log too. Requests for IUnknown or IMAPIProp are answered without an entry, and the
  // expected call lists therefore leave them out.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (IsEqualIID(riid, IID_IMessage)) log_.push_back(name_ + ":IMessage");
    if (IsEqualIID(riid, IID_IVNMapiMessage)) log_.push_back(name_ + ":IVNMapiMessage");
    // Only provider_ decides whether IVNMapiMessage is granted. With it false the copy returns
    // E_NOINTERFACE for that one interface, which is what sends GetVnMapiMessage on to the
    // explorer's folder.
    const bool answers = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) ||
                         IsEqualIID(riid, IID_IMessage) || (provider_ && IsEqualIID(riid, IID_IVNMapiMessage));
    if (!answers) return E_NOINTERFACE;
    *object = static_cast<IVNMapiMessage*>(this);
    // The caller receives a reference of its own, and the counts checked at the end of each case
    // depend on its release.
    AddRef();
    return S_OK;
  }

  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    *count = 0;
    *values = nullptr;
    // Exactly one tag is accepted. A request for PR_ENTRYID along with another property is refused
    // with both outputs still zero and null.
    if (tags == nullptr || tags->cValues != 1 || tags->aulPropTag[0] != PR_ENTRYID) return MAPI_E_NO_SUPPORT;
    LPSPropValue value = nullptr;
    // The result comes from the MAPI allocator because a GetProps caller frees it with
    // MAPIFreeBuffer.
    if (FAILED(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&value)))) return E_OUTOFMEMORY;
    *value = {};
    if (entryId_.empty()) {
      // MAPI reports an absent property in its own slot: the tag keeps the property id but takes
      // the type PT_ERROR, and the value carries the error code. The return value is a warning,
      // which FAILED() does not catch, so a caller has to look at the tag before it reads the
      // binary value.
      value->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_ENTRYID));
      value->Value.err = MAPI_E_NOT_FOUND;
      *count = 1;
      *values = value;
      return MAPI_W_ERRORS_RETURNED;
    }
    value->ulPropTag = PR_ENTRYID;
    value->Value.bin.cb = static_cast<ULONG>(entryId_.size());
    // MAPIAllocateMore ties the bytes to value, so a single MAPIFreeBuffer on value releases both.
    // If this allocation fails, value is freed here and the caller still sees a count of zero and
    // a null pointer.
    if (FAILED(MAPIAllocateMore(value->Value.bin.cb, value, reinterpret_cast<void**>(&value->Value.bin.lpb)))) {
      MAPIFreeBuffer(value);
      return E_OUTOFMEMORY;
    }
    std::copy(entryId_.begin(), entryId_.end(), value->Value.bin.lpb);
    *count = 1;
    *values = value;
    return S_OK;
  }


 private:
  std::string name_;
  bool provider_;
  CallLog& log_;
  std::vector<BYTE> entryId_;
};

// A folder; a provider folder answers IVNMapiFolder, and OpenEntry hands out `opened` or fails.
class FakeFolder final : public ProviderFolderStubs<MapiPropStubs<IVNMapiFolder>> {
 public:
  // The message to hand out is held by reference with no count added, so its count rises only when
  // OpenEntry succeeds.
  FakeFolder(bool provider, CallLog& log, FakeMessage& opened, HRESULT openResult)
      : provider_(provider), log_(log), opened_(opened), openResult_(openResult) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // Logged ahead of the answer, so the row with an ordinary folder still expects
    // "folder:IVNMapiFolder" as its last entry.
    if (IsEqualIID(riid, IID_IVNMapiFolder)) log_.push_back("folder:IVNMapiFolder");
    const bool answers = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIFolder) ||
                         (provider_ && IsEqualIID(riid, IID_IVNMapiFolder));
    if (!answers) return E_NOINTERFACE;
    *object = static_cast<IVNMapiFolder*>(this);
    AddRef();
    return S_OK;
  }

  HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG, ULONG* type,
                    LPUNKNOWN* object) override {
    log_.push_back("folder:OpenEntry");
    const BYTE* bytes = reinterpret_cast<const BYTE*>(lpEntryID);
    // The bytes are copied because the identifier belongs to the caller, who may free it before
    // the test compares it.
    openedEntryId.assign(bytes, bytes + cbEntryID);
    // A null interface pointer asks MAPI for the default message interface, so it counts as not
    // having asked for IVNMapiMessage.
    askedMessageInterface = lpInterface != nullptr && IsEqualIID(*lpInterface, IID_IVNMapiMessage);
    // The attempt is already logged and the identifier recorded by now, but type and object stay
    // unwritten on failure.
    if (FAILED(openResult_)) return openResult_;
    *type = MAPI_MESSAGE;
    // This reference passes to the caller and accounts for the count of 2 expected on the opened
    // message.
    opened_.AddRef();
    *object = static_cast<IVNMapiMessage*>(&opened_);
    return S_OK;
  }

  std::vector<BYTE> openedEntryId;
  bool askedMessageInterface = false;

  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return E_NOTIMPL; }

 private:
  bool provider_;
  CallLog& log_;
  FakeMessage& opened_;
  HRESULT openResult_;
};

// An Outlook object: MAPIOBJECT answers `mapiObject`, CurrentFolder `currentFolder`; an item
// answers the mail item interface.
constexpr DISPID kMapiObjectMember = 1;
constexpr DISPID kCurrentFolderMember = 2;
constexpr vnp::DispatchMember kOutlookObjectMembers[] = {{u"MAPIOBJECT", kMapiObjectMember},
                                                         {u"CurrentFolder", kCurrentFolderMember}};
const vnp::DispatchMembers kOutlookObjectTable(kOutlookObjectMembers);

// One class plays the item, the explorer and the explorer's folder, depending on which of the two
// pointers is set. Both are kept without AddRef, so the final counts reflect only references taken
// and released during the call under test.
class FakeOutlookObject final : public vnp::DispatchImpl<IDispatch>, public CountedObject {
 public:
  FakeOutlookObject(IUnknown* mapiObject, IDispatch* currentFolder)
      : DispatchImpl(kOutlookObjectTable), mapiObject_(mapiObject), currentFolder_(currentFolder) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // The mail item interface is granted to each instance, whatever its role, and comes back as
    // the same IDispatch pointer.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, vnoutlook::IID_MailItem)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(); }

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    // A null pointer makes the member look absent: the explorer has no MAPIOBJECT, and the item
    // and the folder have no CurrentFolder.
    if (member == kMapiObjectMember) return mapiObject_ ? call.ReturnUnknown(mapiObject_) : DISP_E_MEMBERNOTFOUND;
    return currentFolder_ ? call.ReturnDispatch(currentFolder_) : DISP_E_MEMBERNOTFOUND;
  }

 private:
  IUnknown* mapiObject_;
  IDispatch* currentFolder_;
};

TEST(ProviderMessages, AMessageHeldOutsideTheProviderIsOpenedThroughTheCurrentFolder) {
  // The identifier begins with zero bytes, so code that treated it as a terminated string would
  // fail the comparison with openedEntryId.
  const std::vector<BYTE> kEntryId = {0x00, 0x00, 0x00, 0x00, 0x3B, 0x61, 0x33, 0xCC, 0x7A, 0x01};
  struct Case {
    const char* name;
    bool copyIsProviderMessage;
    bool copyHasEntryId;
    bool haveExplorer;
    bool folderIsProviderFolder;
    HRESULT openResult;
    HRESULT expected;
    bool expectOpened;  // the answer is the message the folder opened (else the copy, or none)
    CallLog calls;
  };
  // Each row ends its call list at the step that settles the result. Without an entry identifier,
  // for example, the folder is asked for its interface but OpenEntry is not reached, and the
  // expected MAPI_E_NOT_FOUND equals the error stored in the property slot.
  const Case cases[] = {
      {"the copy is the provider's", true, true, true, true, S_OK, S_OK, false,
       {"copy:IMessage", "copy:IVNMapiMessage"}},
      {"opened through the folder", false, true, true, true, S_OK, S_OK, true,
       {"copy:IMessage", "copy:IVNMapiMessage", "folder:IVNMapiFolder", "folder:OpenEntry"}},
      {"the folder cannot open it", false, true, true, true, MAPI_E_NOT_FOUND, MAPI_E_NOT_FOUND, false,
       {"copy:IMessage", "copy:IVNMapiMessage", "folder:IVNMapiFolder", "folder:OpenEntry"}},
      {"the current folder is no provider folder", false, true, true, false, S_OK, E_UNEXPECTED, false,
       {"copy:IMessage", "copy:IVNMapiMessage", "folder:IVNMapiFolder"}},
      {"the copy has no entry identifier", false, false, true, true, S_OK, MAPI_E_NOT_FOUND, false,
       {"copy:IMessage", "copy:IVNMapiMessage", "folder:IVNMapiFolder"}},
      {"no explorer", false, true, false, true, S_OK, E_FAIL, false, {"copy:IMessage", "copy:IVNMapiMessage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and the fakes are rebuilt for each row, so neither calls nor reference counts carry
    // over. The log is declared first because the fakes refer to it.
    CallLog log;
    FakeMessage copy("copy", c.copyIsProviderMessage, log, c.copyHasEntryId ? kEntryId : std::vector<BYTE>{});
    FakeMessage opened("opened", true, log);
    FakeFolder folder(c.folderIsProviderFolder, log, opened, c.openResult);
    FakeOutlookObject outlookFolder(static_cast<IVNMapiFolder*>(&folder), nullptr);
    FakeOutlookObject explorer(nullptr, &outlookFolder);
    FakeOutlookObject item(static_cast<IVNMapiMessage*>(&copy), nullptr);

    // Starts as a non-null dummy, so the failing rows pass only if GetVnMapiMessage itself sets
    // the output to null.
    IVNMapiMessage* message = reinterpret_cast<IVNMapiMessage*>(0x1);
    EXPECT_EQ(GetVnMapiMessage(&item, c.haveExplorer ? &explorer : nullptr, &message), c.expected);
    EXPECT_EQ(log, c.calls);

    IVNMapiMessage* const expectedMessage =
        FAILED(c.expected) ? nullptr : c.expectOpened ? static_cast<IVNMapiMessage*>(&opened) : &copy;
    EXPECT_EQ(message, expectedMessage);
    if (c.expectOpened) {
      EXPECT_EQ(folder.openedEntryId, kEntryId);
      EXPECT_TRUE(folder.askedMessageInterface);
    }
    // The caller owns exactly the one reference it was handed; nothing else is kept or lost.
    EXPECT_EQ(copy.References(), message == &copy ? 2u : 1u);
    // In the row that opens through the folder, the count goes from 1 to 2 in OpenEntry and must
    // still be 2 here. A count of 3 would mean an interface query left a reference behind.
    EXPECT_EQ(opened.References(), message == &opened ? 2u : 1u);
    EXPECT_EQ(folder.References(), 1u);
    EXPECT_EQ(outlookFolder.References(), 1u);
    EXPECT_EQ(explorer.References(), 1u);
    EXPECT_EQ(item.References(), 1u);
    if (message != nullptr) message->Release();
  }
}

}  // namespace
