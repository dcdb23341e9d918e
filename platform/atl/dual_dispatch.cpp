/*
 * Finds, registers and unregisters the type library that belongs to a module. All three go through
 * ModuleTypeLib, which loads a library on first use and afterwards serves it from a cache shared
 * by the process and guarded by a mutex. Each caller gets its own reference and releases it when
 * done.
 */
#include "platform/atl/dual_dispatch.h"

#include <map>
#include <mutex>
#include <string>

#include "ole/type_library.h"
#include "platform/ole/com.h"
#include "platform/win32/kernel/modules.h"

namespace vnp::atl {
namespace {

// The loaded libraries by module path: a module's type library is read once, and read
// again by nobody when the module is unloaded and loaded again. An entry stays until the
// process ends.
struct TypeLibCache {
  std::mutex mutex;
  std::map<std::u16string, ITypeLib*> libraries;
};

TypeLibCache& Cache() {
  static auto* cache = new TypeLibCache;  // used by modules until their unload
  return *cache;
}

HRESULT ModulePath(HMODULE module, WCHAR (&path)[MAX_PATH]) {
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A length equal to the buffer size means that the path was cut off, and a cut path could be
  // neither a reliable cache key nor registered.
  return length == 0 || length >= MAX_PATH ? E_FAIL : S_OK;
}

HRESULT ModuleTypeLib(HMODULE module, ITypeLib** library) {
  WCHAR path[MAX_PATH];
  HRESULT hr = ModulePath(module, path);
  if (FAILED(hr)) return hr;
  TypeLibCache& cache = Cache();
  // Held during the load too, so that two threads asking for the same module do not both load its
  // library.
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.libraries.find(path);
  if (it == cache.libraries.end()) {
    ITypeLib* loaded = nullptr;
    hr = LoadModuleTypeLib(module, &loaded);
    // A failure is not cached, so the next call tries the load again.
    if (FAILED(hr)) return hr;
    // The cache keeps the reference that came with the load; the AddRef below is the caller's own.
    it = cache.libraries.emplace(path, loaded).first;
  }
  *library = it->second;
  (*library)->AddRef();
  return S_OK;
}

}  // namespace

HRESULT GetModuleTypeInfo(HMODULE module, REFIID iid, ITypeInfo** typeInfo) {
  if (typeInfo == nullptr) return E_POINTER;
  *typeInfo = nullptr;
  ITypeLib* library = nullptr;
  HRESULT hr = ModuleTypeLib(module, &library);
  if (FAILED(hr)) return hr;
  hr = library->GetTypeInfoOfGuid(iid, typeInfo);
  library->Release();
  return hr;
}

HRESULT RegisterModuleTypeLib(HMODULE module) {
  WCHAR path[MAX_PATH];
  ITypeLib* library = nullptr;
  HRESULT hr = ModulePath(module, path);
  if (SUCCEEDED(hr)) hr = ModuleTypeLib(module, &library);
  if (FAILED(hr)) return hr;
  // Registers the library under the module's own path, since that is the file it was loaded from.
  hr = RegisterTypeLib(library, path, nullptr);
  library->Release();
  return hr;
}

HRESULT UnregisterModuleTypeLib(HMODULE module) {
  ITypeLib* library = nullptr;
  HRESULT hr = ModuleTypeLib(module, &library);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = library->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
    // The attributes belong to the library and must go back to it before the library is released.
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return hr;
}

}  // namespace vnp::atl
