// The files a memory-mode store mirrors its first objects and their directories to (".xstg",
// ".xstrm"), written whole. A store's logon remakes its standard folders step by step, each
// step saving its file again; within a held batch the store's mirror writes wait and each
// file is written once, with its last content, when the batch ends. A file that holds that
// content already is left alone (file_replacement), so a logon that changes nothing writes
// and syncs nothing. Until the batch ends the files keep what they held before it, so the
// objects' opens read memory meanwhile (HasPendingMirrorWrite). A file the batch's owner
// knows to be completed soon after (the IPM subtree and its list of subfolders, which the
// first read of the tree fills again) may wait past the batch for that later write, which
// then writes it once with its final content.
#pragma once

#include <vector>

#include "platform/win32.h"

class MAPICacheStore;

// Writes the content to the mirror file at once, or holds it while a batch of the store is
// open (the last content held for a path wins). `asideSuffix` names the file written beside.
HRESULT WriteMirrorFile(MAPICacheStore* store, const WCHAR* path, const WCHAR* asideSuffix, std::vector<BYTE> bytes);

// Whether the store holds a write of the path not yet in its file (in its open batch, or
// deferred past it): the file is then older than the content the write came from.
bool HasPendingMirrorWrite(MAPICacheStore* store, const WCHAR* path);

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

  // The path's held write, when its file exists already, is not written by Flush but waits:
  // the next write of that path (by any store, held or not) replaces it, and
  // FlushDeferredMirrorFiles writes it if none came. A file not there yet is written as usual.
  void DeferPastBatch(const WCHAR* path);

 private:
  MAPICacheStore* store_;
  bool owns_;
};

// Writes the store's writes deferred past their batch that no later write replaced; the
// first failure (all are tried). Called at the store's end, before its files may go.
HRESULT FlushDeferredMirrorFiles(MAPICacheStore* store);
