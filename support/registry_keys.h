// Registry keys: a plain key on a root and sub key path, the kind that also reads a
// ProgID's current version, and the kind that names a section of the client's settings key.
// Keys open on first use and stay open until closed; a key open for reading is opened again
// when a write or a delete needs more rights. Nothing here caches values.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/registry/registry.h"
#include "support/wide_strings.h"

// The client's settings key and the maker key above it, relative to a registry root.
inline constexpr const WCHAR* kClientKeyPath = u"Software\\Halvik\\Vantorial Client";
inline constexpr const WCHAR* kMakerKeyPath = u"Software\\Halvik";

class VnsupCore;

class RegistryKey {
 public:
  RegistryKey(HKEY root, const WCHAR* subKey) : root_(root), subKey_(subKey) {}

  // Each answers the Win32 error code (0 for success); a null value name is the default value.
  LONG QueryString(const WCHAR* valueName, WCHAR* buffer, DWORD count);
  DWORD QueryDword(const WCHAR* valueName, DWORD defaultValue);
  LONG SetDword(const WCHAR* valueName, DWORD value);
  LONG WriteString(const WCHAR* valueName, const WCHAR* text);
  // Creates the key when none is open; 0 at once when a key is open, whatever its rights.
  LONG Create();
  // Opens for reading when nothing is open yet (a key that does not exist: ERROR_FILE_NOT_FOUND).
  LONG Open() { return EnsureOpen(KEY_READ); }
  LONG DeleteSubKey(const WCHAR* subKeyName);
  void Close();
  // A sub-key of this key as a key of its own, open with `access` (OpenSubKey) or created for
  // writing (CreateSubKey); this key is opened first when it is not (ERROR_INVALID_HANDLE
  // when it cannot be). The sub-key names itself relative to this key's open handle, which
  // must stay open while the sub-key is used. Answers the Win32 error code.
  LONG OpenSubKey(const WCHAR* name, std::unique_ptr<RegistryKey>* out, REGSAM access);
  LONG CreateSubKey(const WCHAR* name, std::unique_ptr<RegistryKey>* out);

  // "Version" as major.minor into (major << 16) | minor: S_OK, S_FALSE for 0, E_FAIL.
  HRESULT ReadVersionValue(DWORD* version);

  HKEY GetOpenKey() const { return key_; }
  DWORD GetDisposition() const { return disposition_; }
  void SetExtraRights(REGSAM rights) { extraRights_ = rights; }

 protected:
  LONG EnsureOpen(REGSAM rights);
  LONG EnsureCreated();
  void SetSubKey(const WCHAR* subKey) { subKey_ = subKey; }
  // The ProgID search of RegistryKey2, on the default value of this key.
  HRESULT ReadCurVerMajorOf(const WCHAR* name, DWORD* version);

 private:
  bool HasRights(REGSAM rights) const;
  void Forget();
  // The new key of OpenSubKey and CreateSubKey, holding `opened`.
  LONG AdoptSubKey(const WCHAR* name, HKEY opened, REGSAM rights, std::unique_ptr<RegistryKey>* out);

  HKEY root_;
  HKEY key_ = nullptr;
  REGSAM openRights_ = 0;  // the rights key_ was opened or created with
  const WCHAR* subKey_;
  DWORD disposition_ = 0;
  REGSAM extraRights_ = 0;
  std::u16string ownedSubKey_;  // a sub-key's name, which subKey_ points into
};

class RegistryKey2 : public RegistryKey {
 public:
  RegistryKey2(HKEY root, const WCHAR* subKey, const WCHAR* name = nullptr) : RegistryKey(root, subKey), name_(name) {}

  // The default value "<name>.<n>" as n << 16: S_OK, S_FALSE for 0, E_FAIL when unreadable,
  // E_UNEXPECTED when the name or the '.' after it is missing.
  HRESULT ReadCurVerMajor(DWORD* version) { return ReadCurVerMajorOf(name_, version); }

 protected:
  const WCHAR* name_;
};

// A section of the client key ("VNCMS\Settings"; ".." is the client key, "..\.." the maker key)
// under the support core's registry root.
class VNClientRegistryKey : public RegistryKey2 {
 public:
  VNClientRegistryKey(const WCHAR* section, VnsupCore& core);
  explicit VNClientRegistryKey(const WCHAR* section);
  virtual ~VNClientRegistryKey();
  VNClientRegistryKey(const VNClientRegistryKey&) = delete;
  VNClientRegistryKey& operator=(const VNClientRegistryKey&) = delete;

  // Rebuilds the full path from a section name; never null (empty when out of memory).
  virtual const WCHAR* BuildPath(const WCHAR* section);

 private:
  GMemTString path_;
};

// Copies a text (null as empty) with its terminator into a new zeroed global block: 1 or 0.
int GlobalAllocCopy(const WCHAR* text, WCHAR** out);
