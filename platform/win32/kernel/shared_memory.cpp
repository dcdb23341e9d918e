// File mappings on the paging file, named or not, and their views.
#include <sys/mman.h>

#include <map>
#include <mutex>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/shared_memory.h"
#include "win32/kernel/kernel_object.h"
#include "win32/kernel/named_objects.h"

namespace vnp {
namespace {

// MapViewOfFile takes only offsets that are multiples of this: 0x10000 passes, while 0x1000 is
// refused although mmap with 4 KiB pages would take it.
constexpr uint64_t kAllocationGranularity = 64 * 1024;
// Larger mappings than any the system shares are refused rather than reserved.
constexpr uint64_t kMaxMappingBytes = 1ull << 30;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;
constexpr DWORD kFileMapExecute = 0x0020;

// The object behind a mapping handle. A handle and each recorded view share ownership of it, so
// closing the handle does not end views that are still mapped.
class FileMappingObject : public KernelObject {
 public:
  NamedObjectFile file;
  // For an opened mapping this is the access that OpenFileMappingW was asked for, not the
  // protection given at creation.
  bool writable = false;
};

// What is needed to undo a view: UnmapViewOfFile receives only an address, but munmap also wants
// the length.
struct View {
  size_t length = 0;
  std::shared_ptr<FileMappingObject> mapping;  // the mapping lives while a view does
};

// Guards Views(). It is never destroyed, so calls made while statics are torn down at exit still
// find it.
std::mutex& ViewsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Views keyed by their exact start address; hold ViewsMutex() around each use.
std::map<uintptr_t, View>& Views() {
  static auto* views = new std::map<uintptr_t, View>;
  return *views;
}

}  // namespace
}  // namespace vnp

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* /*attributes*/, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);  // mappings of files are not made here
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  // Only the low byte holds the page protection; higher bits such as the SEC_ flags are dropped
  // unchecked.
  DWORD pageProtection = protect & 0xFF;
  if (size == 0 || (pageProtection != PAGE_READONLY && pageProtection != PAGE_READWRITE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (size > vnp::kMaxMappingBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto mapping = std::make_shared<vnp::FileMappingObject>();
  mapping->writable = pageProtection == PAGE_READWRITE;
  // Stays true for an anonymous mapping, which has no earlier object to meet.
  bool created = true;
  DWORD error = name == nullptr ? mapping->file.CreateAnonymous(size)
                                : mapping->file.Create(vnp::NamedKind::kMapping, name, size, &created,
                                                       [](int) { return true; });
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = vnp::InsertHandle(std::move(mapping));
  // Finding an existing object is still a success: the caller gets a valid handle and learns of it
  // only from the last error, so this is set last.
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto mapping = std::make_shared<vnp::FileMappingObject>();
  DWORD error = mapping->file.Open(vnp::NamedKind::kMapping, name);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  mapping->writable = (desiredAccess & FILE_MAP_WRITE) != 0;
  SetLastError(ERROR_SUCCESS);
  return vnp::InsertHandle(std::move(mapping));
}

LPVOID MapViewOfFile(HANDLE handle, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  std::shared_ptr<vnp::FileMappingObject> mapping = vnp::ReferenceHandleAs<vnp::FileMappingObject>(handle);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % vnp::kAllocationGranularity != 0) {
    SetLastError(vnp::ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  // FILE_MAP_COPY shares its bit with the query right of FILE_MAP_ALL_ACCESS: a view is
  // copy-on-write only when it is asked for alone.
  bool copy = (desiredAccess & ~vnp::kFileMapExecute) == FILE_MAP_COPY;
  size_t size = mapping->file.Size();
  // The offset is tested first so that size - offset cannot wrap. With size 0x20000 and offset
  // 0x10000, 0x10000 bytes fit and 0x10001 are refused.
  if ((write && !mapping->writable) || offset >= size || (bytes != 0 && bytes > size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);  // beyond the mapping, or writing a read-only one
    return nullptr;
  }
  // Zero bytes asks for everything from the offset to the end.
  size_t length = bytes != 0 ? bytes : size - static_cast<size_t>(offset);
  // A copy-on-write view gets writable pages even on a read-only mapping, since MAP_PRIVATE keeps
  // its writes out of the shared memory.
  int protection = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* address = mmap(nullptr, length, protection, copy ? MAP_PRIVATE : MAP_SHARED, mapping->file.Descriptor(),
                       static_cast<off_t>(offset));
  if (address == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(vnp::ViewsMutex());
  vnp::Views()[reinterpret_cast<uintptr_t>(address)] = vnp::View{length, std::move(mapping)};
  return address;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  // Declared outside the locked block so that its reference to the mapping is dropped on return,
  // after the lock is released and the pages are unmapped.
  vnp::View view;
  {
    std::lock_guard<std::mutex> lock(vnp::ViewsMutex());
    auto it = vnp::Views().find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == vnp::Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    vnp::Views().erase(it);
  }
  // The entry is erased before this call. Once the range is free, mmap in another thread may
  // return the same address and record it, and a later erase would remove that new view.
  munmap(const_cast<void*>(baseAddress), view.length);
  return TRUE;
}
