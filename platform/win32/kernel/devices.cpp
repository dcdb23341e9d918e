/*
 * Keeps a process-wide table of device handlers and lets Win32 handles drive them. RegisterDevice
 * adds, replaces or removes an entry under its case-folded name, OpenDevice looks up the folded
 * name and wraps what it finds in a DeviceObject handle, and DeviceIoControl turns that handle
 * back into the handler and calls its Control. The table's mutex covers look-up and change only,
 * so Control runs without it. A device must be registered before it is opened, and a later
 * replacement does not redirect handles already open.
 */
#include "win32/kernel/devices.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/case_fold.h"
#include "win32/kernel/file_object.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/kernel_object.h"

namespace vnp {
namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

struct DeviceTable {
  std::mutex mutex;
  // The table owns its handlers while DeviceObject does not, so erasing an entry can end a device
  // although handles to it are still open.
  std::map<std::u16string, std::shared_ptr<vnhost::DeviceHandler>> devices;  // by folded name
};

DeviceTable& Devices() {
  static DeviceTable* table = new DeviceTable;  // outlives every handle closed at exit
  return *table;
}

// A handle keeps its device only weakly: a device removed by its program is gone for the
// handles opened before, as a driver unloaded.
class DeviceObject : public KernelObject {
 public:
  explicit DeviceObject(std::weak_ptr<vnhost::DeviceHandler> handler) : handler_(std::move(handler)) {}
  std::shared_ptr<vnhost::DeviceHandler> Handler() const { return handler_.lock(); }

 private:
  std::weak_ptr<vnhost::DeviceHandler> handler_;
};

}  // namespace

bool IsDeviceName(const WCHAR* name) {
  if (name == nullptr) return false;
  // Stops at the first unit that differs, so a shorter name ends the loop at its terminator and is
  // not read past it.
  for (size_t i = 0; i < kDevicePrefix.size(); ++i) {
    if (name[i] != kDevicePrefix[i]) return false;
  }
  return true;
}

HANDLE OpenDevice(const WCHAR* name, DWORD* error) {
  // Needs a name that passed IsDeviceName: substr throws when the text is shorter than the prefix.
  const std::u16string folded = FoldCase(std::u16string_view(name).substr(kDevicePrefix.size()));
  std::shared_ptr<vnhost::DeviceHandler> handler;
  {
    DeviceTable& table = Devices();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.devices.find(folded);
    // Copying the shared pointer keeps the handler alive after the lock is released, even if
    // another thread unregisters it at once.
    if (found != table.devices.end()) handler = found->second;
  }
  if (!handler) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return InsertHandle(std::make_shared<DeviceObject>(handler));
}

}  // namespace vnp

namespace vnhost {

// A null handler unregisters the name, and succeeds even when nothing was registered under it.
DWORD RegisterDevice(std::u16string_view name, std::shared_ptr<DeviceHandler> handler) {
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string_view::npos) return ERROR_INVALID_NAME;
  const std::u16string folded = vnp::FoldCase(name);
  std::shared_ptr<DeviceHandler> removed;  // released outside the lock: its destructor may call in
  vnp::DeviceTable& table = vnp::Devices();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.devices.find(folded);
  if (found != table.devices.end()) {
    removed = std::move(found->second);
    table.devices.erase(found);
  }
  if (handler) table.devices.emplace(folded, std::move(handler));
  return ERROR_SUCCESS;
}

}  // namespace vnhost

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  if (bytesReturned == nullptr && overlapped == nullptr) return vnp::FailWith(ERROR_INVALID_PARAMETER);
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if ((inBuffer == nullptr && inBufferSize > 0) || (outBuffer == nullptr && outBufferSize > 0)) {
    return vnp::FailWith(ERROR_INVALID_PARAMETER);
  }
  std::shared_ptr<vnp::KernelObject> object = vnp::ReferenceHandle(device);
  if (!object) return vnp::FailWith(ERROR_INVALID_HANDLE);
  auto* opened = dynamic_cast<vnp::DeviceObject*>(object.get());
  if (opened == nullptr) {
    // A file or another object: none of the control codes are served there.
    return vnp::FailWith(dynamic_cast<vnp::FileObject*>(object.get()) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  }
  // This strong reference lasts until the function returns, so a device unregistered during
  // Control is not destroyed under the call.
  std::shared_ptr<vnhost::DeviceHandler> handler = opened->Handler();
  if (!handler) return vnp::FailWith(vnp::kErrorDeviceGone);
  DWORD returned = 0;
  const DWORD error = handler->Control(ioControlCode, static_cast<const BYTE*>(inBuffer), inBufferSize,
                                       static_cast<BYTE*>(outBuffer), outBufferSize, &returned);
  // A count past the buffer would have the caller read beyond what it owns.
  if (returned > outBufferSize) returned = outBufferSize;
  if (bytesReturned != nullptr) *bytesReturned = returned;
  if (overlapped != nullptr) overlapped->InternalHigh = returned;
  // The counts are stored before this test, so a handler that fails can still report how many
  // bytes it produced.
  if (error != ERROR_SUCCESS) return vnp::FailWith(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
