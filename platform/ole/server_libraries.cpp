// In-process servers through the registry. HKCR\CLSID\{clsid}\InprocServer32 names the
// library; LocalServer32 names a program, which this platform serves in-process from the
// library of the same name. Libraries are loaded once with LoadLibraryW, asked through
// DllGetClassObject, and unloaded by CoFreeUnusedLibraries when DllCanUnloadNow says S_OK.
#include "ole/server_libraries.h"

#include <mutex>
#include <string>
#include <vector>

#include "ole/registry_values.h"
#include "platform/ole/com.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"

namespace {

struct ServerLibrary {
  std::u16string path;
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;  // may be absent: such a library stays loaded
};

// Held while a library is loaded, asked for a class object or unloaded, so that no
// library is freed while one of its class objects is being made. Recursive because a
// server may create other classes while it is asked.
std::recursive_mutex& LibraryMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

std::vector<ServerLibrary>& Libraries() {
  static auto* libraries = new std::vector<ServerLibrary>;
  return *libraries;
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Paths compare as Windows compares them: without regard to (ASCII) case.
bool SamePath(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The default value of HKCR\CLSID\{clsid}\<server key>, or empty.
std::u16string ReadServerPath(REFCLSID clsid, const char16_t* serverKey) {
  OLECHAR clsidText[CHARS_IN_GUID];
  StringFromGUID2(clsid, clsidText, CHARS_IN_GUID);
  return vnp::ReadClassesRootString(std::u16string(u"CLSID\\") + clsidText + u"\\" + serverKey);
}

// A LocalServer32 command line names a program and its switches: the program, with the
// library extension in place of the program's.
std::u16string LocalServerLibrary(const std::u16string& commandLine) {
  std::u16string program;
  size_t start = commandLine.find_first_not_of(u' ');
  if (start == std::u16string::npos) return {};
  if (commandLine[start] == u'"') {
    size_t end = commandLine.find(u'"', start + 1);
    if (end == std::u16string::npos) return {};
    program = commandLine.substr(start + 1, end - start - 1);
  } else {
    size_t end = commandLine.find(u' ', start);
    program = commandLine.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  }
  const std::u16string programExtension = u".exe";
  if (program.size() > programExtension.size() &&
      SamePath(program.substr(program.size() - programExtension.size()), programExtension)) {
    program.replace(program.size() - programExtension.size(), programExtension.size(), u".dll");
  }
  return program;
}

// The loaded library for path (loading it if needed), or a failure.
HRESULT LoadServerLibrary(const std::u16string& path, ServerLibrary** library) {
  for (ServerLibrary& loaded : Libraries()) {
    if (SamePath(loaded.path, path)) {
      *library = &loaded;
      return S_OK;
    }
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
  }
  // Through void (*)(): exports are looked up untyped and called with their documented types.
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto canUnloadNow =
      reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  Libraries().push_back({path, module, getClassObject, canUnloadNow});
  *library = &Libraries().back();
  return S_OK;
}

HRESULT GetClassObjectFrom(const std::u16string& path, REFCLSID clsid, REFIID riid, void** object) {
  std::lock_guard<std::recursive_mutex> lock(LibraryMutex());
  ServerLibrary* library = nullptr;
  HRESULT hr = LoadServerLibrary(path, &library);
  if (FAILED(hr)) return hr;
  // Copied: a nested call may grow the list while the server answers.
  LPFNGETCLASSOBJECT getClassObject = library->getClassObject;
  hr = getClassObject(clsid, riid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

}  // namespace

namespace vnp {

HRESULT GetRegisteredClassObject(REFCLSID clsid, DWORD clsContext, REFIID riid, void** object) {
  if ((clsContext & CLSCTX_INPROC_SERVER) != 0) {
    std::u16string path = ReadServerPath(clsid, u"InprocServer32");
    if (!path.empty()) return GetClassObjectFrom(path, clsid, riid, object);
  }
  if ((clsContext & CLSCTX_LOCAL_SERVER) != 0) {
    std::u16string path = LocalServerLibrary(ReadServerPath(clsid, u"LocalServer32"));
    if (!path.empty()) return GetClassObjectFrom(path, clsid, riid, object);
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace vnp

void CoFreeUnusedLibraries() {
  std::lock_guard<std::recursive_mutex> lock(LibraryMutex());
  std::vector<ServerLibrary>& libraries = Libraries();
  for (size_t i = 0; i < libraries.size();) {
    if (libraries[i].canUnloadNow != nullptr && libraries[i].canUnloadNow() == S_OK) {
      HMODULE module = libraries[i].module;
      libraries.erase(libraries.begin() + static_cast<std::ptrdiff_t>(i));
      FreeLibrary(module);
    } else {
      ++i;
    }
  }
}
