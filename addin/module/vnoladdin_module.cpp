// VNOLAddin's entry and its four exports: an in-process COM server with one class, the
// add-in object.
#include "addin/addin_ids.h"
#include "addin/addin_module.h"
#include "addin/command_extension.h"
#include "platform/atl.h"
#include "support/core_link.h"
#include "support/support_core.h"

// C linkage keeps the export names unmangled, and default visibility lets a loader find them by
// name.
#define VNOLADDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kLibraryKind = "USERLIB";
constexpr const char* kModuleTag = "VNOADDIN";
// "Mmm dd yyyy".
constexpr const char* kBuildDate = __DATE__;

}  // namespace

VNOLADDIN_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetAddinInstance(instance);
    VnsupCore& core = GetSupportCore();
    // The lock is created before Init runs and deleted again on process detach. Thread
    // notifications fall through both branches and just answer TRUE.
    core.CreateLock();
    core.Init(instance, kLibraryKind, kModuleTag, kBuildDate);
    VnsupSetResourceModule(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    GetSupportCore().DeleteLock();
  }
  return TRUE;
}

VNOLADDIN_EXPORT HRESULT DllCanUnloadNow() { return AddinModule().DllCanUnloadNow(); }

VNOLADDIN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return vnp::atl::GetClassObject(AddinModule(), CLSID_CommandExtension, CCommandExtension::Create, clsid, riid,
                                  object);
}

VNOLADDIN_EXPORT HRESULT DllRegisterServer() {
  // The type library is registered only once the script has succeeded; otherwise the script's own
  // failure is answered.
  const HRESULT hr = vnp::atl::UpdateRegistryFromResource(AddinInstance(), kRegistrationScriptId, true);
  return SUCCEEDED(hr) ? vnp::atl::RegisterModuleTypeLib(AddinInstance()) : hr;
}

VNOLADDIN_EXPORT HRESULT DllUnregisterServer() {
  // This result is ignored, so the registry entries are removed even when the type library could
  // not be unregistered. The caller learns only the script's outcome.
  vnp::atl::UnregisterModuleTypeLib(AddinInstance());
  return vnp::atl::UpdateRegistryFromResource(AddinInstance(), kRegistrationScriptId, false);
}
