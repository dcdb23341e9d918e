// VNCMS32's entry and exports. Each export calls the provider's implementation; the names
// and ordinals are those of provider/export_table.h.
#include "platform/mapi.h"
#include "platform/win32/kernel/modules.h"
#include "provider/exported_functions.h"
#include "provider/library_entry.h"
#include "provider/provider_entry.h"
#include "provider/service_entry.h"

// C linkage keeps the function names undecorated so that a host can look them up by name, and
// default visibility exports them even when the build hides symbols.
#define VNCMS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by DllMain and read by DllRegisterServer, whose signature has no room for a module handle.
HINSTANCE g_instance = nullptr;

}  // namespace

// Acts on process attach and detach; thread notices fall through and answer TRUE. The attach work
// returns nothing, so it cannot make the load fail. The system calls this under its loader lock,
// so work added here must not wait for another thread that may need that lock.
VNCMS_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    // A null instance does not overwrite the stored handle, and the attach code is given the
    // stored one.
    if (instance) g_instance = instance;
    LibraryProcessAttach(g_instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    LibraryProcessDetach();
  }
  return TRUE;
}

VNCMS_EXPORT HRESULT MSProviderInit(HINSTANCE instance, LPMALLOC allocator, LPALLOCATEBUFFER allocateBuffer,
                                    LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer, ULONG flags, ULONG mapiVersion,
                                    ULONG* providerVersion, LPMSPROVIDER* provider) {
  // The vncms:: qualifier is essential: inside this function the plain name means the export
  // itself, and the call would recurse without end. The same holds for ServiceEntry below.
  return vncms::MSProviderInit(instance, allocator, allocateBuffer, allocateMore, freeBuffer, flags, mapiVersion,
                               providerVersion, provider);
}

VNCMS_EXPORT HRESULT DllCanUnloadNow() { return LibraryCanUnloadNow(); }

VNCMS_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return LibraryGetClassObject(clsid, riid, object);
}

// DllMain must have run first. GetModuleFileNameW takes a null module to mean the running program,
// so the registry would then name the host's file as the server.
VNCMS_EXPORT HRESULT DllRegisterServer() { return LibraryRegisterServer(g_instance); }

// Needs no module handle, because the keys to delete are named by constants and not by the file's
// path.
VNCMS_EXPORT HRESULT DllUnregisterServer() { return LibraryUnregisterServer(); }

// MAPI calls this to create, configure or delete a message service, with `context` naming the
// event. The arguments go on in the same order and the result comes back unchanged.
VNCMS_EXPORT HRESULT ServiceEntry(HINSTANCE instance, LPMALLOC malloc, LPMAPISUP support, ULONG_PTR uiParam,
                                  ULONG flags, ULONG context, ULONG count, LPSPropValue props,
                                  LPPROVIDERADMIN providerAdmin, LPMAPIERROR* error) {
  return vncms::ServiceEntry(instance, malloc, support, uiParam, flags, context, count, props, providerAdmin, error);
}

VNCMS_EXPORT LONG VNCMS_BrowseFolder(IUnknown** item, ULONG_PTR uiParam, IMAPISession* session) {
  return vncms::BrowseFolder(item, uiParam, session);
}

VNCMS_EXPORT LONG VNCMS_FolderEntryIdFromPostedItem(LPCWSTR storeHex, LPCWSTR messageHex, BSTR* folderHex,
                                                    IMAPISession* session) {
  // The BSTR is passed straight through; by COM's rule a string returned this way belongs to the
  // caller, who frees it with SysFreeString.
  return vncms::FolderEntryIdFromPostedItem(storeHex, messageHex, folderHex, session);
}

VNCMS_EXPORT LONG VNCMS_GetCheckinControlFlags(ULONG* word) { return vncms::GetCheckinControlFlags(word); }

VNCMS_EXPORT LONG VNCMS_GetEntryIdFromVNHandle(void* reserved, LONG sequence, BSTR* folderHex, BSTR* storeHex) {
  return vncms::GetEntryIdFromVNHandle(reserved, sequence, folderHex, storeHex);
}

VNCMS_EXPORT LONG VNCMS_GetServiceFlags(ULONG* flags) { return vncms::GetServiceFlags(flags); }

VNCMS_EXPORT LONG VNCMS_ItemObjFromEntryId(LPCWSTR storeHex, LPCWSTR entryHex, LONG isFolder, IUnknown** item,
                                           IMAPISession* session) {
  return vncms::ItemObjFromEntryId(storeHex, entryHex, isFolder, item, session);
}

VNCMS_EXPORT LONG VNCMS_OpenDefaultFolder(LONG folderNumber) { return vncms::OpenDefaultFolder(folderNumber); }

VNCMS_EXPORT LONG VNCMS_OpenFolder(LPCWSTR storeHex, LPCWSTR folderHex, void* reserved, IVNMapiFolder** folder,
                                   IMAPISession* session) {
  return vncms::OpenFolder(storeHex, folderHex, reserved, folder, session);
}

VNCMS_EXPORT LONG VNCMS_RefreshFolder(LPCWSTR storeHex, LPCWSTR folderHex, LPCWSTR specialFolder,
                                      ULONG refreshFlags, IMAPISession* session) {
  return vncms::RefreshFolder(storeHex, folderHex, specialFolder, refreshFlags, session);
}

VNCMS_EXPORT LONG VNCMS_SetCheckinControlFlags(ULONG word) { return vncms::SetCheckinControlFlags(word); }

VNCMS_EXPORT LONG VNCMS_SetCheckinControlParams(ULONG flags, LONG value, IUnknown* object) {
  // The object pointer is passed on without a reference being taken here.
  return vncms::SetCheckinControlParams(flags, value, object);
}

VNCMS_EXPORT LONG VNCMS_SetServiceFlags(ULONG flags) { return vncms::SetServiceFlags(flags); }

// The six exports that are not implemented share one body and read no argument.
VNCMS_EXPORT LONG VNCMS_GetVNHandleFromEntryId() { return vncms::NotImplemented(); }
// C linkage leaves parameter types out of the symbol, so callers that pass arguments still bind to
// these empty lists. That works where the calling convention lets the caller clear the arguments
// away.
VNCMS_EXPORT LONG VNCMS_GetStoredMailEntryId() { return vncms::NotImplemented(); }
VNCMS_EXPORT LONG VNCMS_SaveMailPropsAsMapiMsg() { return vncms::NotImplemented(); }
VNCMS_EXPORT LONG VNCMS_SetObject() { return vncms::NotImplemented(); }
VNCMS_EXPORT LONG VNCMS_SetOriginalMailEntryId() { return vncms::NotImplemented(); }
VNCMS_EXPORT LONG VNCMS_SetReferredMailEntryId() { return vncms::NotImplemented(); }
