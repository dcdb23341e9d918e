/*
 * Holds at most one loaded module per object, a null handle meaning none, so a repeated Load keeps
 * the module and each one is freed once.
 */
#include "support/external_library.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/kernel/text.h"
#include "support/support_core.h"

ExternalLibrary::ExternalLibrary(const WCHAR* fileName) {
  // A longer name is cut to 261 characters; null leaves it empty.
  if (fileName) wcsncpy_s(fileName_, kFileNameChars, fileName, _TRUNCATE);
}

ExternalLibrary::~ExternalLibrary() { FreeHeldModule(); }

void ExternalLibrary::FreeHeldModule() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}

int ExternalLibrary::Load() {
  if (module_) return 1;
  module_ = LoadLibraryW(fileName_);
  if (module_) return 1;
  lastLoadError_ = GetLastError();
  return 0;
}

void ExternalLibrary::Unload() { FreeHeldModule(); }

HMODULE ExternalLibrary::Detach() {
  HMODULE module = module_;
  // With the handle cleared, the destructor frees nothing and the caller owns the module.
  module_ = nullptr;
  return module;
}

VNClientLibrary::VNClientLibrary(VnsupCore* owner, const WCHAR* fileName) : ExternalLibrary(fileName), owner_(owner) {}

void VnsupSatelliteLibrary::Unload() {
  VnsupCore* owner = GetOwner() ? GetOwner() : &GetSupportCore();
  SetResourceModule(owner->GetModuleHandle());
  ExternalLibrary::Unload();
}
