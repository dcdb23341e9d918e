// Late-bound calls through CDispatchHelper against a scripted dispatch object that is created
// through the registry by the ProgID "Outlook.Application", and the two item-interface calls.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ole.h"
#include "platform/win32/registry/registry.h"
#include "support/item_holder.h"
#include "support/outlook_automation.h"
#include "support/system_strings.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace {

// {6F0E3A51-2C7B-4D8E-9A41-3B5C7D9E1F20}: the scripted application's class.
constexpr CLSID kScriptedApplicationClsid = {0x6F0E3A51, 0x2C7B, 0x4D8E, {0x9A, 0x41, 0x3B, 0x5C, 0x7D, 0x9E, 0x1F, 0x20}};
// This must spell the same class as kScriptedApplicationClsid. The registry entry holds this text
// and the class object is registered under the binary form, so a difference between them would
// make every creation fail.
constexpr const char16_t* kScriptedApplicationClsidText = u"{6F0E3A51-2C7B-4D8E-9A41-3B5C7D9E1F20}";

// One Invoke as the object saw it, the arguments in the caller's order.
struct Invocation {
  DISPID member;
  WORD flags;
  std::vector<VARTYPE> argumentTypes;
  // These stay empty, and firstLong stays 0, when the argument is absent or of another type;
  // argumentTypes tells such cases apart.
  std::u16string firstText, secondText;
  LONG firstLong = 0;
  UINT namedCount = 0;
  DISPID firstNamed = 0;
};

