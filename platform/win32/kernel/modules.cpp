// Loadable modules over the host's dynamic loader: Windows names, the search that never
// looks in the current directory, reference counts and DllMain under one loader lock.
#include "platform/win32/kernel/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/kernel/errors.h"
#include "win32/kernel/case_fold.h"
#include "win32/kernel/module_resources.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

typedef BOOL (*DllEntryPoint)(HINSTANCE, DWORD, LPVOID);

constexpr DWORD kSkipsDllMain = DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
// Load refuses any flag outside this set. Of the accepted ones, only those in kSkipsDllMain change
// what it does.
constexpr DWORD kKnownFlags = kSkipsDllMain | LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
// Two literals, because a hex escape takes in every hex digit that follows: written in one piece,
// the E of ELF would become part of the escape.
constexpr char kElfMagic[] = "\x7F" "ELF";
constexpr char16_t kWindowsLibraryExtension[] = u".dll";
constexpr char kHostLibraryExtension[] = ".so";
constexpr char kHostLibraryPrefix[] = "lib";  // CMake's default for shared libraries

// A module loaded through LoadLibrary.
struct LoadedModule {
  void* handle = nullptr;  // the dynamic loader's
  // Successful loads not yet matched by FreeLibrary. The entry holds a single dlopen reference
  // however high this count goes.
  int references = 0;
  bool attached = false;  // DllMain saw DLL_PROCESS_ATTACH
};

struct Loader {
  std::recursive_mutex lock;  // the loader lock: DllMain may load other modules
  // Keyed by the image's base address, which is also the value of the HMODULE.
  std::map<uintptr_t, LoadedModule> modules;
};

Loader& TheLoader() {
  static Loader* loader = new Loader;  // modules may be freed during exit
  return *loader;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // A path that cannot be resolved is returned as given, so the result is empty only for an empty
  // path.
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string ProgramPath() { return RealPath("/proc/self/exe"); }

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "/opt/a.so" gives "/opt", "/a.so" gives "/" and a bare "a.so" gives ".".
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// The host path of a module, or "" when the handle names none.
std::string ModulePath(HMODULE module) {
  if (module == ProgramModule()) return ProgramPath();
  Dl_info info;
  // dladdr accepts any address inside an image, so the base is compared too: a pointer into the
  // middle of a module is not a handle.
  if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fbase != module || info.dli_fname == nullptr) {
    return std::string();
  }
  return RealPath(info.dli_fname);
}

// "X.dll" -> "X.so"; a name without an extension gets ".so"; "X." means no extension.
std::u16string HostLibraryName(std::u16string_view name) {
  std::u16string mapped(name);
  size_t dot = mapped.find_last_of(u'.');
  if (dot == std::u16string::npos) return mapped + u".so";
  if (dot + 1 == mapped.size()) return mapped.substr(0, dot);
  // "Foo.DLL" becomes "Foo.so", while a name with another extension, such as "foo.drv", is kept as
  // it is.
  if (EqualsIgnoreCase(std::u16string_view(mapped).substr(dot), kWindowsLibraryExtension)) {
    return mapped.substr(0, dot) + u".so";
  }
  return mapped;
}

bool IsElfFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  // A file shorter than four bytes gives a short read and so does not count as ELF.
  bool elf = read(fd, magic, sizeof magic) == 4 && memcmp(magic, kElfMagic, 4) == 0;
  close(fd);
  return elf;
}

// Finds a library file: a name with a folder there only; a bare name in the folder of the
// module that asks and in the program's folder (each as "X.so", then "libX.so").
std::string FindLibrary(std::u16string_view fileName, const void* caller) {
  std::u16string hostName = HostLibraryName(fileName);
  if (hostName.find_first_of(u"\\/") != std::u16string::npos) {
    HostPath where;
    if (ResolveHostPath(hostName.c_str(), &where) == ERROR_SUCCESS && where.exists) return where.path;
    return std::string();
  }
  // The caller's folder comes first, so a module finds its own neighbours before a file of the
  // same name beside the program. A caller in no known module leaves an empty folder, which the
  // loop skips.
  std::string callerPath = ModulePath(ModuleOfAddress(caller));
  std::string folders[] = {callerPath.empty() ? std::string() : FolderOf(callerPath), FolderOf(ProgramPath())};
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    // Both spellings are tried in one folder before the next: for "Foo.dll", a "libFoo.so" beside
    // the caller wins over a "Foo.so" beside the program.
    for (std::u16string candidate : {hostName, Utf8ToUtf16(kHostLibraryPrefix) + hostName}) {
      HostPath where;
      std::u16string full = HostToWindowsPath(folder) + u"\\" + candidate;
      if (ResolveHostPath(full.c_str(), &where) == ERROR_SUCCESS && where.exists) return where.path;
    }
  }
  return std::string();
}

