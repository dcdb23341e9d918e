// The files a memory-mode store mirrors its first objects and their directories to (".xstg",
// ".xstrm"), written whole. A store's logon remakes its standard folders step by step, each
// step saving its file again; within a held batch the store's mirror writes wait and each
// file is written once, with its last content, when the batch ends. A file that holds that
// content already is left alone (file_replacement), so a logon that changes nothing writes
// and syncs nothing. Until the batch ends the files keep what they held before it.
#pragma once

#include <vector>

#include "platform/win32.h"

class MAPICacheStore;

// Writes the content to the mirror file at once, or holds it while a batch of the store is
// open (the last content held for a path wins). `asideSuffix` names the file written beside.
HRESULT WriteMirrorFile(MAPICacheStore* store, const WCHAR* path, const WCHAR* asideSuffix, std::vector<BYTE> bytes);

// Holds the store's mirror writes from its making until Flush (or its end, which flushes).
// Batches of one store do not nest: a second one holds nothing of its own.
class MirrorWriteBatch {
 public:
  explicit MirrorWriteBatch(MAPICacheStore* store);
  ~MirrorWriteBatch();
  MirrorWriteBatch(const MirrorWriteBatch&) = delete;
  MirrorWriteBatch& operator=(const MirrorWriteBatch&) = delete;

  // Writes every held file in the order first held; the first failure (all are tried).
  HRESULT Flush();

 private:
  MAPICacheStore* store_;
  bool owns_;
};