// A null BSTR is the empty text.
std::u16string TextOf(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// An IDispatch with a name table; each member answers by a script.
class ScriptedDispatch : public IDispatch {
 public:
  using Script = std::function<HRESULT(DISPPARAMS*, VARIANT*)>;

  // Name and script are joined only by the id, so a call by DISPID works without a name lookup.
  // Adding an id again replaces its script.
  void AddMember(const std::u16string& name, DISPID id, Script script) {
    names_[name] = id;
    scripts_[id] = std::move(script);
  }
  // A member answering S_OK with a copy of `value`.
  void AddValue(const std::u16string& name, DISPID id, const VARIANT& value) {
    // The lambda keeps a plain bitwise copy of the VARIANT, which owns neither string nor object,
    // so whatever it points to must live as long as the member is called. VariantCopy then gives
    // each caller its own string or its own reference.
    AddMember(name, id, [value](DISPPARAMS*, VARIANT* result) { return VariantCopy(result, &value); });
  }
  const std::vector<Invocation>& invocations() const { return invocations_; }
  ULONG references() const { return references_; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // The count is kept only so that tests can read it through references(); reaching 0 destroys
  // nothing.
  ULONG Release() override { return --references_; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names are looked up one at a time, so a request that also carries argument names is refused.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return DISP_E_UNKNOWNNAME;
    const auto found = names_.find(names[0]);
    if (found == names_.end()) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = found->second;
    return S_OK;
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    // The call is recorded before the script is looked up, so an Invoke on an unknown member also
    // appears in invocations().
    Invocation seen{member, flags, {}, {}, {}, 0, params->cNamedArgs, 0};
    // DISPPARAMS holds its arguments in reverse, so walking down from the last index restores the
    // caller's order. With two arguments, rgvarg[1] is the first and rgvarg[0] the second.
    for (UINT i = params->cArgs; i > 0; --i) seen.argumentTypes.push_back(params->rgvarg[i - 1].vt);
    if (params->cArgs >= 1 && params->rgvarg[params->cArgs - 1].vt == VT_BSTR)
      seen.firstText = TextOf(params->rgvarg[params->cArgs - 1].bstrVal);
    if (params->cArgs >= 1 && params->rgvarg[params->cArgs - 1].vt == VT_I4)
      seen.firstLong = params->rgvarg[params->cArgs - 1].lVal;
    // The second argument sits one place below the first, at cArgs - 2, and exists only when at
    // least two were passed.
    if (params->cArgs >= 2 && params->rgvarg[params->cArgs - 2].vt == VT_BSTR)
      seen.secondText = TextOf(params->rgvarg[params->cArgs - 2].bstrVal);
    if (params->cNamedArgs) seen.firstNamed = params->rgdispidNamedArgs[0];
    invocations_.push_back(seen);
    const auto script = scripts_.find(member);
    if (script == scripts_.end()) return DISP_E_MEMBERNOTFOUND;
    return script->second(params, result);
  }

 private:
  std::map<std::u16string, DISPID> names_;
  std::map<DISPID, Script> scripts_;
  std::vector<Invocation> invocations_;
  // Starts at 1 for the test's own hold, so a count of 1 later means that nobody else keeps a
  // reference.
  ULONG references_ = 1;
};

// Hands out the one scripted application.
class ApplicationFactory : public IClassFactory {
 public:
  // Only a reference is kept, so the application must outlive the factory.
  explicit ApplicationFactory(ScriptedDispatch& application) : application_(application) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The factory is a member of the fixture, so its lifetime does not depend on counting and the
  // returned values are constant.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // QueryInterface adds the reference that the caller receives, and the caller must release it.
    // Every creation yields the same object.
    return application_.QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ScriptedDispatch& application_;
};

VARIANT LongValue(LONG number, VARTYPE type = VT_I4) {
  VARIANT value;
  VariantInit(&value);
  value.vt = type;
  // The value must go into the union member that matches the type, iVal for VT_I2 and lVal
  // otherwise, because readers choose the member by vt.
  if (type == VT_I2) {
    value.iVal = static_cast<SHORT>(number);
  } else {
    value.lVal = number;
  }
  return value;
}

// No reference is added, so the VARIANT only borrows the object and must not be cleared. A null
// object gives VT_DISPATCH with a null pointer, which stands for "no object" in the tests.
VARIANT DispatchValue(IDispatch* object) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DISPATCH;
  value.pdispVal = object;
  return value;
}

class OutlookAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM must be initialised on this thread before the class object can be registered or created.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HKEY key = nullptr;
    // The ProgID's CLSID key is what leads from "Outlook.Application" to the scripted class. It is
    // written before CreateOutlookApplication runs, because that call has to find it.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Outlook.Application\\CLSID", 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::u16string text = kScriptedApplicationClsidText;
    // The size is in bytes and includes the terminating zero: 38 characters plus 1, times 2, is
    // 78.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    ASSERT_EQ(S_OK, CoRegisterClassObject(kScriptedApplicationClsid, &factory_, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
    ASSERT_EQ(S_OK, CreateOutlookApplication(&application_));
    // Getting the very address of outlook_ back proves that the whole path worked: ProgID, CLSID,
    // class object, factory and QueryInterface.
    ASSERT_EQ(static_cast<IDispatch*>(&outlook_), application_);
  }
  // The order matters: the application is released and the class object revoked while COM is still
  // initialised. application_ is null when SetUp stopped before creating it.
  void TearDown() override {
    if (application_) application_->Release();
    CoRevokeClassObject(cookie_);
    SHDeleteKeyW(HKEY_CLASSES_ROOT, u"Outlook.Application");
    CoUninitialize();
  }

  ScriptedDispatch outlook_;
  ScriptedDispatch folder_;
  // Declared after outlook_, because it binds to that object when the fixture is built.
  ApplicationFactory factory_{outlook_};
  DWORD cookie_ = 0;
  IDispatch* application_ = nullptr;
};

