// The upload backup files "VNX_*.msg" in the upload backup folder now.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/files.h"
#include "upload/cancelled_items_recovery.h"

namespace vntest {

inline std::vector<std::u16string> UploadBackupFiles() {
  std::vector<std::u16string> found;
  const std::u16string folder = UploadBackupFolder();
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((folder + u"\\VNX_*.msg").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    found.push_back(folder + u"\\" + entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

}  // namespace vntest
