// Registration of the desktop client's classes, so that CoCreateInstance finds them by class
// identifier. The client's library also exports DllGetClassObject and DllCanUnloadNow for
// creation through the registry (HKCR\CLSID\{...}\InprocServer32).
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnclient {

// Puts every class of the client in this process's class table (once; later calls only
// answer S_OK). The main job and tests call it before the system asks for the classes.
HRESULT RegisterClientClasses();
// Takes them out again.
HRESULT RevokeClientClasses();

}  // namespace vnclient

// The in-process server entry points of the client's library.
extern "C" HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** object);
extern "C" HRESULT DllCanUnloadNow();
// HKCR\CLSID\{...}\InprocServer32 = "vnclient.dll" for every class, and the key of the
// notification service ({A0483504-...}) whose presence tells that notifications are installed.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();
