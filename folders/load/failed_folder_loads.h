// FailedFolderLoadList: the process-wide list of folders whose last load from the server was
// cancelled or failed. While a folder is listed, its contents table shows the cached
// messages without going to the server; an explicit contents refresh takes it off the list.
//
// A folder is named by its store's server id, its base class code and its object id. The
// list is reached from every thread that refreshes a folder, so each operation runs under
// the process-wide lock. A folder is listed at most once: a second failure of the same
// folder finds its record and adds none, so the list stays as long as the number of
// distinct folders that failed.
#pragma once

#include <vector>

#include "platform/win32/kernel/types.h"

class VNMAPIFolder;

struct FailedFolderLoad {
  ULONG serverId = 0;
  ULONG baseClass = 0;
  ULONG objectId = 0;
  bool operator==(const FailedFolderLoad&) const = default;
};

class FailedFolderLoadList {
 public:
  // Records grow by this many at a time; unused records hold all-ones bytes.
  static constexpr size_t kGrowBy = 8;
  static constexpr ULONG kUnusedField = 0xFFFFFFFF;

  // The list of this process.
  static FailedFolderLoadList& Process();

  // Lists the folder unless it is listed already.
  void Add(const FailedFolderLoad& folder);
  // Takes every record of the folder off the list; later records move down.
  void Remove(const FailedFolderLoad& folder);
  // 0 when the folder is listed, 1 when it is not.
  HRESULT Contains(const FailedFolderLoad& folder) const;

  void Add(VNMAPIFolder* folder) { Add(KeyOf(folder)); }
  void Remove(VNMAPIFolder* folder) { Remove(KeyOf(folder)); }
  HRESULT Contains(VNMAPIFolder* folder) const { return Contains(KeyOf(folder)); }

  // Listed records, and the slots the list holds (listed and unused).
  size_t Count() const;
  size_t Capacity() const;
  // Forgets every record (process detach; tests).
  void Clear();

  static FailedFolderLoad KeyOf(VNMAPIFolder* folder);

 private:
  std::vector<FailedFolderLoad> records_;  // the first used_ are listed
  size_t used_ = 0;
};