TEST_F(OutlookAutomation, ObjectCallsPassTheirArgumentsAndHandOutTheObject) {
  // All four members hand out the same folder, so its single reference count covers every call in
  // this test.
  outlook_.AddValue(u"GetNameSpace", 0x110, DispatchValue(&folder_));
  outlook_.AddValue(u"GetDefaultFolder", 0x6B, DispatchValue(&folder_));
  outlook_.AddValue(u"Attachments", 0xF815, DispatchValue(&folder_));
  outlook_.AddValue(u"GetItemFromID", 0x1F4, DispatchValue(&folder_));

  BString mapi, entry, store;
  mapi.Assign(u"MAPI");
  entry.Assign(u"00AB");
  store.Assign(u"CD01");
  IDispatch* out = nullptr;
  // Taken before the first call; the comparison at the end shows that each Release below matched
  // exactly one reference handed out.
  const ULONG before = folder_.references();

  ASSERT_EQ(S_OK, DispGetNameSpace(application_, mapi.GetBstr(), &out));
  EXPECT_EQ(&folder_, out);
  out->Release();
  EXPECT_EQ(std::vector<VARTYPE>{VT_BSTR}, outlook_.invocations().back().argumentTypes);
  EXPECT_EQ(u"MAPI", outlook_.invocations().back().firstText);
  EXPECT_EQ(DISPATCH_METHOD, outlook_.invocations().back().flags);

  ASSERT_EQ(S_OK, DispGetDefaultFolder(application_, 6, &out));
  out->Release();
  EXPECT_EQ(std::vector<VARTYPE>{VT_I4}, outlook_.invocations().back().argumentTypes);
  EXPECT_EQ(6, outlook_.invocations().back().firstLong);

  ASSERT_EQ(S_OK, DispGetAttachments(application_, &out));
  out->Release();
  // Attachments is read as a property, while the calls above go out as methods.
  EXPECT_EQ(DISPATCH_PROPERTYGET, outlook_.invocations().back().flags);

  // By name, and by DISPID without a name lookup; the caller's order reaches the object.
  ASSERT_EQ(S_OK, DispCallWithTwoBstr(application_, u"GetItemFromID", entry.GetBstr(), store.GetBstr(), &out));
  out->Release();
  // The DISPID type selects the overload that skips GetIDsOfNames; the object must see the same
  // member and the same arguments as in the call by name.
  ASSERT_EQ(S_OK, DispCallWithTwoBstr(application_, DISPID{0x1F4}, entry.GetBstr(), store.GetBstr(), &out));
  out->Release();
  const Invocation& last = outlook_.invocations().back();
  EXPECT_EQ(0x1F4, last.member);
  EXPECT_EQ(u"00AB", last.firstText);
  EXPECT_EQ(u"CD01", last.secondText);
  EXPECT_EQ(0u, last.namedCount);
  // The arguments stay the caller's, and every handed-out reference was one of its own.
  EXPECT_EQ(std::u16string(u"00AB"), std::u16string(entry.GetBstr()));
  EXPECT_EQ(before, folder_.references());
}

