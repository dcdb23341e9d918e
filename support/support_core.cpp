/*
 * Fills the process-wide core with settings, mostly from the registry, and answers requests for
 * folders and resource strings. Init runs the loads in a fixed order: the flags settle the
 * registry root, then the illegal characters and the locations are read through keys built on this
 * same object. Most folder getters copy from the loaded location fields, but the logs folder is
 * looked up at each call. Resource strings pass through a cache of one text whose buffer is
 * reused, so a pointer from it holds only until the next load.
 */
#include "support/support_core.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/sysinfo.h"
#include "platform/win32/kernel/text.h"
#include "platform/win32/registry/registry_read_batch.h"
#include "support/registry_keys.h"
#include "support/resource_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const WCHAR* kDefaultIllegalChars = u":\\/*?\"<>|";
constexpr const WCHAR* kLocationSection = u"Location\\x64";
constexpr const WCHAR* kDriverParametersKey = u"SYSTEM\\CurrentControlSet\\services\\HVNMRX\\Parameters";
constexpr size_t kLanguageSuffixChars = 5;  // "\%04X"

// A DWORD value as stored: false when the key or value is missing or not a REG_DWORD.
bool ReadStoredDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = REG_NONE;
  DWORD bytes = sizeof(*value);
  const LONG error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  // The type is checked as well as the size, since the text "1" with its terminator also takes 4
  // bytes.
  return error == ERROR_SUCCESS && type == REG_DWORD && bytes == sizeof(*value);
}

bool StoredFlag(HKEY root, const WCHAR* path, const WCHAR* name) {
  DWORD value = 0;
  return ReadStoredDword(root, path, name, &value) && value != 0;
}

// Null keeps the field's earlier text. strncpy writes no terminator when the text fills the space,
// so the last character is set by hand; with a capacity of 40, up to 39 characters are kept.
void CopyIdentity(char* field, size_t capacity, const char* text) {
  if (!text) return;
  std::strncpy(field, text, capacity - 1);
  field[capacity - 1] = 0;
}

int CopyLocation(WCHAR* buffer, size_t count, const WCHAR* location) {
  if (!buffer || count < 1) return 0;
  // _TRUNCATE cuts a long location to fit instead of failing, so the length answered is that of
  // the copy.
  wcsncpy_s(buffer, count, location, _TRUNCATE);
  return static_cast<int>(wcslen(buffer));
}

}  // namespace

void FTraceRoot::SetIdentity(const char* kind, const char* moduleName, const char* buildDate) {
  CopyIdentity(kind_, kIdentityChars, kind);
  CopyIdentity(moduleName_, kIdentityChars, moduleName);
  CopyIdentity(buildDate_, kIdentityChars, buildDate);
}

int FTraceRoot::CreateLock() {
  if (lock_) return 1;
  lock_ = new (std::nothrow) CRITICAL_SECTION;
  if (!lock_) return 0;
  InitializeCriticalSection(lock_);
  return 1;
}

void FTraceRoot::DeleteLock() {
  if (!lock_) return;
  DeleteCriticalSection(lock_);
  delete lock_;
  lock_ = nullptr;
}

const WCHAR* ResourceStringCache::Load(HINSTANCE module, UINT id) {
  if (buffer_ && lastId_ == id && lastModule_ == module) return buffer_;
  // The id stays cleared until the new text is in place and is recorded with its module only after
  // the copy.
  lastId_ = 0;
  const WCHAR* text = nullptr;
  const int length = vnsup::FindResourceText(module, id, &text);
  if (length <= 0) return nullptr;
  // The buffer grows in steps and keeps room beyond the text and its terminator.
  const DWORD needed = (static_cast<DWORD>(length) + 2 + kGrowChars - 1) / kGrowChars * kGrowChars;
  // A length of 1022 needs 1024 characters, 1023 needs 2048. The old text is no longer wanted, so
  // the buffer is freed and allocated anew rather than resized; a shorter text keeps the larger
  // buffer.
  if (!buffer_ || capacity_ < needed) {
    std::free(buffer_);
    buffer_ = static_cast<WCHAR*>(std::malloc(needed * sizeof(WCHAR)));
    capacity_ = buffer_ ? needed : 0;
    if (!buffer_) return nullptr;
  }
  std::memcpy(buffer_, text, static_cast<size_t>(length) * sizeof(WCHAR));
  // String-table entries carry no terminator of their own, so the copy gets one.
  buffer_[length] = 0;
  lastId_ = id;
  lastModule_ = module;
  return buffer_;
}

int ResourceStringCache::CopyString(HINSTANCE module, UINT id, WCHAR* buffer, int count) {
  if (!buffer || count < 1) return 0;
  // Load and copy share one hold of the lock; otherwise another thread's load could overwrite or
  // free the text during the copy.
  return WithText(module, id, [&](const WCHAR* text) {
    buffer[0] = 0;
    if (!text) return 0;
    wcsncpy_s(buffer, static_cast<size_t>(count), text, _TRUNCATE);
    return static_cast<int>(wcslen(buffer));
  });
}

