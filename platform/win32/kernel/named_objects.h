// Named kernel objects shared between the processes of one user: each is a file in the
// user's runtime folder (mode 0700, checked to be the user's own), mapped into every
// process that holds it. A process holding one keeps a shared lock on its file; the object
// is new when nobody holds it (a file left by a crashed process is started afresh), and its
// file goes when the last holder closes it, as a Windows object goes with its last handle.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

namespace vnp {

enum class NamedKind { kMapping, kMutex, kEvent };

// The user's private runtime folder (host path) that named objects live in; ERROR_SUCCESS
// or why it cannot be used.
DWORD UserRuntimeFolder(std::string* folder);

// One process's hold on a named object: an open descriptor with its shared lock.
class NamedObjectFile {
 public:
  NamedObjectFile() = default;
  ~NamedObjectFile();
  NamedObjectFile(const NamedObjectFile&) = delete;
  NamedObjectFile& operator=(const NamedObjectFile&) = delete;

  // Creates or opens the object; initialize runs on new contents (size bytes of zeros)
  // before anyone else can see them. ERROR_SUCCESS, with created telling whether it is
  // new; ERROR_INVALID_HANDLE when the name belongs to an object of another kind.
  template <class Initialize>
  DWORD Create(NamedKind kind, LPCWSTR name, size_t size, bool* created, Initialize initialize) {
    return CreateImpl(kind, name, size, created, &initialize, [](void* context, int fd) {
      return (*static_cast<Initialize*>(context))(fd);
    });
  }
  // Opens an existing object: ERROR_FILE_NOT_FOUND when nobody holds one of that name.
  DWORD Open(NamedKind kind, LPCWSTR name);
  // An object with no name: private memory of the requested size.
  DWORD CreateAnonymous(size_t size);

  int Descriptor() const { return fd_; }
  size_t Size() const { return size_; }

 private:
  using InitializeFn = bool (*)(void* context, int fd);
  DWORD CreateImpl(NamedKind kind, LPCWSTR name, size_t size, bool* created, void* context, InitializeFn initialize);

  int fd_ = -1;
  size_t size_ = 0;
  std::string path_;  // empty for an anonymous object
};

}  // namespace vnp
