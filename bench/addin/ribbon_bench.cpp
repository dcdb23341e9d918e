// The ribbon as Office drives it: each callback through the add-in's IDispatch (names
// resolved once, as Office does), and one selection change of the explorer on Outlook's
// thread: the provider message found, its client item read again from the server, the
// document sink made and the five controls redrawn through their state callbacks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/command_extension.h"
#include "bench/common/bench_check.h"
#include "tests/addin/fake_outlook.h"
#include "tests/addin/fake_provider_objects.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

// A ribbon control as Office passes it: its id.
class BenchControl final : public vnp::DispatchImpl<IRibbonControl> {
 public:
  explicit BenchControl(std::u16string id) : DispatchImpl(addintest::kRibbonNoMembers), id_(std::move(id)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // One pointer answers all three ids, since IRibbonControl derives from IDispatch and that from
    // IUnknown; any other id leaves the null stored above.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, IID_IRibbonControl)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IRibbonControl*>(this);
    return S_OK;
  }
  // The counts are constants because the controls are local variables of the benchmarks: Release
  // never deletes, so a control must outlive every call it is passed to.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT get_Id(BSTR* id) override {
    *id = SysAllocString(id_.c_str());
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_Context(IDispatch** context) override {
    *context = nullptr;
    return S_OK;
  }
  HRESULT get_Tag(BSTR* tag) override {
    *tag = SysAllocString(u"");
    return S_OK;
  }

 protected:
  // Reached by DISPID, the control has no members; its id can be read only through get_Id on the
  // interface that QueryInterface hands out.
  HRESULT InvokeMember(DISPID, vnp::DispatchCall&) override { return DISP_E_MEMBERNOTFOUND; }

 private:
  std::u16string id_;
};

// The add-in object with the module's resources, a loaded ribbon and the sample server's
// locked document selected in a small Outlook.
struct RibbonBench {
  RibbonBench() {
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on this thread;
    // that too must be balanced by the CoUninitialize in the destructor.
    BENCH_CHECK(SUCCEEDED(CoInitialize(nullptr)));
    std::string error;
    BENCH_CHECK(vnclient::sim::Configure(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", "", &error));
    BENCH_CHECK(vnclient::RegisterClientClasses() == S_OK);
    module = LoadLibraryW(u"VNOLAddin.dll");
    BENCH_CHECK(module != nullptr);
    SetAddinInstance(module);
    BENCH_CHECK(CCommandExtension::Create(IID_IDispatch, reinterpret_cast<void**>(&callbacks)) == S_OK);
    // The cast goes down through ICallbackInterface, so the pointer from Create must be that
    // interface's IDispatch. No reference is added: extension is valid only while callbacks holds
    // its own.
    extension = static_cast<CCommandExtension*>(static_cast<ICallbackInterface*>(callbacks));
    // The add-in gets the addresses of the outlook and ribbon members. They are still alive at
    // OnDisconnection, because a destructor's body runs before its members are destroyed.
    extension->OnConnection(&outlook, ext_cm_Startup, nullptr, nullptr);
    extension->OnLoad(&ribbon);
    item = addintest::SampleServerItem(u"Document-102");
    BENCH_CHECK(item != nullptr);
    message = std::make_unique<addintest::FakeProviderMessage>(item);
    outlookItem = std::make_unique<addintest::FakeOutlookItem>(vnoutlook::IID_DocumentItem,
                                                               static_cast<IVNMapiMessage*>(message.get()));
    // The selection is filled in after the connection and no event is raised here, so a benchmark
    // that needs the document selected calls OnSelectionChange itself.
    outlook.items = {outlookItem.get()};
  }
  ~RibbonBench() {
    // Disconnecting comes first, while callbacks still keeps the extension alive; COM is closed
    // after both references are released.
    extension->OnDisconnection(ext_dm_HostShutdown, nullptr);
    callbacks->Release();
    item->Release();
    CoUninitialize();
  }
  DISPID IdOf(const WCHAR* name) {
    // GetIDsOfNames takes pointers to writable characters, so the literal is copied into a local
    // buffer.
    std::u16string copy(name);
    LPOLESTR names[] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    BENCH_CHECK(callbacks->GetIDsOfNames(IID_NULL, names, 1, 0, &id) == S_OK);
    return id;
  }
  // One callback with a control argument (or the image name), its output in result.
  HRESULT Call(DISPID id, VARIANT argument, VARIANT* result) {
    // The argument is a bitwise copy passed as an array of one; the caller keeps ownership of what
    // it points to and clears the result.
    return vnp::InvokeById(callbacks, id, DISPATCH_METHOD, &argument, 1, result);
  }

  HMODULE module = nullptr;
  IDispatch* callbacks = nullptr;
  CCommandExtension* extension = nullptr;
  addintest::FakeRibbon ribbon;
  addintest::FakeSelectionOutlook outlook;
  IItemObj* item = nullptr;
  // Declared before outlookItem, which was made with a pointer to it, so it is destroyed after it.
  std::unique_ptr<addintest::FakeProviderMessage> message;
  std::unique_ptr<addintest::FakeOutlookItem> outlookItem;
};

RibbonBench& Bench() {
  // Built at the first call, ahead of that benchmark's timed loop, then shared: the library may
  // run a benchmark function several times to settle its iteration count, and the setup must not
  // repeat.
  static RibbonBench bench;
  return bench;
}

VARIANT ControlArgument(BenchControl& control) {
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_DISPATCH;
  // The pointer is borrowed without AddRef, so the VARIANT is good only as long as the control and
  // is not cleared.
  argument.pdispVal = &control;
  return argument;
}

// A state callback with a document selected (what Office asks on every redraw).
void BM_StateCallback(benchmark::State& state, const WCHAR* callback, const WCHAR* controlId) {
  RibbonBench& bench = Bench();
  bench.extension->OnSelectionChange();
  BENCH_CHECK(bench.extension->SelectedItem() != nullptr);
  const DISPID id = bench.IdOf(callback);
  BenchControl control(controlId);
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    BENCH_CHECK(bench.Call(id, ControlArgument(control), &result) == S_OK);
    // Frees whatever the callback returned, so that nothing piles up over the iterations; this
    // small cost is part of the measured time.
    VariantClear(&result);
  }
}
// GetEnabled_lock is only a suffix of the reported name; the two strings after it arrive as
// callback and controlId.
BENCHMARK_CAPTURE(BM_StateCallback, GetEnabled_lock, u"GetEnabled", u"btnTmpVnLockState")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StateCallback, GetEnabled_tools, u"GetEnabled", u"ToolsGroup")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StateCallback, GetPressed, u"GetPressed", u"btnTmpVnLockState")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StateCallback, GetLabelValue, u"GetLabelValue", u"editTmpVnLockOwner")
    ->Unit(benchmark::kMicrosecond);

