// Libraries loaded by file name on demand: the plain holder (the add-in loads the provider
// with it), the client-library holder of the support core, and the satellite holder that
// keeps the module whose string table and dialogs the system shows.
#pragma once

#include "platform/win32/kernel/types.h"

#include <atomic>

class VnsupCore;

class ExternalLibrary {
 public:
  static constexpr size_t kFileNameChars = 262;

  explicit ExternalLibrary(const WCHAR* fileName);
  ExternalLibrary(const ExternalLibrary&) = delete;
  ExternalLibrary& operator=(const ExternalLibrary&) = delete;
  // Not virtual by design: holders are destroyed through their own type.
  ~ExternalLibrary();

  // 1 when the library is loaded (at once when already held); 0 with the error kept.
  virtual int Load();
  virtual void Unload();
  // Hands the module over to the caller without freeing it.
  virtual HMODULE Detach();

  HMODULE GetModule() const { return module_; }
  DWORD GetLastLoadError() const { return lastLoadError_; }
  const WCHAR* GetFileName() const { return fileName_; }

 protected:
  void FreeHeldModule();

 private:
  DWORD lastLoadError_ = 0;
  WCHAR fileName_[kFileNameChars] = {};
  HMODULE module_ = nullptr;
};

class VNClientLibrary : public ExternalLibrary {
 public:
  // Empty name; owned by the given core (the process-wide one when none is given).
  explicit VNClientLibrary(VnsupCore* owner = nullptr, const WCHAR* fileName = nullptr);

  VnsupCore* GetOwner() const { return owner_; }

 private:
  VnsupCore* owner_;
};

class VnsupSatelliteLibrary : public VNClientLibrary {
 public:
  explicit VnsupSatelliteLibrary(VnsupCore* owner = nullptr, const WCHAR* fileName = nullptr)
      : VNClientLibrary(owner, fileName) {}

  // Puts the owner's own module back as resource module before the satellite is freed.
  void Unload() override;

  HINSTANCE GetResourceModule() const { return resourceModule_.load(); }
  void SetResourceModule(HINSTANCE module) { resourceModule_.store(module); }
  WORD GetLanguageId() const { return languageId_; }
  void SetLanguageId(WORD languageId) { languageId_ = languageId; }

 private:
  // Read by string loads on any thread.
  std::atomic<HINSTANCE> resourceModule_{nullptr};
  WORD languageId_ = 0;
};
