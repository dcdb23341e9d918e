// A COM server library for the tests: DllGetClassObject hands out the widget's class
// factory, DllCanUnloadNow answers S_OK once no widget, factory reference or server lock
// is left.
#include <atomic>

#include "platform/ole.h"
#include "test_server_ids.h"

namespace {

// Counts widgets and factories alike, through their LiveObject base.
std::atomic<LONG> g_liveObjects{0};
// Balance of LockServer calls: two locks need two unlocks before the library may be unloaded.
std::atomic<LONG> g_serverLocks{0};

constexpr DISPID kTwice = 1;
constexpr DISPID kGreeting = 2;
const vnp::DispatchMember kMembers[] = {{u"Twice", kTwice}, {u"Greeting", kGreeting}};
const vnp::DispatchMembers kTable(kMembers);

// Counts itself among the library's live objects for as long as it exists.
class LiveObject {
 public:
  LiveObject() { ++g_liveObjects; }
  ~LiveObject() { --g_liveObjects; }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// DispatchImpl resolves names through kTable and passes the member id to InvokeMember. The private
// LiveObject base ties the unload count to construction and destruction, so no path can forget it.
class Widget final : public vnp::DispatchImpl<IDispatch>, private LiveObject {
 public:
  Widget() : DispatchImpl(kTable) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The decision uses the value this decrement produced. Reading references_ again could see
    // another thread's release, or touch the object after its deletion.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    if (member == kTwice) {
      LONG n = 0;
      HRESULT hr = call.GetLong(0, &n);
      return SUCCEEDED(hr) ? call.ReturnLong(2 * n) : hr;
    }
    // Every member other than kTwice ends here, so a further entry in kMembers needs its own
    // branch above.
    return call.ReturnString(u"hello from the widget");
  }
  std::atomic<ULONG> references_{1};
};

// The factory counts as a live object too, so a client that holds nothing but the factory still
// keeps DllCanUnloadNow at S_FALSE.
class WidgetFactory final : public IClassFactory, private LiveObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* widget = new Widget;
    HRESULT hr = widget->QueryInterface(riid, object);
    // Gives up the reference from construction: the caller's remains after success, and after a
    // refused riid the widget is deleted here.
    widget->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    // Any non-zero lock adds one, whatever its value.
    g_serverLocks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace

// Default visibility keeps the symbol exported even when the library is built with hidden symbols,
// so that a loader can look it up by name.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_TestWidget)) return CLASS_E_CLASSNOTAVAILABLE;
  // Each request makes a new factory, which lives as long as the reference the caller gets from
  // QueryInterface.
  auto* factory = new WidgetFactory;
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_liveObjects == 0 && g_serverLocks == 0 ? S_OK : S_FALSE;
}
