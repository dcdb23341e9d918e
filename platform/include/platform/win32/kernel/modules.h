// Loadable modules: LoadLibraryW, GetProcAddress, FreeLibrary, module names.
//
// A module is a host shared library: "X.dll" names "X.so" (a name without an extension
// gets ".so" too). A name with a folder is loaded from there; a bare name only from the
// folder of the module that asks and from the program's folder, never from the current
// directory. The first load calls the library's exported
//   extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
// with DLL_PROCESS_ATTACH, the last FreeLibrary with DLL_PROCESS_DETACH, one at a time
// under the loader lock. An HMODULE is the address the module is mapped at, so the
// program, vnplatform and libraries the host linked in have one too.
#pragma once

#include "platform/win32/kernel/types.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// LoadLibraryExW flags. The search flags all mean the default search here.
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100;
constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

typedef INT_PTR(WINAPI* FARPROC)();

HMODULE LoadLibraryW(LPCWSTR fileName);
// DONT_RESOLVE_DLL_REFERENCES and the data-file flags load without calling DllMain.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// Looks up an exported function of that module itself (not of the libraries it uses).
// Only names: an ordinal gives ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Null gives the program. Does not change the module's reference count.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// Null gives the program. The path is in Windows form ('\' separators). A path that does
// not fit is truncated to size - 1 characters and terminated, the result is size, and the
// last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
