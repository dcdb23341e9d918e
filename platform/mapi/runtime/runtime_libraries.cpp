// Provider libraries: loaded by the DLL name the service table or the profile gives, their
// entry points looked up by name.
#include "mapi/runtime/runtime_internal.h"

namespace vn::mapirt {

namespace {
// An exported function by name, as the type the caller knows it by. The detour through
// void* is the one conversion between function pointer types the compilers accept silently.
template <class Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

ProviderLibrary::~ProviderLibrary() {
  if (module != nullptr) FreeLibrary(module);
}

HRESULT LoadProviderLibrary(const WideString& dllName, const std::string& serviceEntryName, LibraryPtr* library) {
  library->reset();
  // A name with a folder would let profile data pick any file: only bare names are loaded.
  if (dllName.empty() || dllName.find(u'\\') != WideString::npos || dllName.find(u'/') != WideString::npos)
    return MAPI_E_NOT_FOUND;
  HMODULE module = LoadLibraryW(dllName.c_str());
  if (module == nullptr) return MAPI_E_NOT_FOUND;
  auto loaded = std::make_shared<ProviderLibrary>();
  loaded->module = module;
  loaded->dllName = dllName;
  if (!serviceEntryName.empty())
    loaded->serviceEntry = Export<LPMSGSERVICEENTRY>(module, serviceEntryName.c_str());
  loaded->storeInit = Export<LPMSPROVIDERINIT>(module, "MSProviderInit");
  *library = std::move(loaded);
  return S_OK;
}

}  // namespace vn::mapirt