void ResourceStringCache::Release() {
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  lastId_ = 0;
}

VnsupCore::VnsupCore() : VnsupSatelliteLibrary(this) { ResetSettings(); }

VnsupCore::~VnsupCore() {
  strings_.Release();
  if (VnsupSatelliteLibrary::GetModule()) VnsupSatelliteLibrary::Unload();
}

// Also gives registryRoot_ its first value, as that field has no initializer. The object and lock
// counts, the module handle and the Windows version are not touched.
void VnsupCore::ResetSettings() {
  featureFlags_ = 0;
  registryRoot_ = HKEY_CURRENT_USER;
  maxFolderItemCount_ = kDefaultMaxFolderItemCount;
  pathBudget_ = kInitialPathBudget;
  wcscpy_s(documentClass_, u"File");
  wcscpy_s(illegalChars_, kDefaultIllegalChars);
  programs_[0] = data_[0] = work_[0] = cache_[0] = 0;
  ClearPath();
}

void VnsupCore::SetIdentity(const char* kind, const char* moduleName, const char* buildDate) {
  FTraceRoot::SetIdentity(kind, moduleName, buildDate);
}

int VnsupCore::Init(HINSTANCE module, const char* kind, const char* moduleName, const char* buildDate) {
  SetIdentity(kind, moduleName, buildDate);
  if (module) moduleHandle_ = module;
  windowsVersion_ = GetVersion();
  int located = 0;
  {
    // Some twenty values read one by one: one snapshot of the registry, its locks taken once.
    vnp::RegistryReadBatch reads;
    LoadFeatureFlags();
    LoadIllegalPathChars();
    located = LoadLocations();
  }
  GetPath(*this);
  return located;
}

int VnsupCore::LoadFeatureFlags() {
  DWORD flags = VNSUP_FEATURE_ALWAYS | VNSUP_FEATURE_ALWAYS_SET;
  // The root must be settled before the VNClientRegistryKey objects below are built on this core.
  // RunAsService is therefore read straight from HKEY_LOCAL_MACHINE.
  registryRoot_ = HKEY_CURRENT_USER;
  if (StoredFlag(HKEY_LOCAL_MACHINE, kClientKeyPath, u"RunAsService")) {
    flags |= VNSUP_FEATURE_RUN_AS_SERVICE;
    registryRoot_ = HKEY_LOCAL_MACHINE;
  }
  if (StoredFlag(HKEY_LOCAL_MACHINE, kClientKeyPath, u"NsxAsDrive")) flags |= VNSUP_FEATURE_NSX_AS_DRIVE;
  DWORD noRoaming = 0;
  // A DWORD stored for the user wins even when it is 0: a user's 0 over a machine's 1 leaves the
  // flag off. The machine's value is read only when the user has none.
  if (!ReadStoredDword(HKEY_CURRENT_USER, kClientKeyPath, u"NoRoaming", &noRoaming)) {
    ReadStoredDword(HKEY_LOCAL_MACHINE, kClientKeyPath, u"NoRoaming", &noRoaming);
  }
  if (noRoaming) flags |= VNSUP_FEATURE_NO_ROAMING;
  if (StoredFlag(HKEY_CURRENT_USER, kClientKeyPath, u"Pipkit")) flags |= VNSUP_FEATURE_PIPKIT;

  VNClientRegistryKey support(u"VNSUP\\Settings", *this);
  const DWORD level = support.QueryDword(u"TroubleshootLevel", 0);
  if (level == 1) flags |= VNSUP_FEATURE_TROUBLESHOOT_1;
  if (level == 2) flags |= VNSUP_FEATURE_TROUBLESHOOT_2;
  if (support.QueryDword(u"UseCryptor", 0)) flags |= VNSUP_FEATURE_USE_CRYPTOR;
  if (support.QueryDword(u"KestrinDocClassId", 0)) flags |= VNSUP_FEATURE_DOCUMENT_CLASS;
  if (support.QueryDword(u"PrivateLogDir", 0)) flags |= VNSUP_FEATURE_PRIVATE_LOG_DIR;
  wcscpy_s(documentClass_, (flags & VNSUP_FEATURE_DOCUMENT_CLASS) ? u"Document" : u"File");

  VNClientRegistryKey drive(u"VnNsx\\Settings", *this);
  if (drive.QueryDword(u"RemoteFileNameAsLocalFileName", 0)) flags |= VNSUP_FEATURE_REMOTE_NAME_AS_LOCAL;
  if (drive.QueryDword(u"PrependHandleToFileName", 0)) flags |= VNSUP_FEATURE_PREPEND_HANDLE;
  maxFolderItemCount_ = drive.QueryDword(u"MaxFolderItemCount", kDefaultMaxFolderItemCount);
  featureFlags_ = flags;
  return 1;
}

