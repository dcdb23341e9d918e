// The support core: the one process-wide support object of a deliverable. It knows its
// module, counts the module's live COM objects, holds the resource module and a string
// cache, chooses the registry root of the client settings and keeps the install locations
// read once at load. Filled on one thread at process attach, read without a lock after.
#pragma once

#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/types.h"
#include "support/external_library.h"
#include "support/file_creation_log.h"
#include "support/lock_order.h"

#include <atomic>
#include <mutex>

// Feature flags.
inline constexpr DWORD VNSUP_FEATURE_ALWAYS = 0x80000000;
inline constexpr DWORD VNSUP_FEATURE_ALWAYS_SET = 0x10;
inline constexpr DWORD VNSUP_FEATURE_RUN_AS_SERVICE = 0x1;
inline constexpr DWORD VNSUP_FEATURE_NO_ROAMING = 0x4;
inline constexpr DWORD VNSUP_FEATURE_PRIVATE_LOG_DIR = 0x8;
inline constexpr DWORD VNSUP_FEATURE_REMOTE_NAME_AS_LOCAL = 0x20;
inline constexpr DWORD VNSUP_FEATURE_PREPEND_HANDLE = 0x40;
inline constexpr DWORD VNSUP_FEATURE_USE_CRYPTOR = 0x80;
inline constexpr DWORD VNSUP_FEATURE_DOCUMENT_CLASS = 0x100;
inline constexpr DWORD VNSUP_FEATURE_TROUBLESHOOT_1 = 0x1000;
inline constexpr DWORD VNSUP_FEATURE_TROUBLESHOOT_2 = 0x2000;
inline constexpr DWORD VNSUP_FEATURE_NSX_AS_DRIVE = 0x10000;
inline constexpr DWORD VNSUP_FEATURE_PIPKIT = 0x40000000;

inline constexpr size_t kLocationChars = 260;  // MAX_PATH

// Identity and the (unused) trace lock: the system writes no trace output.
class FTraceRoot {
 public:
  static constexpr size_t kIdentityChars = 40;

  FTraceRoot() = default;
  FTraceRoot(const FTraceRoot&) = delete;
  FTraceRoot& operator=(const FTraceRoot&) = delete;
  virtual ~FTraceRoot() { DeleteLock(); }

  virtual void SetIdentity(const char* kind, const char* moduleName, const char* buildDate);
  virtual int IsTraceReady() { return 1; }
  virtual void FlushTrace() {}

  int CreateLock();
  void DeleteLock();
  CRITICAL_SECTION* GetLock() const { return lock_; }
  const char* GetKind() const { return kind_; }
  const char* GetModuleName() const { return moduleName_; }
  const char* GetBuildDate() const { return buildDate_; }

 private:
  CRITICAL_SECTION* lock_ = nullptr;
  char kind_[kIdentityChars] = {};
  char moduleName_[kIdentityChars] = {};
  char buildDate_[kIdentityChars] = {};
};

template <class Root>
class VnxLibRoot : public Root {};

// One string-table text at a time. Loads and the callers' copies run under the cache's own
// lock (`CopyString`, `WithText`), since strings are loaded on Outlook's thread and on
// workers alike.
class ResourceStringCache {
 public:
  static constexpr DWORD kGrowChars = 1024;

  ResourceStringCache() = default;
  ~ResourceStringCache() { Release(); }
  ResourceStringCache(const ResourceStringCache&) = delete;
  ResourceStringCache& operator=(const ResourceStringCache&) = delete;

  // The text of string `id`, valid until the next load; null when missing or out of memory.
  // Not synchronised: use CopyString from threads that share the cache.
  const WCHAR* Load(HINSTANCE module, UINT id);
  // Loads and copies under the lock into the caller's buffer (at most count - 1 characters);
  // the length copied, 0 when the string is missing.
  int CopyString(HINSTANCE module, UINT id, WCHAR* buffer, int count);
  // Answers what `use` makes of the text (null when missing) while holding the lock.
  template <typename Use>
  auto WithText(HINSTANCE module, UINT id, Use use) {
    std::lock_guard hold(mutex_);
    return use(Load(module, id));
  }
  void Release();
  DWORD GetCapacity() const { return capacity_; }