HMODULE BaseOfHandle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  // l_ld is a real address in the image, whereas l_addr is a relocation offset and need not equal
  // the image's start.
  return ModuleOfAddress(map->l_ld);
}

// A symbol the module itself defines (dlsym would also find its dependencies' symbols).
void* OwnSymbol(HMODULE module, void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  // Without this test, a module lacking its own DllMain could have a dependency's DllMain run in
  // its name.
  return symbol != nullptr && ModuleOfAddress(symbol) == module ? symbol : nullptr;
}

// A loader handle for any loaded module, without taking a reference we would keep.
void* HandleOfModule(HMODULE module) {
  // Call with the loader lock held. A module in the table yields the entry's own handle, which the
  // caller must not close; for any other module a fresh reference is taken, which the caller must
  // give back with dlclose.
  Loader& loader = TheLoader();
  auto it = loader.modules.find(reinterpret_cast<uintptr_t>(module));
  if (it != loader.modules.end()) return it->second.handle;
  if (module == ProgramModule()) return dlopen(nullptr, RTLD_LAZY);
  std::string path = ModulePath(module);
  return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

HMODULE Load(LPCWSTR fileName, DWORD flags, const void* caller) {
  if (fileName == nullptr || *fileName == 0 || (flags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = FindLibrary(std::u16string_view(fileName, WideLength(fileName)), caller);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Loader& loader = TheLoader();
  // Held through DllMain as well, so a second thread loading the same module gets it only after
  // its attach has finished.
  std::lock_guard<std::recursive_mutex> lock(loader.lock);
  // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(IsElfFile(path) ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);  // a missing dependency, or no library
    return nullptr;
  }
  HMODULE module = BaseOfHandle(handle);
  if (module == nullptr) {
    dlclose(handle);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // A module not seen before gets a new entry with zero references, which is how the next test
  // tells a first load from a repeated one.
  LoadedModule& entry = loader.modules[reinterpret_cast<uintptr_t>(module)];
  if (entry.references > 0) {
    dlclose(handle);  // the entry keeps one loader reference of its own
    ++entry.references;
    return module;
  }
  // The entry is filled in before DllMain runs, so a GetProcAddress that DllMain makes on its own
  // module finds the handle.
  entry.handle = handle;
  entry.references = 1;
  auto entryPoint = reinterpret_cast<DllEntryPoint>(OwnSymbol(module, handle, "DllMain"));
  if (entryPoint != nullptr && !(flags & kSkipsDllMain)) {
    entry.attached = true;
    if (!entryPoint(module, DLL_PROCESS_ATTACH, nullptr)) {
      entryPoint(module, DLL_PROCESS_DETACH, nullptr);  // as Windows does when attach fails
      loader.modules.erase(reinterpret_cast<uintptr_t>(module));
      dlclose(handle);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return module;
}

}  // namespace
}  // namespace vnp

// The return address must be taken in the exported function itself: it lies in the calling module,
// whose folder FindLibrary searches first. Taken inside Load, it would point into this module.
HMODULE LoadLibraryW(LPCWSTR fileName) { return vnp::Load(fileName, 0, __builtin_return_address(0)); }

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags) {
  if (reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return vnp::Load(fileName, flags, __builtin_return_address(0));
}

BOOL FreeLibrary(HMODULE module) {
  vnp::Loader& loader = vnp::TheLoader();
  std::lock_guard<std::recursive_mutex> lock(loader.lock);
  // Only modules loaded through Load are in the table, so the program and the libraries it started
  // with are refused here.
  auto it = loader.modules.find(reinterpret_cast<uintptr_t>(module));
  if (it == loader.modules.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (--it->second.references > 0) return TRUE;
  // Copied because the handle is still needed for dlclose after the entry has been erased. DllMain
  // runs before both steps, while the module is still mapped and listed.
  vnp::LoadedModule entry = it->second;
  if (entry.attached) {
    auto entryPoint = reinterpret_cast<vnp::DllEntryPoint>(vnp::OwnSymbol(module, entry.handle, "DllMain"));
    if (entryPoint != nullptr) entryPoint(module, DLL_PROCESS_DETACH, nullptr);
  }
  loader.modules.erase(it);
  dlclose(entry.handle);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Values below 65536 are ordinals, not pointers, and must not be read as text. A null name ends
  // here too.
  if (reinterpret_cast<uintptr_t>(procName) >> 16 == 0) {  // an ordinal: none are exported here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (module == nullptr) module = vnp::ProgramModule();
  vnp::Loader& loader = vnp::TheLoader();
  std::lock_guard<std::recursive_mutex> lock(loader.lock);
  // Noted before the look-up, as it decides who owns the handle: the table's handle must stay
  // open, a temporary one is closed below.
  bool owned = loader.modules.count(reinterpret_cast<uintptr_t>(module)) != 0;
  void* handle = vnp::HandleOfModule(module);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = vnp::OwnSymbol(module, handle, procName);
  if (!owned) dlclose(handle);  // drops the reference the look-up took
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

// Finds a module that is already loaded, whether or not it came through LoadLibrary, and adds no
// reference: the handle is good only while something else keeps the module loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) return vnp::ProgramModule();
  struct Search {
    std::string path;     // a name with a folder: that file
    std::u16string name;  // a bare name: the file name, folded
    HMODULE found = nullptr;
  } search;
  std::u16string hostName = vnp::HostLibraryName(std::u16string_view(moduleName, vnp::WideLength(moduleName)));
  if (hostName.find_first_of(u"\\/") != std::u16string::npos) {
    vnp::HostPath where;
    if (vnp::ResolveHostPath(hostName.c_str(), &where) != ERROR_SUCCESS || !where.exists) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    // Both sides of the comparison are resolved, so a module loaded through a symbolic link still
    // matches.
    search.path = vnp::RealPath(where.path);
  } else {
    search.name = vnp::FoldCase(hostName);
  }
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* context) {
        auto* search = static_cast<Search*>(context);
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;  // the program: by null only
        std::string path = vnp::RealPath(info->dlpi_name);
        // For a name without a slash, npos + 1 wraps to 0 and the whole name is kept.
        std::u16string name = vnp::FoldCase(vnp::Utf8ToUtf16(path.substr(path.find_last_of('/') + 1)));
        // A bare "foo.dll" was folded to "FOO.SO", so it matches a loaded "Foo.so" or "libfoo.so"
        // in any folder; the first match in the loader's order is taken.
        bool matches = !search->path.empty() ? path == search->path
                                             : (name == search->name || name == u"LIB" + search->name);
        if (!matches) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            // The segment's address is the load offset plus p_vaddr, which lies inside the image,
            // so ModuleOfAddress can turn it into the base used as HMODULE.
            search->found = vnp::ModuleOfAddress(reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            // A non-zero result ends the iteration; zero moves on to the next module.
            return 1;
          }
        }
        return 0;
      },
      &search);
  if (search.found == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return search.found;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path = vnp::ModulePath(module != nullptr ? module : vnp::ProgramModule());
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string windowsPath = vnp::HostToWindowsPath(path);
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The size includes the terminator: a path of 10 characters needs a size of 11 and returns 10.
  // With a size of 10, 9 characters and the terminator are stored and 10 is returned, so a result
  // equal to the size means truncation.
  if (windowsPath.size() < size) {
    windowsPath.copy(fileName, windowsPath.size());
    fileName[windowsPath.size()] = 0;
    return static_cast<DWORD>(windowsPath.size());
  }
  windowsPath.copy(fileName, size - 1);  // truncated, terminated, and said so
  fileName[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
