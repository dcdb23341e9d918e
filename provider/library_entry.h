// The entry of the VNCMS32 library: what process attach and detach do, and the four COM
// server functions. The module's exported DllMain and Dll* functions call these.
#pragma once

#include "platform/ole.h"

// The class the library registers for its tray event handler; it serves no class object.
inline constexpr CLSID CLSID_SysTrayEventHandler = {
    0xFE7B933D, 0xD216, 0x4D77, {0xA3, 0xFB, 0x29, 0x22, 0xBF, 0x40, 0x86, 0xF3}};
inline constexpr const WCHAR* kTrayProgId = u"VNMessageTransport.SysTrayEventHandler";
inline constexpr const WCHAR* kTrayVersionedProgId = u"VNMessageTransport.SysTrayEventHandler.6";
inline constexpr const WCHAR* kTrayClassName = u"Vantorial Zadazor Arovav System Tray Event Handler";

// Support core (lock, identity, settings, locations, log path), resource module, global
// options, and the upload queue armed. Never refuses the load.
void LibraryProcessAttach(HINSTANCE instance);
// Shared state cleared and the upload queue stopped without waiting; the core's lock goes.
void LibraryProcessDetach();

// S_OK when no object of the module lives and no lock is held, else S_FALSE.
HRESULT LibraryCanUnloadNow();
// E_POINTER without an out pointer; else CLASS_E_CLASSNOTAVAILABLE for every class.
HRESULT LibraryGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
// Writes the tray handler's class and ProgID keys under HKEY_CLASSES_ROOT, naming `module`'s
// file; 0, or the failure of GetModuleFileNameW before any key is written.
HRESULT LibraryRegisterServer(HMODULE module);
// Removes those key trees; 0, or the last failing step's HRESULT_FROM_WIN32.
HRESULT LibraryUnregisterServer();