 private:
  OrderedMutex<LockLevel::kStringCache> mutex_;
  UINT lastId_ = 0;
  HINSTANCE lastModule_ = nullptr;
  DWORD capacity_ = 0;
  WCHAR* buffer_ = nullptr;
};

class VnsupCore : public VnxLibRoot<FTraceRoot>, public VnsupFileCreationLog, public VnsupSatelliteLibrary {
 public:
  static constexpr DWORD kDefaultMaxFolderItemCount = 4096;
  static constexpr DWORD kInitialPathBudget = 130;
  static constexpr DWORD kPathBudgetBase = 210;
  static constexpr size_t kIllegalCharsCapacity = 16;

  VnsupCore();
  ~VnsupCore() override;

  void SetIdentity(const char* kind, const char* moduleName, const char* buildDate) override;
  // Identity and module, version, flags, illegal characters, locations, log path; answers
  // the result of LoadLocations.
  virtual int Init(HINSTANCE module, const char* kind, const char* moduleName, const char* buildDate);

  int LoadFeatureFlags();
  int LoadIllegalPathChars();
  int LoadLocations();
  void SetWindowsVersion(DWORD version) { windowsVersion_ = version; }
  void SetModuleHandle(HINSTANCE module) { moduleHandle_ = module; }

  int GetLogsFolder(WCHAR* buffer, DWORD count);
  int GetWorkFolder(WCHAR* buffer);
  int GetCacheFolder(WCHAR* buffer);
  int GetDataFolder(WCHAR* buffer, int count);
  int GetLanguageDataFolder(WCHAR* buffer);
  int GetPathBudget() const;
  // The budget as the last LoadLocations left it (130 before any).
  DWORD GetStoredPathBudget() const { return pathBudget_; }

  HINSTANCE GetModuleHandle() const { return moduleHandle_; }
  HKEY GetRegistryRoot() const { return registryRoot_; }
  DWORD GetFeatureFlags() const { return featureFlags_; }
  DWORD GetWindowsVersion() const { return windowsVersion_; }
  DWORD GetMaxFolderItemCount() const { return maxFolderItemCount_; }
  const WCHAR* GetDocumentClassName() const { return documentClass_; }
  const WCHAR* GetIllegalPathChars() const { return illegalChars_; }
  const WCHAR* GetProgramsLocation() const { return programs_; }
  const WCHAR* GetDataLocation() const { return data_; }
  const WCHAR* GetWorkLocation() const { return work_; }
  const WCHAR* GetCacheLocation() const { return cache_; }

  // COM object and lock counts (DllCanUnloadNow wants both at 0); atomic.
  LONG IncrementObjectCount() { return objectCount_.fetch_add(1) + 1; }
  LONG DecrementObjectCount() { return objectCount_.fetch_sub(1) - 1; }
  LONG GetObjectCount() const { return objectCount_.load(); }
  LONG IncrementLockCount() { return lockCount_.fetch_add(1) + 1; }
  LONG DecrementLockCount() { return lockCount_.fetch_sub(1) - 1; }
  LONG GetLockCount() const { return lockCount_.load(); }

  ResourceStringCache& GetStringCache() { return strings_; }

  // Back to the state of static construction (tests run several attach sequences).
  void ResetSettings();

 private:
  HINSTANCE moduleHandle_ = nullptr;
  std::atomic<LONG> objectCount_{0};
  std::atomic<LONG> lockCount_{0};
  DWORD featureFlags_ = 0;
  ResourceStringCache strings_;
  DWORD windowsVersion_ = 0;
  HKEY registryRoot_;
  DWORD maxFolderItemCount_ = kDefaultMaxFolderItemCount;
  DWORD pathBudget_ = kInitialPathBudget;
  WCHAR documentClass_[16] = {};
  WCHAR illegalChars_[kIllegalCharsCapacity + 1] = {};
  WCHAR programs_[kLocationChars] = {};
  WCHAR data_[kLocationChars] = {};
  WCHAR work_[kLocationChars] = {};
  WCHAR cache_[kLocationChars] = {};
};

// The process-wide support core of this module, built on first use.
VnsupCore& GetSupportCore();

// Removes a final backslash unless the path is a drive root or a server root; 1 when removed.
int StripTrailingBackslash(WCHAR* path);
