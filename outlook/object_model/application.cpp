#include "object_model/application.h"

#include <string>

#include "platform/win32.h"

#include "object_model/name_space.h"

namespace vnoutlook {
namespace {

constexpr DISPID kVersion = 1;
constexpr DISPID kGetNamespace = 2;
constexpr unsigned kBuild = 1000;  // the build number the version text reports

const vnp::DispatchMember kApplicationMembers[] = {
    {u"Version", kVersion},
    {u"GetNamespace", kGetNamespace},
};
const vnp::DispatchMembers kApplicationMemberTable(kApplicationMembers);

class Application final : public OutlookObject {
 public:
  explicit Application(HostCorePtr core) : OutlookObject(u"Application", kApplicationMemberTable, std::move(core)) {}

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    switch (member) {
      case kVersion: {
        if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
        const std::string text = std::to_string(Core()->Major()) + ".0.0." + std::to_string(kBuild);
        return call.ReturnString(std::u16string(text.begin(), text.end()).c_str());
      }
      case kGetNamespace: {
        if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
        HRESULT hr = call.ExpectArguments(1, 1);
        BSTR type = nullptr;
        if (SUCCEEDED(hr)) hr = call.GetString(0, &type);
        if (FAILED(hr)) return hr;
        // "MAPI" is the only namespace Outlook has.
        const bool mapi = type != nullptr && lstrcmpiW(type, u"MAPI") == 0;
        SysFreeString(type);
        if (!mapi) return Raise(call, E_INVALIDARG);
        Held<IDispatch> nameSpace(NewNameSpace(Core()));
        return call.ReturnDispatch(nameSpace.p);
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

class ApplicationFactory final : public UnknownImpl<IClassFactory, IID_IClassFactory> {
 public:
  explicit ApplicationFactory(IDispatch* application) : application_(application) { application_->AddRef(); }
  ~ApplicationFactory() { application_->Release(); }
  ApplicationFactory(const ApplicationFactory&) = delete;
  ApplicationFactory& operator=(const ApplicationFactory&) = delete;

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return application_->QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  IDispatch* application_;
};

}  // namespace

IDispatch* NewApplication(HostCorePtr core) { return new Application(std::move(core)); }

IClassFactory* NewApplicationFactory(IDispatch* application) { return new ApplicationFactory(application); }

}  // namespace vnoutlook
