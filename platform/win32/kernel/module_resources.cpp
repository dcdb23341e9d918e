/*
 * Keeps a process-wide table from module, type and name to resource bytes, which modules fill
 * through VnRegisterModuleResources and empty through VnUnregisterModuleResources. A module is
 * identified by the base address of its loaded image, which ModuleOfAddress derives from an
 * address inside it, so registration and look-up agree on the key. Entries point into the
 * registered arrays and copy nothing, so an array must stay in place until it is unregistered. One
 * mutex guards registration, removal and look-up.
 */
#include "win32/kernel/module_resources.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/win32/kernel/resource_registration.h"

namespace vnp {
namespace {

// module, type, name, the named type in upper case (empty for a numbered type), the
// resource's name in upper case (empty for a numbered resource)
using ResourceKey = std::tuple<uintptr_t, WORD, WORD, std::u16string, std::u16string>;

// Registration and look-up both build their keys here, so they meet whatever the ASCII case of the
// text. Null gives an empty key, which is how a numbered type or name is marked.
std::u16string TypeKey(const char16_t* text) {
  std::u16string key;
  for (const char16_t* c = text; c != nullptr && *c != 0; ++c) {
    key.push_back(*c >= u'a' && *c <= u'z' ? static_cast<char16_t>(*c - u'a' + u'A') : *c);
  }
  return key;
}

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

namespace {

bool FindResourceByKey(const ResourceKey& key, ResourceBytes* found) {
  ResourceTable& table = Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(key);
  if (it == table.entries.end()) return false;
  // The lock covers only the look-up: the pointer is handed out as registered and is usable only
  // while the module keeps its data.
  found->data = it->second.entry->data;
  found->size = it->second.entry->size;
  return true;
}

}  // namespace

bool FindModuleResource(HMODULE module, WORD type, WORD name, ResourceBytes* found) {
  return FindResourceByKey({reinterpret_cast<uintptr_t>(module), type, name, std::u16string(), std::u16string()},
                           found);
}

bool FindModuleResource(HMODULE module, const char16_t* typeName, WORD name, ResourceBytes* found) {
  if (typeName == nullptr || *typeName == 0) return false;
  // A named type is filed under number 0: type "Menu" with name 5 looks for {module, 0, 5, "MENU",
  // ""}, as registration stored it.
  return FindResourceByKey({reinterpret_cast<uintptr_t>(module), 0, name, TypeKey(typeName), std::u16string()},
                           found);
}

bool FindModuleResource(HMODULE module, WORD type, const char16_t* nameText, ResourceBytes* found) {
  if (nameText == nullptr || *nameText == 0) return false;
  return FindResourceByKey({reinterpret_cast<uintptr_t>(module), type, 0, std::u16string(), TypeKey(nameText)},
                           found);
}

}  // namespace vnp

extern "C" void VnRegisterModuleResources(const VnResourceEntry* entries, size_t count) {
  // The array's own address tells which module is registering; an address outside every loaded
  // image registers nothing.
  HMODULE module = vnp::ModuleOfAddress(entries);
  if (module == nullptr) return;
  vnp::ResourceTable& table = vnp::Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (size_t i = 0; i < count; ++i) {
    const bool named = entries[i].nameText != nullptr;
    const vnp::ResourceKey key{reinterpret_cast<uintptr_t>(module), entries[i].typeName != nullptr ? WORD{0} : entries[i].type,
                          named ? WORD{0} : entries[i].name, vnp::TypeKey(entries[i].typeName),
                          vnp::TypeKey(entries[i].nameText)};
    // When a key is registered twice the later entry wins, and unregistering the earlier array
    // then leaves it in place.
    table.entries[key] = {&entries[i], entries};
  }
}

extern "C" void VnUnregisterModuleResources(const VnResourceEntry* entries) {
  vnp::ResourceTable& table = vnp::Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    it = it->second.registration == entries ? table.entries.erase(it) : std::next(it);
  }
}
