#include "win32/kernel/module_resources.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>
#include <tuple>

#include "platform/win32/kernel/resource_registration.h"

namespace vnp {
namespace {

using ResourceKey = std::tuple<uintptr_t, WORD, WORD>;  // module, type, name

struct Registered {
  const VnResourceEntry* entry;
  const VnResourceEntry* registration;  // the array it came with, for unregistering
};

struct ResourceTable {
  std::mutex mutex;
  std::map<ResourceKey, Registered> entries;
};

ResourceTable& Resources() {
  static ResourceTable* table = new ResourceTable;  // modules unregister during exit
  return *table;
}

}  // namespace

HMODULE ModuleOfAddress(const void* address) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE ProgramModule() {
  static HMODULE program = [] {
    HMODULE found = nullptr;
    if (void* self = dlopen(nullptr, RTLD_LAZY)) {
      // The program's dynamic section lies inside its image, so it names the image's base.
      link_map* map = nullptr;
      if (dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) found = ModuleOfAddress(map->l_ld);
      dlclose(self);
    }
    return found;
  }();
  return program;
}

bool FindModuleResource(HMODULE module, WORD type, WORD name, ResourceBytes* found) {
  ResourceTable& table = Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find({reinterpret_cast<uintptr_t>(module), type, name});
  if (it == table.entries.end()) return false;
  found->data = it->second.entry->data;
  found->size = it->second.entry->size;
  return true;
}

}  // namespace vnp

extern "C" void VnRegisterModuleResources(const VnResourceEntry* entries, size_t count) {
  HMODULE module = vnp::ModuleOfAddress(entries);
  if (module == nullptr) return;
  vnp::ResourceTable& table = vnp::Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (size_t i = 0; i < count; ++i) {
    table.entries[{reinterpret_cast<uintptr_t>(module), entries[i].type, entries[i].name}] = {&entries[i], entries};
  }
}

extern "C" void VnUnregisterModuleResources(const VnResourceEntry* entries) {
  vnp::ResourceTable& table = vnp::Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    it = it->second.registration == entries ? table.entries.erase(it) : std::next(it);
  }
}
