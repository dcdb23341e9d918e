// LoadTypeLib from a library's resource "TYPELIB" 1, and the TypeLib and Interface keys of
// the registry: RegisterTypeLib, UnRegisterTypeLib, LoadRegTypeLib.
#include <memory>
#include <new>
#include <string>

#include "ole/registry_values.h"
#include "ole/type_library.h"
#include "platform/ole/bstr.h"
#include "platform/ole/com.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/registry/registry.h"
#include "win32/kernel/module_resources.h"

namespace {

// Loads type libraries from module resources and maintains the registry keys that lead from a
// library's GUID and version to its file. Loading by registration only looks up a path and passes
// it to loading by path, which opens the module and has its resource parsed into a new library
// object. Registration writes the version key first and then one key for each dual interface.
// Removal loads the registered library again to learn its interfaces, so the version key and the
// file must still be there when it starts. Both directions build their key paths with the same
// helpers.
constexpr char16_t kTypeLibResourceType[] = u"TYPELIB";
constexpr WORD kTypeLibResourceId = 1;
constexpr char16_t kPlatformKey[] = u"win64";

// The buffer has room for the 38 characters of the braced form and the terminator, so the result
// of the conversion is not checked.
std::u16string GuidText(REFGUID guid) {
  OLECHAR text[CHARS_IN_GUID];
  StringFromGUID2(guid, text, CHARS_IN_GUID);
  return text;
}

// Takes the lowest digit first and inserts each at the front: 26 gives "a", then "1a". The loop
// runs once even for zero, which therefore gives "0" and not an empty key name.
std::u16string HexNumber(unsigned value) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// HKCR\TypeLib\{libid}\<major>.<minor>, the version written in hexadecimal as the registry keeps it.
std::u16string VersionKey(REFGUID libid, WORD major, WORD minor) {
  // Version 1.10 becomes "1.a", so a decimal version in a path would miss the key.
  return u"TypeLib\\" + GuidText(libid) + u"\\" + HexNumber(major) + u"." + HexNumber(minor);
}

// Creates the key with its missing parents, then writes one text value; a null name writes the
// key's default value.
HRESULT SetString(const std::u16string& keyPath, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    // The size is in bytes and includes the terminator: "0" is two characters, so four bytes.
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Takes over the BSTR and frees it, so the caller must not use it afterwards. Null gives an empty
// string.
std::u16string BstrText(BSTR text) {
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  return copy;
}

// Deletes key, then its parent while that is left empty, up to (not including) stop.
void DeleteUpTo(std::u16string key, const std::u16string& stop) {
  SHDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  // With stop "TypeLib", the key TypeLib\{libid}\1.0 is first cut to TypeLib\{libid}, which is
  // examined; the next cut would give TypeLib itself and ends the loop.
  for (size_t cut = key.rfind(u'\\'); cut != std::u16string::npos && key.substr(0, cut) != stop;
       cut = key.rfind(u'\\')) {
    key.resize(cut);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    DWORD subKeys = 0;
    DWORD values = 0;
    RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(opened);
    // Another version or a value still lives here, so this key and all its parents have to stay.
    if (subKeys != 0 || values != 0) return;
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  }
}

}  // namespace

namespace vnp {

HRESULT LoadModuleTypeLib(HMODULE module, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  ResourceBytes found;
  if (!FindModuleResource(module, kTypeLibResourceType, kTypeLibResourceId, &found)) return TYPE_E_CANTLOADLIBRARY;
  // Held by a shared_ptr because the library object shares ownership of the description.
  auto description = std::make_shared<atl::IdlLibrary>();
  atl::IdlError error;
  // Outside bytes: the description is checked as it is read, and nothing of it is kept
  // inside the module, which may be unloaded.
  if (!atl::ParseIdl(std::string_view(static_cast<const char*>(found.data), found.size), description.get(), &error)) {
    return TYPE_E_CANTLOADLIBRARY;
  }
  return CreateTypeLibrary(std::move(description), library);
}

}  // namespace vnp

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  if (path == nullptr || *path == 0) return E_INVALIDARG;
  // The program's own library is read where it is: a program is not loaded as a library.
  WCHAR programPath[MAX_PATH];
  // A length of 0 means failure and MAX_PATH means the path was cut off; in both cases the
  // comparison is skipped and the path is loaded like any other.
  const DWORD length = GetModuleFileNameW(vnp::ProgramModule(), programPath, MAX_PATH);
  // The match is exact, including case; another spelling of the same path goes through
  // LoadLibraryW.
  if (length > 0 && length < MAX_PATH && std::u16string_view(programPath) == std::u16string_view(path)) {
    return vnp::LoadModuleTypeLib(vnp::ProgramModule(), library);
  }
  HMODULE module = LoadLibraryW(path);
  if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
  const HRESULT hr = vnp::LoadModuleTypeLib(module, library);
  // Released whether or not the library could be read, since the description was parsed into
  // memory of its own.
  FreeLibrary(module);
  return hr;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  // The locale is a key level of its own, also in hexadecimal: lcid 1033 looks under "409\win64".
  const std::u16string path =
      vnp::ReadClassesRootString(VersionKey(libid, major, minor) + u"\\" + HexNumber(lcid) + u"\\" + kPlatformKey);
  if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
  return LoadTypeLib(path.c_str(), library);
}

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (library == nullptr || fullPath == nullptr) return E_INVALIDARG;
  TLIBATTR* attributes = nullptr;
  HRESULT hr = library->GetLibAttr(&attributes);
  if (FAILED(hr)) return hr;
  // Copied out because the attributes are released before the interface keys need the GUID.
  const GUID libid = attributes->guid;
  const std::u16string versionKey = VersionKey(libid, attributes->wMajorVerNum, attributes->wMinorVerNum);
  // The same text as the last part of versionKey; each interface key stores it to say which
  // version describes it.
  const std::u16string version = HexNumber(attributes->wMajorVerNum) + u"." + HexNumber(attributes->wMinorVerNum);
  library->ReleaseTLibAttr(attributes);

  // Index -1 asks for the documentation of the library itself. If no text comes back, help stays
  // null and the default value is written empty.
  BSTR help = nullptr;
  library->GetDocumentation(-1, nullptr, &help, nullptr, nullptr);
  hr = SetString(versionKey, nullptr, BstrText(help));
  // Locale 0, the neutral one, is the level that a load with lcid 0 reads.
  if (SUCCEEDED(hr)) hr = SetString(versionKey + u"\\0\\" + kPlatformKey, nullptr, fullPath);
  if (SUCCEEDED(hr)) hr = SetString(versionKey + u"\\FLAGS", nullptr, u"0");
  if (SUCCEEDED(hr)) hr = SetString(versionKey + u"\\HELPDIR", nullptr, helpDir != nullptr ? helpDir : u"");

  // Each dual interface is marshalled by the automation marshaller from this library.
  for (UINT i = 0; SUCCEEDED(hr) && i < library->GetTypeInfoCount(); ++i) {
    ITypeInfo* typeInfo = nullptr;
    if (FAILED(library->GetTypeInfo(i, &typeInfo))) continue;
    TYPEATTR* type = nullptr;
    if (SUCCEEDED(typeInfo->GetTypeAttr(&type))) {
      if (type->typekind == TKIND_INTERFACE && (type->wTypeFlags & TYPEFLAG_FDUAL) != 0) {
        const std::u16string key = u"Interface\\" + GuidText(type->guid);
        BSTR name = nullptr;
        typeInfo->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr);
        hr = SetString(key, nullptr, BstrText(name));
        if (SUCCEEDED(hr)) hr = SetString(key + u"\\ProxyStubClsid32", nullptr, GuidText(CLSID_PSOAInterface));
        if (SUCCEEDED(hr)) hr = SetString(key + u"\\TypeLib", nullptr, GuidText(libid));
        if (SUCCEEDED(hr)) hr = SetString(key + u"\\TypeLib", u"Version", version);
      }
      // Reached after a failed write too; the attributes go back to the type information before
      // that is released.
      typeInfo->ReleaseTypeAttr(type);
    }
    typeInfo->Release();
  }
  return hr;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  // Only the win64 path is ever written by registration, so no other system kind can be
  // registered.
  if (syskind != SYS_WIN64) return TYPE_E_LIBNOTREGISTERED;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadRegTypeLib(libid, major, minor, lcid, &library);
  if (FAILED(hr)) return hr;
  // Only the interface keys that name this library as theirs.
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    ITypeInfo* typeInfo = nullptr;
    if (FAILED(library->GetTypeInfo(i, &typeInfo))) continue;
    TYPEATTR* type = nullptr;
    if (SUCCEEDED(typeInfo->GetTypeAttr(&type))) {
      const std::u16string key = u"Interface\\" + GuidText(type->guid);
      // Compares the owner stored under the interface key, because another library may have
      // registered the same interface since; its key must survive.
      if (type->typekind == TKIND_INTERFACE && vnp::ReadClassesRootString(key + u"\\TypeLib") == GuidText(libid)) {
        SHDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
      }
      typeInfo->ReleaseTypeAttr(type);
    }
    typeInfo->Release();
  }
  library->Release();
  // Comes last because loading the library above reads its path from this key. The {libid} key
  // goes too once no other version is left in it.
  DeleteUpTo(VersionKey(libid, major, minor), u"TypeLib");
  return S_OK;
}
