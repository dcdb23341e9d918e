// The wide-string kinds that hold paths, with their directory helpers and four overridable
// file-system operations (find first, find next, remove directory, delete file) that only
// forward to the system calls, so that tests can stand in for the file system.
#pragma once

#include "platform/win32/kernel/files.h"
#include "support/wide_strings.h"

class TFilenameString : public WString {
 public:
  virtual HANDLE FindFirst(const WCHAR* pattern, WIN32_FIND_DATAW* data);
  virtual BOOL FindNext(HANDLE find, WIN32_FIND_DATAW* data);
  virtual BOOL RemoveDir(const WCHAR* path);
  virtual BOOL DeleteFile(const WCHAR* path);

  // 1 when the path (a trailing backslash ignored) is a root or an existing directory.
  int IsExistingDirectory();
  // 1 when the path exists as a directory afterwards; creates the missing levels, never a
  // server's share.
  int CreateDirectoryTree();
  // Creates the levels of `rest` below `built` one at a time; 1, or 0 when one fails.
  int CreateDirectoryPart(const WCHAR* rest, const WCHAR* built);
  // The user's temporary folder: 1 when it exists; 0 with the text freed.
  int SetToTempPath();
};

// Log file paths.
class TLogFilenameString : public TFilenameString {
 public:
  // Logs folder\CallTrace\VNCMS\MessageProcess (created), then the last component when given.
  int SetToTraceFolder(const WCHAR* lastComponent);
};
