// The kernel object behind a file handle, and the one open path every file function
// shares (CreateFileW, CopyFileW, DeleteFileW, MoveFileExW), so that share modes and the
// read-only attribute are checked the same way everywhere.
#pragma once

#include <memory>
#include <string>

#include "win32/kernel/kernel_object.h"

namespace vnp {

class FileObject : public KernelObject {
 public:
  FileObject(int fd, DWORD access, bool isDirectory, std::string hostPath, bool deleteOnClose);
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  int fd() const { return fd_; }
  DWORD access() const { return access_; }  // generic rights mapped to file rights
  bool isDirectory() const { return isDirectory_; }
  const std::string& hostPath() const { return hostPath_; }

 private:
  int fd_;
  DWORD access_;
  bool isDirectory_;
  std::string hostPath_;
  bool deleteOnClose_;
};

// Generic rights (GENERIC_READ ...) replaced by the file rights they stand for.
DWORD MapGenericFileAccess(DWORD access);

// Whether a host file carries FILE_ATTRIBUTE_READONLY (no owner write bit).
bool IsReadOnlyMode(unsigned mode);

struct OpenRequest {
  const WCHAR* name = nullptr;
  DWORD access = 0;
  DWORD shareMode = 0;
  DWORD disposition = 0;
  DWORD flagsAndAttributes = 0;
};

struct OpenResult {
  std::shared_ptr<FileObject> file;
  DWORD error = 0;       // set when file is null
  bool existed = false;  // the entry was there before (CREATE_ALWAYS, OPEN_ALWAYS)
};

OpenResult OpenFile(const OpenRequest& request);

}  // namespace vnp