int VnsupCore::LoadIllegalPathChars() {
  VNClientRegistryKey orbel(u"VnOrbel\\Settings", *this);
  WCHAR chars[kIllegalCharsCapacity];
  const LONG error = orbel.QueryString(u"IllegalPathNameChars", chars, kIllegalCharsCapacity);
  // Only a missing value brings back the built-in set; a value stored as empty text leaves no
  // illegal characters.
  if (error == ERROR_FILE_NOT_FOUND) {
    wcscpy_s(illegalChars_, kDefaultIllegalChars);
  } else {
    wcscpy_s(illegalChars_, chars);
  }
  return 1;
}

int VnsupCore::LoadLocations() {
  VNClientRegistryKey locations(kLocationSection, *this);
  // Without the key, the location fields and the stored budget keep their earlier values.
  if (locations.Open() != ERROR_SUCCESS) return 0;
  struct {
    const WCHAR* name;
    WCHAR* field;
  } const values[] = {{u"Programs", programs_}, {u"Data", data_}, {u"Work", work_}, {u"Cache", cache_}};
  for (const auto& value : values) {
    locations.QueryString(value.name, value.field, kLocationChars);
    StripTrailingBackslash(value.field);
  }
  // Work has to be loaded and stripped first, because the budget is 210 less its length: 40
  // characters leave 170.
  pathBudget_ = static_cast<DWORD>(GetPathBudget());
  // Work and Cache may be missing; Programs and Data decide the result.
  return (programs_[0] && data_[0]) ? 1 : 0;
}

int VnsupCore::GetLogsFolder(WCHAR* buffer, DWORD count) {
  if (!buffer || count == 0) return 0;
  VNClientRegistryKey locations(kLocationSection, *this);
  // A value that exists but is empty counts as missing, here and for the driver's key, so the
  // search goes on to the next source.
  if (locations.QueryString(u"Logs", buffer, count) == ERROR_SUCCESS && buffer[0]) {
    return static_cast<int>(wcslen(buffer));
  }
  RegistryKey driver(HKEY_LOCAL_MACHINE, kDriverParametersKey);
  const LONG error = driver.QueryString(u"LogFolder", buffer, count);
  driver.Close();
  if (error == ERROR_SUCCESS && buffer[0]) return static_cast<int>(wcslen(buffer));
  const DWORD length = GetTempPathW(count, buffer);
  // GetTempPathW answers the size it needs when the buffer is too small, so a length of count or
  // more means that no path was stored.
  if (length == 0 || length >= count) buffer[0] = 0;
  return static_cast<int>(wcslen(buffer));
}

// The buffer must hold kLocationChars characters, as no size is passed.
int VnsupCore::GetWorkFolder(WCHAR* buffer) { return CopyLocation(buffer, kLocationChars, work_); }

int VnsupCore::GetCacheFolder(WCHAR* buffer) { return CopyLocation(buffer, kLocationChars, cache_); }

int VnsupCore::GetDataFolder(WCHAR* buffer, int count) {
  if (count < 1) return 0;
  return CopyLocation(buffer, static_cast<size_t>(count), data_);
}

int VnsupCore::GetLanguageDataFolder(WCHAR* buffer) {
  const WORD language = GetLanguageId();
  // Keeps room for the suffix: at most 254 characters are copied, 5 more follow, and the
  // terminator takes the last of the 260. Language 0x0407 appends "\0407"; language 0 appends
  // nothing.
  const size_t room = language ? kLocationChars - kLanguageSuffixChars : kLocationChars;
  int length = CopyLocation(buffer, room, data_);
  if (length > 0 && language) {
    length += _snwprintf(buffer + length, kLocationChars - static_cast<size_t>(length), u"\\%04X", language);
  }
  return length;
}

// Computed from the work folder at each call: with none loaded it answers 210, whereas the stored
// budget starts at 130.
int VnsupCore::GetPathBudget() const { return static_cast<int>(kPathBudgetBase - wcslen(work_)); }

VnsupCore& GetSupportCore() {
  static VnsupCore core;
  return core;
}

int StripTrailingBackslash(WCHAR* path) {
  if (!path) return 0;
  const size_t length = wcslen(path);
  if (length == 0 || path[length - 1] != u'\\') return 0;
  if (length == 1) return 0;                      // the root "\\"
  if (length == 3 && path[1] == u':') return 0;  // drive root
  // "\\server\" is kept because the first backslash after the name is also the last character;
  // "\\server\share\" goes on to lose its final one.
  if (length > 2 && path[0] == u'\\' && path[1] == u'\\') {
    const WCHAR* first = wcschr(path + 2, u'\\');
    if (first == path + length - 1) return 0;  // server root
  }
  path[length - 1] = 0;
  return 1;
}
