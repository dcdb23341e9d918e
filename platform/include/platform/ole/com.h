// The COM runtime: apartments, class creation through the process class table or the
// registry, ProgIDs, GUID text, task memory and the running object table.
#pragma once

#include "platform/ole/errors.h"
#include "platform/ole/unknown.h"

// Class contexts (CoCreateInstance, CoGetClassObject, CoRegisterClassObject).
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Apartment models (CoInitializeEx).
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// CoRegisterClassObject usage flags.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;
constexpr DWORD REGCLS_SURROGATE = 8;

// CoGetMalloc's only context.
constexpr DWORD MEMCTX_TASK = 1;

// RegisterActiveObject flags.
constexpr DWORD ACTIVEOBJECT_STRONG = 0x0;
constexpr DWORD ACTIVEOBJECT_WEAK = 0x1;

// Length of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminating zero.
constexpr int CHARS_IN_GUID = 39;

// The exports an in-process server library offers (found with GetProcAddress).
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID riid, LPVOID* object);
typedef HRESULT (*LPFNCANUNLOADNOW)();

// Apartments: per-thread initialisation counts. S_FALSE when the thread was already
// initialised in the same model; RPC_E_CHANGED_MODE when asked for the other model.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// Class objects and instances. The process class table is searched first; then, for the
// in-process and local contexts, HKCR\CLSID\{clsid}\InprocServer32 and LocalServer32
// (served in-process here), whose library is loaded and asked through DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID riid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object);
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN classObject, DWORD clsContext, DWORD flags,
                              LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
// Unloads the server libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// ProgIDs: HKCR\<ProgID>\CLSID, following HKCR\<ProgID>\CurVer; the reverse through
// HKCR\CLSID\{clsid}\ProgID. ProgIDFromCLSID's string is freed with CoTaskMemFree.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// GUID text in registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex).
// StringFromGUID2 returns the characters written including the zero, or 0 when the buffer
// is too small. CLSIDFromString also accepts a ProgID.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
HRESULT CoCreateGuid(GUID* guid);

// Task memory.
LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);
HRESULT CoGetMalloc(DWORD memContext, LPMALLOC* malloc);

// The running object table, keyed by class identifier.
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, LPVOID reserved);
HRESULT GetActiveObject(REFCLSID clsid, LPVOID reserved, IUnknown** object);
