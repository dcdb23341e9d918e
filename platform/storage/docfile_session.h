// What one root opening of a compound file shares with every storage and stream opened
// under it: the medium, the lock its objects run under, and the commit of the whole tree.
//
// A commit writes the new image into sectors that no image still in use holds (free ones
// first, then past the end; after the session's first commit only the sectors holding a
// changed byte are written, unchanged streams keeping theirs), flushes, then switches the
// header and flushes again. What this gives after a crash:
// - once Commit has returned, the medium holds that commit (the process may die, the
//   machine may lose power);
// - a commit that stops half way leaves the previous commit intact;
// - a new file is not flushed before its first commit, which then flushes once: a power
//   loss before that commit returns may leave the file unreadable (it held no commit yet),
//   while a process that dies at any point leaves it empty or with the commit.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/byte_store.h"
#include "storage/element_tree.h"
#include "storage/image_tables.h"

namespace vn::storage {

class DocfileSession {
 public:
  // on_close runs when the last object of the opening is gone (closing a file, deleting it).
  DocfileSession(std::shared_ptr<ByteStore> medium, std::function<void()> on_close);
  ~DocfileSession();
  DocfileSession(const DocfileSession&) = delete;
  DocfileSession& operator=(const DocfileSession&) = delete;

  std::recursive_mutex& Mutex() { return mutex_; }
  uint16_t MajorVersion() const { return major_version_; }
  // The name Stat reports for the root (the file's path; empty on lock bytes).
  const std::u16string& RootName() const { return root_name_; }
  void SetRootName(std::u16string name) { root_name_ = std::move(name); }

  // Reads the compound file on the medium. With snapshot the session reads from a private
  // copy taken now, so writers of other openings cannot change what it sees.
  HRESULT Load(bool snapshot, std::shared_ptr<Node>* root);
  // Writes an empty compound file of the given version over the medium. private_reads as
  // snapshot above: what this session writes stays readable from memory.
  HRESULT CreateEmpty(uint16_t major_version, bool private_reads, std::shared_ptr<Node>* root);
  // Writes the tree as the medium's new image (STGC_* flags).
  HRESULT Commit(Node& root, DWORD flags);
  // True when the medium alone holds what this session last committed (no other opening may
  // write it), so the committed tree can be read back from it instead of kept in memory.
  bool MediumHoldsCommit() const { return !snapshot_; }
  // The tree of the image on the medium, as this session last committed it.
  HRESULT ReadCommitted(std::shared_ptr<Node>* root);

 private:
  HRESULT ReadMediumHeader(std::vector<uint8_t>* header, uint64_t* size);
  HRESULT WriteTree(Node& root, DWORD flags);

  std::recursive_mutex mutex_;
  std::shared_ptr<ByteStore> medium_;
  std::function<void()> on_close_;
  std::u16string root_name_;
  bool snapshot_ = false;
  uint16_t major_version_ = 3;
  uint32_t transaction_signature_ = 0;
  // The image the medium's header points at, and older images stream bytes still read.
  std::shared_ptr<const ImageVersion> current_;
  std::vector<std::weak_ptr<const ImageVersion>> readable_;
  // The structures of the image this session last wrote, so that the next commit writes only
  // what changed; they count only while that image is still the one in current_.
  ImageTables tables_;
  std::weak_ptr<const ImageVersion> tables_image_;
  // False while the medium holds only an image no flush made durable (a new file).
  bool medium_durable_ = true;
  // The header and size the medium had after this session last read or wrote it.
  std::vector<uint8_t> known_header_;
  uint64_t known_size_ = 0;
};

}  // namespace vn::storage