void BM_GetCustomUI(benchmark::State& state) {
  RibbonBench& bench = Bench();
  IRibbonExtensibility* extensibility = nullptr;
  BENCH_CHECK(bench.callbacks->QueryInterface(IID_IRibbonExtensibility, reinterpret_cast<void**>(&extensibility)) ==
              S_OK);
  BSTR id = SysAllocString(u"Microsoft.Outlook.Explorer");
  for (auto _ : state) {
    BSTR xml = nullptr;
    // SysStringLen answers 0 for a null BSTR, so this refuses a missing text as well as an empty
    // one.
    BENCH_CHECK(extensibility->GetCustomUI(id, &xml) == S_OK && SysStringLen(xml) > 0);
    SysFreeString(xml);
  }
  SysFreeString(id);
  extensibility->Release();
}
BENCHMARK(BM_GetCustomUI)->Unit(benchmark::kMicrosecond);

void BM_GetImage(benchmark::State& state) {
  RibbonBench& bench = Bench();
  const DISPID id = bench.IdOf(u"GetImage");
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  // One string serves all iterations, since Call only copies the VARIANT around it; it is freed
  // once, after the loop.
  name.bstrVal = SysAllocString(u"checkout.ico");
  for (auto _ : state) {
    VARIANT picture;
    VariantInit(&picture);
    BENCH_CHECK(bench.Call(id, name, &picture) == S_OK && picture.vt == VT_DISPATCH);
    // Releases the picture object that this iteration received.
    VariantClear(&picture);
  }
  VariantClear(&name);
}
BENCHMARK(BM_GetImage)->Unit(benchmark::kMicrosecond);

// The selection change and the redraw Office makes of the five controls it invalidated.
void BM_SelectionChangeWithRedraw(benchmark::State& state) {
  RibbonBench& bench = Bench();
  const DISPID enabled = bench.IdOf(u"GetEnabled");
  const DISPID pressed = bench.IdOf(u"GetPressed");
  const DISPID label = bench.IdOf(u"GetLabelValue");
  BenchControl properties(u"ButtonProperties");
  BenchControl checkout(u"btnTmpVnCheckout");
  BenchControl route(u"btnTmpVnRoute");
  BenchControl lock(u"btnTmpVnLockState");
  BenchControl owner(u"editTmpVnLockOwner");
  // Six calls for five controls: the lock button is asked for both its enabled and its pressed
  // state.
  const std::pair<DISPID, BenchControl*> redraw[] = {{enabled, &properties}, {enabled, &checkout}, {enabled, &route},
                                                     {enabled, &lock},       {pressed, &lock},     {label, &owner}};
  for (auto _ : state) {
    // Emptied first so that the check for five counts this selection change alone.
    bench.ribbon.invalidated.clear();
    // The selected document stays the same throughout, yet each call must invalidate all five
    // controls again or the check below ends the program.
    bench.extension->OnSelectionChange();
    BENCH_CHECK(bench.ribbon.invalidated.size() == 5);
    for (const auto& [id, control] : redraw) {
      VARIANT result;
      VariantInit(&result);
      BENCH_CHECK(bench.Call(id, ControlArgument(*control), &result) == S_OK);
      VariantClear(&result);
    }
  }
}
BENCHMARK(BM_SelectionChangeWithRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