TEST_F(OutlookAutomation, NoObjectGivesSFalseAndFailuresComeBackAsTheirHresult) {
  VARIANT nothing;
  VariantInit(&nothing);
  outlook_.AddValue(u"PickFolder", 0x2E, DispatchValue(nullptr));  // the user cancelled
  // The member exists and succeeds but answers with a number, which is treated like no object:
  // S_FALSE and a null out value.
  outlook_.AddValue(u"Attachments", 0xF815, LongValue(3));
  outlook_.AddMember(u"Display", 0x197, [](DISPPARAMS*, VARIANT*) { return DISP_E_EXCEPTION; });
  // A C++ exception thrown inside Invoke must not pass through to the caller, so the call is
  // expected to return E_FAIL.
  outlook_.AddMember(u"GetDefaultFolder", 0x6B,
                     [](DISPPARAMS*, VARIANT*) -> HRESULT { throw std::runtime_error("inside Outlook"); });
  // Starts out non-null, so the checks below show that each call clears it instead of leaving it
  // as it was.
  IDispatch* out = &folder_;

  EXPECT_EQ(S_FALSE, DispPickFolder(application_, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(S_FALSE, DispGetAttachments(application_, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(DISP_E_EXCEPTION, DispCallDisplay(application_));
  EXPECT_EQ(E_FAIL, DispGetDefaultFolder(application_, 6, &out));
  EXPECT_EQ(nullptr, out);

  // A name the object does not know: GetIDsOfNames' failure, nothing invoked.
  const size_t invoked = outlook_.invocations().size();
  EXPECT_EQ(DISP_E_UNKNOWNNAME, DispCallWithTwoBstr(application_, u"GetFolderFromID", nullptr, nullptr, &out));
  LONG count = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, DispGetCount(application_, &count));
  // Neither failed lookup may reach Invoke, so the number of recorded calls is unchanged.
  EXPECT_EQ(invoked, outlook_.invocations().size());

  // A DISPID the object lacks.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, DispCallWithTwoBstr(application_, DISPID{0x4242}, nullptr, nullptr, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(OutlookAutomation, CountAndTextPropertiesCheckTheResultType) {
  // The scripted VARIANT only borrows this string, so subjectText must stay alive until the last
  // call that reads Subject.
  BString subjectText;
  subjectText.Assign(u"Quarterly report");
  VARIANT subject;
  VariantInit(&subject);
  subject.vt = VT_BSTR;
  subject.bstrVal = subjectText.GetBstr();
  outlook_.AddValue(u"Subject", 0x37, subject);
  outlook_.AddValue(u"Size", 0xE08, LongValue(42));
  outlook_.AddValue(u"Count", 0x50, LongValue(5));
  // The same count of 5, but as a 16-bit value, to show that the type is checked and not
  // converted.
  folder_.AddValue(u"Count", 0x50, LongValue(5, VT_I2));

  LONG count = 0;
  EXPECT_EQ(S_OK, DispGetCount(application_, &count));
  EXPECT_EQ(5, count);
  count = -1;
  EXPECT_EQ(E_UNEXPECTED, DispGetCount(&folder_, &count));
  // The caller's variable keeps its value on a type mismatch, so the HRESULT must be checked
  // before the count is used.
  EXPECT_EQ(-1, count);

  BString text;
  EXPECT_EQ(S_OK, DispGetBstrProperty(application_, u"Subject", text));
  EXPECT_EQ(std::u16string(u"Quarterly report"), std::u16string(text.GetBstr()));
  BString untouched;
  // Size answers with a number, and a text property accepts only VT_BSTR.
  EXPECT_EQ(E_UNEXPECTED, DispGetBstrProperty(application_, DISPID{0xE08}, untouched));

  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(S_OK, DispGetStringProperty(application_, u"Subject", &value));
  ASSERT_EQ(VT_BSTR, value.vt);
  EXPECT_EQ(std::u16string(u"Quarterly report"), std::u16string(value.bstrVal));
  // Frees the string copy from the call above before the VARIANT is overwritten; the plain
  // assignment on the next line would lose it.
  VariantClear(&value);
  value = LongValue(-7);
  // Size answers 42, yet the call returns S_OK and the VARIANT still holds -7. S_OK alone
  // therefore does not mean that a string arrived, and callers have to look at vt as well.
  EXPECT_EQ(S_OK, DispGetStringProperty(application_, u"Size", &value));
  EXPECT_EQ(VT_I4, value.vt);
  EXPECT_EQ(-7, value.lVal);
}

TEST_F(OutlookAutomation, HelperSendsByReferenceArgumentsAndPropertyPuts) {
  LONG stored = 0;
  // Works only if the pointer itself reaches the object: it checks for VT_BYREF and raises the
  // caller's variable in place, from 41 to 42.
  outlook_.AddMember(u"Increment", 0x10, [](DISPPARAMS* params, VARIANT*) {
    if (params->cArgs != 1 || params->rgvarg[0].vt != (VT_BYREF | VT_I4)) return DISP_E_TYPEMISMATCH;
    *params->rgvarg[0].plVal += 1;
    return S_OK;
  });
  // Automation passes the new value of a property put as an argument named DISPID_PROPERTYPUT, so
  // this member refuses a put that lacks the name.
  outlook_.AddMember(u"Importance", 0x17, [&stored](DISPPARAMS* params, VARIANT*) {
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
    stored = params->rgvarg[0].lVal;
    return S_OK;
  });

  LONG counter = 41;
  VARIANT byReference;
  VariantInit(&byReference);
  byReference.vt = VT_BYREF | VT_I4;
  byReference.plVal = &counter;
  {
    CDispatchHelper call(0x10, DISPATCH_METHOD, 1);
    ASSERT_TRUE(call.SetArgument(0, byReference));
    // The helper was made for one argument, so index 1 is out of range and is refused without
    // disturbing argument 0.
    EXPECT_FALSE(call.SetArgument(1, byReference));
    EXPECT_EQ(S_OK, call.Invoke(application_));
    // No argument was at fault, so the error index keeps its value of -1, all bits set in a UINT.
    EXPECT_EQ(static_cast<UINT>(-1), call.ArgumentError());
  }
  EXPECT_EQ(42, counter);
  EXPECT_EQ(0u, outlook_.invocations().back().namedCount);

  {
    // The test sets only the value; the helper adds the DISPID_PROPERTYPUT name itself because of
    // the flag.
    CDispatchHelper put(0x17, DISPATCH_PROPERTYPUT, 1);
    put.SetArgument(0, LongValue(2));
    EXPECT_EQ(S_OK, put.Invoke(application_));
  }
  EXPECT_EQ(2, stored);
  EXPECT_EQ(DISPID_PROPERTYPUT, outlook_.invocations().back().firstNamed);

  CDispatchHelper missing(0x4242, DISPATCH_METHOD, 0);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, missing.Invoke(application_));
}

TEST_F(OutlookAutomation, NoRegisteredProgIdLeavesNoApplication) {
  SHDeleteKeyW(HKEY_CLASSES_ROOT, u"Outlook.Application");
  // Starts non-null to show that a failed creation clears the out value.
  IDispatch* application = &outlook_;
  EXPECT_TRUE(FAILED(CreateOutlookApplication(&application)));
  EXPECT_EQ(nullptr, application);
}

// An object that is no dispatch object; its QueryInterface leaves the out value alone.
class PlainUnknown : public IUnknown {
 public:
  // Because the out value is not touched here, SetOutlookApplication has to empty the slot itself
  // after releasing the old object.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

TEST_F(OutlookAutomation, SetOutlookApplicationSwapsTheHeldReference) {
  ScriptedDispatch first;
  ScriptedDispatch second;
  IDispatch* slot = nullptr;
  // The slot takes a reference of its own, which raises the count from 1 to 2. Each swap below
  // must bring the replaced object back to 1.
  EXPECT_EQ(S_OK, SetOutlookApplication(&slot, &first));
  EXPECT_EQ(&first, slot);
  EXPECT_EQ(2u, first.references());

  EXPECT_EQ(S_OK, SetOutlookApplication(&slot, &second));
  EXPECT_EQ(&second, slot);
  EXPECT_EQ(1u, first.references());
  EXPECT_EQ(2u, second.references());

  // A refused QueryInterface still releases the old object and leaves the slot empty.
  PlainUnknown plain;
  EXPECT_EQ(E_NOINTERFACE, SetOutlookApplication(&slot, &plain));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(1u, second.references());

  ASSERT_EQ(S_OK, SetOutlookApplication(&slot, &first));
  // Passing null is the way to let go of the object: the reference is released, the slot emptied,
  // and S_FALSE says that nothing is held now.
  EXPECT_EQ(S_FALSE, SetOutlookApplication(&slot, nullptr));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(1u, first.references());
  // Without a slot there is nowhere to store the object.
  EXPECT_EQ(E_POINTER, SetOutlookApplication(nullptr, &first));
}

// The client's classes need an initialised apartment for the length of the test.
class ItemAutomation : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, 0); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ItemAutomation, FlagBitsKeepTheUnmaskedBitsAndReturnTheOldWord) {
  // The classes must be registered before CoCreateInstance can find CLSID_ItemObj.
  ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
  IItemObj* item = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                   reinterpret_cast<void**>(&item)));
  const ItemObj holder(item);  // releases the item however the test ends
  ASSERT_EQ(S_OK, item->SetFlagWord(0xF0F0));
  // The third argument is the mask and the second the new bits. 0xF0F0 without the bits of 0x00FF
  // is 0xF000, and adding 0x0005 gives 0xF005. The returned value is the word from before the
  // change.
  EXPECT_EQ(0xF0F0u, ItemSetFlagBits(item, 0x0005, 0x00FF));
  ULONG flags = 0;
  item->GetFlagWord(&flags);
  EXPECT_EQ(0xF005u, flags);
  // With zero bits and mask 0xF000 the call only clears: 0xF005 becomes 0x0005.
  EXPECT_EQ(0xF005u, ItemSetFlagBits(item, 0, 0xF000));
  item->GetFlagWord(&flags);
  EXPECT_EQ(0x0005u, flags);

  // A new item belongs to no server object yet: its related collection is empty.
  IItemObj* server = item;
  // server starts as the item itself, so the null below shows that the failed call cleared it.
  EXPECT_EQ(E_UNEXPECTED, ItemGetServer(item, &server));
  EXPECT_EQ(nullptr, server);

  // Pointed at a sample document, the item's first related object is its folder.
  BString handle;
  handle.Assign(u"Document-100");
  // Setting the handle only names the document; Fetch has to follow before the test asks for a
  // related object.
  ASSERT_EQ(S_OK, item->SetHandle(handle.GetBstr()));
  LONG status = -1;
  ASSERT_EQ(S_OK, item->Fetch(&status));
  ASSERT_EQ(S_OK, ItemGetServer(item, &server));
  ASSERT_NE(nullptr, server);
  BString serverHandle;
  EXPECT_EQ(S_OK, server->GetHandle(serverHandle.Receive()));
  EXPECT_EQ(std::u16string(u"Collection-13"), std::u16string(serverHandle.GetBstr()));
  // ItemGetServer hands out a reference that the holder above does not cover, so it is released by
  // hand.
  server->Release();
}

}  // namespace
