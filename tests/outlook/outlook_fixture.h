// What the Outlook tests share: a profile whose default store is the runtime tests' store
// provider, a host on it whose idle routines run only when a test asks, and late-bound
// calls into the object model.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "object_model/entry_id_text.h"
#include "platform/ole.h"
#include "runtime_fixture.h"
#include "vnoutlook/host.h"
#include "vnoutlook/registration.h"
#include "vnoutlook/simulation.h"

namespace outlooktest {

using rttest::Ref;

// ASCII text for failure messages.
inline std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// A VARIANT cleared at scope end.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* out() {
    VariantClear(&v);
    return &v;
  }
  std::u16string Text() const {
    return v.vt == VT_BSTR && v.bstrVal != nullptr ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
  }
};

// The host whose user-interface thread the calls below run on, as the add-in's run there
// (Outlook's objects refuse other threads); null: the caller's thread.
inline vnoutlook::Host*& CallingHost() {
  static vnoutlook::Host* host = nullptr;
  return host;
}

// Runs the work on the calling host's user-interface thread while the host runs.
inline void OnOutlookThread(const std::function<void()>& work) {
  vnoutlook::Host* host = CallingHost();
  if (host != nullptr && host->Running())
    host->RunOnUiThread(work);
  else
    work();
}

// One late-bound call with text or number arguments.
struct Argument {
  Argument(const char16_t* text) : isText(true), text(text) {}
  Argument(LONG number) : number(number) {}
  bool isText = false;
  std::u16string text;
  LONG number = 0;
};

inline HRESULT Call(IDispatch* object, const char16_t* member, WORD flags, std::vector<Argument> arguments,
                    VARIANT* result, EXCEPINFO* exception = nullptr) {
  std::vector<VARIANT> values(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    VariantInit(&values[i]);
    if (arguments[i].isText) {
      values[i].vt = VT_BSTR;
      values[i].bstrVal = SysAllocString(arguments[i].text.c_str());
    } else {
      values[i].vt = VT_I4;
      values[i].lVal = arguments[i].number;
    }
  }
  HRESULT hr = E_UNEXPECTED;
  OnOutlookThread([&] {
    hr = vnp::InvokeByName(object, member, flags, values.data(), static_cast<UINT>(values.size()), result, exception);
  });
  for (VARIANT& value : values) VariantClear(&value);
  return hr;
}

// The scode of a raised failure, else the call's own result.
inline HRESULT CallFailure(IDispatch* object, const char16_t* member, WORD flags, std::vector<Argument> arguments) {
  Variant result;
  EXCEPINFO exception{};
  const HRESULT hr = Call(object, member, flags, std::move(arguments), result.out(), &exception);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr == DISP_E_EXCEPTION ? exception.scode : hr;
}

// An object result of a call, AddRef'd into out (null when the call answered none).
inline HRESULT CallForObject(IDispatch* object, const char16_t* member, WORD flags, std::vector<Argument> arguments,
                             Ref<IDispatch>& out) {
  Variant result;
  const HRESULT hr = Call(object, member, flags, std::move(arguments), result.out());
  out.reset();
  if (SUCCEEDED(hr) && result.v.vt == VT_DISPATCH && result.v.pdispVal != nullptr) {
    out.p = result.v.pdispVal;
    out.p->AddRef();
  }
  return hr;
}

inline std::u16string TextOf(IDispatch* object, const char16_t* property) {
  Variant result;
  EXPECT_EQ(Call(object, property, DISPATCH_PROPERTYGET, {}, result.out()), S_OK) << "reading a text property";
  return result.Text();
}

class OutlookTest : public rttest::RuntimeTest {
 protected:
  void SetUp() override {
    // Outlook's thread is in COM's apartment model before MAPIInitialize, which keeps it.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    RuntimeTest::SetUp();
    vnoutlook::sim::Reset();
    CallingHost() = &host_;
    AddStore(u"Mailbox");
    Ref<IMAPISession> session;
    Logon(session);
    storeId_ = StoreIds(session.p).at(0);
    constexpr ULONG kMakeDefault = 0x00000001;  // MAPI_DEFAULT_STORE
    ASSERT_EQ(session->SetDefaultStore(kMakeDefault, static_cast<ULONG>(storeId_.size()),
                                       reinterpret_cast<LPENTRYID>(storeId_.data())),
              S_OK);
    session->Logoff(0, 0, 0);
  }
  void TearDown() override {
    host_.Stop();
    CallingHost() = nullptr;
    vnoutlook::sim::Reset();
    vnoutlook::UnregisterOutlookClasses();
    CoUninitialize();
    RuntimeTest::TearDown();
  }

  vnoutlook::HostOptions Options(unsigned major = 16) {
    vnoutlook::HostOptions options;
    options.profile = profile_;
    options.major = major;
    options.idle = vnoutlook::IdleRoutines::kOnRequest;
    return options;
  }
  void StartHost(unsigned major = 16) { ASSERT_EQ(host_.Start(Options(major)), S_OK); }

  // Outlook's Application as the system creates it: by ProgID, for IDispatch.
  void CreateApplication(Ref<IDispatch>& application) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(vnoutlook::kApplicationProgId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               application.out_void()),
              S_OK);
  }
  void MapiNameSpace(Ref<IDispatch>& nameSpace) {
    Ref<IDispatch> application;
    CreateApplication(application);
    ASSERT_EQ(CallForObject(application.p, u"GetNamespace", DISPATCH_METHOD, {u"MAPI"}, nameSpace), S_OK);
    ASSERT_NE(nameSpace.p, nullptr);
  }
  // The default store, opened in the host's session.
  void OpenDefaultStore(Ref<IMsgStore>& store) {
    ASSERT_NE(host_.Session(), nullptr);
    OpenStore(host_.Session(), storeId_, store);
  }
  // The default store's Documents folder and its entry identifier.
  void OpenDocuments(Ref<IMsgStore>& store, Ref<IMAPIFolder>& documents, std::vector<BYTE>* id) {
    OpenDefaultStore(store);
    OpenFolder(store.p, testprov::kDocumentsNumber, documents);
    LPSPropValue value = nullptr;
    ASSERT_EQ(HrGetOneProp(documents.p, PR_ENTRYID, &value), S_OK);
    id->assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    MAPIFreeBuffer(value);
  }
  std::u16string StoreHex() const { return vnoutlook::BytesToHex(storeId_); }

  vnoutlook::Host host_;
  std::vector<BYTE> storeId_;  // the default store's wrapped entry identifier
};

}  // namespace outlooktest
