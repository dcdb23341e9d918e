// The module of an in-process COM server: its lock count, which every live object, every
// class-object reference and every LockServer(TRUE) holds, and the DllCanUnloadNow it
// answers.
#pragma once

#include <atomic>

#include "platform/ole/unknown.h"

namespace vnp::atl {

class ComModule {
 public:
  LONG Lock() { return ++locks_; }
  LONG Unlock() { return --locks_; }
  LONG LockCount() const { return locks_.load(); }
  // S_OK only while nothing holds the module.
  HRESULT DllCanUnloadNow() const { return locks_.load() == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<LONG> locks_{0};
};

// Holds one count of its module for as long as it lives; objects of the server derive from it.
class ModuleLock {
 public:
  explicit ModuleLock(ComModule& module) : module_(module) { module_.Lock(); }
  ~ModuleLock() { module_.Unlock(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

 private:
  ComModule& module_;
};

}  // namespace vnp::atl
