// IStorage on a compound file: the root of an opening and every storage opened under it.
//
// A transacted storage works on a private copy of its subtree, made on its first change
// (until then it reads the parent's subtree, which nothing changes while it is open): its
// commit publishes the copy into the parent's pending state (the root's commit writes the
// medium), its revert takes the last committed copy back and kills everything opened under
// it. A direct storage works on its parent's pending state itself. Elements are opened
// exclusively: a second opening of an open element is refused with STG_E_ACCESSDENIED.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/ole/storage_interfaces.h"
#include "storage/docfile_session.h"
#include "storage/element_tree.h"

namespace vn::storage {

// An open stream or storage, as its parent storage tracks it.
class ElementOpening {
 public:
  virtual ~ElementOpening() = default;
  // The element was destroyed or a storage above it reverted: every call but Release now
  // answers STG_E_REVERTED.
  virtual void Invalidate() = 0;
  const std::u16string& Key() const { return key_; }

 protected:
  std::u16string key_;
};

class DocfileStorage final : public IStorage, public ElementOpening {
 public:
  static HRESULT OpenRoot(std::shared_ptr<DocfileSession> session, std::shared_ptr<Node> tree, DWORD mode,
                          SNB exclude, IStorage** out);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) override;
  HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) override;
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                        IStorage** storage) override;
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** storage) override;
  HRESULT CopyTo(DWORD exclude_iid_count, const IID* exclude_iids, SNB exclude_names, IStorage* target) override;
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* new_name, DWORD flags) override;
  HRESULT Commit(DWORD commit_flags) override;
  HRESULT Revert() override;
  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** enumerator) override;
  HRESULT DestroyElement(const OLECHAR* name) override;
  HRESULT RenameElement(const OLECHAR* old_name, const OLECHAR* new_name) override;
  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                          const FILETIME* modified) override;
  HRESULT SetClass(REFCLSID clsid) override;
  HRESULT SetStateBits(DWORD state_bits, DWORD mask) override;
  HRESULT Stat(STATSTG* stat, DWORD stat_flag) override;

  void Invalidate() override;

  // For the streams and storages opened here.
  void Register(ElementOpening* opening) { openings_.push_back(opening); }
  void Unregister(ElementOpening* opening);
  void MarkDirty();
  DocfileSession& Session() { return *session_; }
  const std::shared_ptr<DocfileSession>& SharedSession() const { return session_; }
  bool IsWithin(const DocfileStorage* ancestor) const;

 private:
  DocfileStorage(std::shared_ptr<DocfileSession> session, DocfileStorage* parent, std::u16string key,
                 std::shared_ptr<Node> node, DWORD mode, bool excluded = false);
  ~DocfileStorage() override;

  // Makes node_ this opening's own copy before a change; until then a transacted child reads
  // the tree it shares with its parent or its last commit.
  HRESULT OwnNode();
  HRESULT CheckUsable() const;
  HRESULT CheckWritable() const;
  bool IsOpen(const std::u16string& key) const;
  // A transacted storage opened on the element shares its node as the state it reverts to.
  bool HeldByTransactedOpening(const std::u16string& key) const;
  // The checks every Create* makes, under the session lock: a valid name and mode, a writable
  // storage, and an existing element of the name replaceable only with STGM_CREATE and when
  // nobody has it open. Fills the checked name and its sibling key.
  HRESULT CheckNewElement(const OLECHAR* name, DWORD mode, bool isStream, std::u16string* checked,
                          std::u16string* key) const;
  void InvalidateOpening(const std::u16string& key);
  HRESULT OpenChildStorage(const std::shared_ptr<Node>& child, const std::u16string& key, DWORD mode,
                           SNB exclude, IStorage** out);
  HRESULT OpenChildStream(const std::shared_ptr<Node>& child, const std::u16string& key, DWORD mode,
                          IStream** out);

  std::atomic<ULONG> references_{1};
  std::shared_ptr<DocfileSession> session_;
  DocfileStorage* parent_;  // holds a reference; null for the root
  DWORD mode_;
  std::shared_ptr<Node> node_;  // the pending state
  // Transacted: the state Revert returns to, shared with the parent's pending state until
  // the parent changes it.
  std::shared_ptr<Node> base_;
  // A transacted root whose medium holds its last commit: Revert reads that back, so a commit
  // keeps no copy of the whole tree (null base_).
  bool base_on_medium_ = false;
  bool owns_node_ = true;  // false: node_ is shared and is copied before any change
  bool reverted_ = false;
  bool dirty_ = false;
  std::vector<ElementOpening*> openings_;
};

// Replaces the excluded elements of a tree by empty ones (the snbExclude of the open calls).
void EmptyExcludedElements(Node& tree, SNB exclude);

}  // namespace vn::storage
