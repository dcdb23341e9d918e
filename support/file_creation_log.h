// The file-creation log "VnFileCreation.log": every temporary or cached file the system
// creates is recorded with its UTC time, full path and creator, so that clean-up deletes
// exactly those. One line per entry:
//   <<+> <TIME=%d/%d %d:%d:%d> <PATH=%s> <CREATER=%s>>
// with '-' for an entry marked deleted. Texts are written in UTF-8, which holds every path;
// field texts that are not UTF-8 (logs of earlier versions) are read in the ANSI code page.
// Every operation runs under a lock shared by all processes of the user, and a compaction
// replaces the log atomically.
#pragma once

#include "platform/win32/kernel/types.h"

#include <string>
#include <string_view>

class VnsupCore;

// Whether a clean-up may act on a path, and the path it then acts on: the full path as the
// file functions take it (trailing dots and blanks of each part dropped), with the folder's
// part spelt as the folder is, when that lies strictly inside the folder, the path as
// written has no "." or ".." part, and nothing below the folder is a symbolic link. Every
// deleter acts on that path only, so the check and the deletion meet the same entries.
bool ResolveInsideFolder(const WCHAR* path, const WCHAR* folder, std::u16string* inside);
bool IsPathInsideFolder(const WCHAR* path, const WCHAR* folder);

class VnsupFileCreationLog {
 public:
  static constexpr size_t kPathChars = 128;
  static constexpr size_t kLogsFolderChars = 108;

  VnsupFileCreationLog() = default;
  // Not virtual: the log path is a base part of the support core, destroyed with it.
  ~VnsupFileCreationLog() = default;

  // Fills an empty path with the core's Logs folder and "\VnFileCreation.log"; the path.
  const WCHAR* GetPath(VnsupCore& core);
  void SetPath(const WCHAR* path);
  void ClearPath() { path_[0] = 0; }

  // Records a path with its creator; with onlyNew nothing is written for an existing file
  // (not a root). 1, or 0 when the log cannot be written or the path cannot be recorded.
  int Append(const WCHAR* path, const WCHAR* creator, int onlyNew);
  // Records a path reserved for a file that may not exist yet, unless an entry of the same
  // creator not marked deleted lists it already (any case): a path reserved again, in this
  // process or a later one, adds no line. 1 when listed or written, else 0 as Append.
  int AppendUnlisted(const WCHAR* path, const WCHAR* creator);
  // S_OK when an entry lists the path (any case), S_FALSE when none does (a broken entry is
  // passed over), E_FAIL when the log cannot be opened.
  HRESULT Contains(const WCHAR* path);
  // Deletes the files of entries whose creator begins with the prefix and whose path lies
  // inside the folder; failures other than an absent file are counted. 1 when the log was read.
  int DeleteUnder(const WCHAR* creatorPrefix, const WCHAR* folder, LONG* failures);
  int DeleteOwnUnder(const WCHAR* folder, LONG* failures);
  // Drops the entries of files that are gone; the number dropped, E_UNEXPECTED when the log
  // cannot be opened.
  LONG Compact();
  // Deletes a file only when the log lists it and it lies inside the Cache or Work location
  // (as ResolveInsideFolder tests): S_OK (and compacts), S_FALSE when unlisted, E_ACCESSDENIED
  // elsewhere, HRESULT_FROM_WIN32 of a failed deletion.
  HRESULT DeleteLoggedFile(const WCHAR* path);

 private:
  const WCHAR* EnsurePath();
  int AppendLine(const WCHAR* path, const WCHAR* creator, bool unlistedOnly);

  WCHAR path_[kPathChars] = {};
};

class CFileInfo;

// The lock shared by every process of the user around any use of the log: a file beside the
// log, opened without sharing, so a second taker waits (at most ten seconds) until the first
// lets go. Appends, walks and rewrites all run under it. The log, its lock and its
// replacement are opened only when they are the user's own files and not links: another user
// could otherwise read the recorded paths, list files for this user's clean-up or block it.
class FileCreationLogLock {
 public:
  explicit FileCreationLogLock(const WCHAR* logPath);
  ~FileCreationLogLock();
  FileCreationLogLock(const FileCreationLogLock&) = delete;
  FileCreationLogLock& operator=(const FileCreationLogLock&) = delete;
  bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// One open log during an operation: the path it works on, the open file and the text loaded
// from it. The caller holds a FileCreationLogLock around it; the destructor closes the file.
class CFileLog {
 public:
  enum class OpenMode {
    kRead,    // an absent log fails to open
    kAppend,  // an absent log is created empty, for the owner alone
  };

  explicit CFileLog(const WCHAR* path) : path_(path ? path : u"") {}
  virtual ~CFileLog() { Close(); }
  CFileLog(const CFileLog&) = delete;
  CFileLog& operator=(const CFileLog&) = delete;

  // Opens the log (closing a file opened before); false when it cannot be opened.
  bool Open(OpenMode mode);
  void Close();
  // Frees the loaded text and reads the open file whole from its start; the bytes read, 0
  // when no file is open or a step fails (then nothing is loaded).
  size_t Load();
  bool IsLoaded() const { return loaded_; }
  // The next entry from the cursor, or false at the end. A broken entry (no ">>" on its line
  // before the next "<<") is passed over, so one damaged line hides no other entry.
  bool NextEntry(size_t* cursor, CFileInfo* entry);
  // Puts the loaded entries that are not marked, swapped fields repaired, in place of the log
  // in one step and leaves the new log open for reading. With nothing loaded it loads first;
  // when that gives no bytes the log is left as it is. 1, or 0 when the log was not replaced.
  int Rewrite();
  const std::string& Text() const { return text_; }

 private:
  void Unload();

  std::u16string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::string text_;
  bool loaded_ = false;
};

class CFileInfo {
 public:
  virtual ~CFileInfo() = default;

  // The entry text runs from the second '<' of "<<" through the first '>' of ">>".
  void Attach(std::string* text, size_t begin, size_t length) {
    text_ = text;
    begin_ = begin;
    length_ = length;
  }
  bool IsMarked() const;
  // The PATH and CREATER fields (empty when absent).
  std::u16string Path() const;
  std::u16string Creator() const;
  bool HasCreator() const;
  // Marks a root path, a folder or a path that names no file; 1 when marked.
  int MarkIfMissing();
  // Rewrites "<PATH=VNCMS> ... <CREATER=x>>" as "<PATH=x> ... <CREATER=VNCMS>>"; 1 when done.
  int RepairSwappedEntry();
  std::string_view Text() const { return std::string_view(*text_).substr(begin_, length_); }

 private:
  std::u16string Field(const char* name, size_t maxChars) const;

  std::string* text_ = nullptr;
  size_t begin_ = 0;
  size_t length_ = 0;
};
