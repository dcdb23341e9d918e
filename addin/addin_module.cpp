/*
 * Holds the add-in's one module object and its instance handle, which is null until
 * SetAddinInstance stores one.
 */
#include "addin/addin_module.h"

#include <atomic>

namespace {

vnp::atl::ComModule g_module;
std::atomic<HINSTANCE> g_instance{nullptr};

}  // namespace

vnp::atl::ComModule& AddinModule() { return g_module; }
HINSTANCE AddinInstance() { return g_instance.load(); }
void SetAddinInstance(HINSTANCE instance) { g_instance.store(instance); }
