#include "support/core_link.h"

#include <atomic>

namespace {

// Constant-initialised, so objects built during static initialisation count too.
std::atomic<LONG> g_objectCount{0};
std::atomic<HINSTANCE> g_resourceModule{nullptr};

}  // namespace

LONG VnsupIncrementObjectCount() { return g_objectCount.fetch_add(1) + 1; }

LONG VnsupDecrementObjectCount() { return g_objectCount.fetch_sub(1) - 1; }

LONG VnsupGetObjectCount() { return g_objectCount.load(); }

HINSTANCE VnsupGetResourceModule() { return g_resourceModule.load(); }

void VnsupSetResourceModule(HINSTANCE module) { g_resourceModule.store(module); }
