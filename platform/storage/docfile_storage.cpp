/*
 * Serves IStorage calls from an in-memory tree of nodes, under the session's mutex. A direct child
 * storage works on its parent's nodes in place; a transacted one borrows the parent's node, copies
 * it before the first change and puts its result back into the parent's tree on Commit. Only a
 * root's commit reaches the medium, through the session. A changing method checks access, calls
 * OwnNode, looks up the element, alters it and then calls MarkDirty, in that order. Each opening
 * is registered with its parent, which uses the list to refuse a second opening of an element and
 * to invalidate openings whose element is gone.
 */
#include "storage/docfile_storage.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/win32/kernel/datetime.h"
#include "storage/docfile_stream.h"
#include "storage/element_names.h"
#include "storage/element_stat.h"
#include "storage/storage_modes.h"

namespace vn::storage {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

// Puts a fresh node in place of each named child instead of clearing the old one, which another
// tree may still share. The child map of tree itself is changed, so the caller must own that node.
// Names that match no child are skipped.
void EmptyExcludedElements(Node& tree, SNB exclude) {
  if (exclude == nullptr) return;
  for (SNB name = exclude; *name != nullptr; ++name) {
    auto it = tree.children.find(NameKey(*name));
    if (it == tree.children.end()) continue;
    auto empty = it->second->IsStorage() ? MakeStorageNode(it->second->name) : MakeStreamNode(it->second->name);
    it->second = empty;
  }
}

DocfileStorage::DocfileStorage(std::shared_ptr<DocfileSession> session, DocfileStorage* parent, std::u16string key,
                               std::shared_ptr<Node> node, DWORD mode, bool excluded)
    : session_(std::move(session)), parent_(parent), mode_(mode) {
  key_ = std::move(key);
  // Here Revert reads the committed image again, so no second tree is kept in memory. A root with
  // excluded elements cannot do that: reading the medium again would bring back what was emptied.
  if (IsTransacted(mode) && !parent_ && !excluded && session_->MediumHoldsCommit()) {
    base_on_medium_ = true;
    node_ = std::move(node);
  } else if (IsTransacted(mode) && parent_) {
    // The parent's element is left as it stands while this opening holds it (openings are
    // exclusive, and SetElementTimes replaces it rather than change it), so it serves as the
    // state to revert to, and it is read in place until the first change copies it.
    base_ = std::move(node);
    node_ = base_;
    owns_node_ = false;
  } else if (IsTransacted(mode)) {
    // A root's tree was read for it alone.
    base_ = std::move(node);
    node_ = base_->DeepCopy();
  } else {
    // A direct opening shares the node it was given, so its changes show in the parent's tree at
    // once.
    node_ = std::move(node);
  }
  // The reference keeps the parent alive as long as this opening; the parent's list holds a bare
  // pointer back, which the destructor takes out.
  if (parent_) {
    parent_->AddRef();
    parent_->Register(this);
  }
}

DocfileStorage::~DocfileStorage() {
  // Declared before the lock, so the lock is released first, while the session and its mutex still
  // exist.
  std::shared_ptr<DocfileSession> session = session_;
  Lock lock(session->Mutex());
  // A direct root writes what it holds when it is let go.
  if (!parent_ && !reverted_ && dirty_ && !IsTransacted(mode_) && CanWrite(mode_))
    session->Commit(*node_, STGC_DEFAULT);
  for (ElementOpening* opening : openings_) opening->Invalidate();
  // Unregister comes first because Release may destroy the parent. The parent's destructor then
  // takes the session's mutex again on this thread, which works because the mutex is recursive.
  if (parent_) {
    parent_->Unregister(this);
    parent_->Release();
  }
}

HRESULT DocfileStorage::OpenRoot(std::shared_ptr<DocfileSession> session, std::shared_ptr<Node> tree, DWORD mode,
                                 SNB exclude, IStorage** out) {
  try {
    // Done before the constructor runs, so that both the working tree and the copy kept for Revert
    // lack the excluded contents.
    EmptyExcludedElements(*tree, exclude);
    *out = new DocfileStorage(std::move(session), nullptr, std::u16string(), std::move(tree), mode,
                              exclude != nullptr && *exclude != nullptr);
    return S_OK;
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT DocfileStorage::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IStorage) {
    *object = static_cast<IStorage*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DocfileStorage::AddRef() { return ++references_; }

ULONG DocfileStorage::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// Cuts off this storage and everything opened below it. The objects live on until their holders
// release them, but calls that check the state then answer STG_E_REVERTED.
void DocfileStorage::Invalidate() {
  reverted_ = true;
  for (ElementOpening* opening : openings_) opening->Invalidate();
}

// Erasing an opening that is not listed does nothing. That happens when Revert or
// InvalidateOpening dropped it earlier and its destructor still unregisters.
void DocfileStorage::Unregister(ElementOpening* opening) { std::erase(openings_, opening); }

// Walks up through direct storages and stops after the first transacted one, since changes leave
// that one only when it commits. For a direct storage C in a transacted T under the root, a change
// in C marks C and T; the root is marked when T commits.
void DocfileStorage::MarkDirty() {
  for (DocfileStorage* s = this; s; s = s->parent_) {
    s->dirty_ = true;
    if (IsTransacted(s->mode_)) break;
  }
}

// A storage counts as being within itself.
bool DocfileStorage::IsWithin(const DocfileStorage* ancestor) const {
  for (const DocfileStorage* s = this; s; s = s->parent_)
    if (s == ancestor) return true;
  return false;
}

// Must run before any change to node_ or its children, as the node may still be the parent's or
// the state to revert to. The copy replaces the whole subtree, so iterators and child pointers
// taken earlier refer to the old one: look elements up after this call. If memory runs out, node_
// stays as it was.
HRESULT DocfileStorage::OwnNode() {
  if (owns_node_) return S_OK;
  try {
    node_ = node_->DeepCopy();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  owns_node_ = true;
  return S_OK;
}

HRESULT DocfileStorage::CheckUsable() const { return reverted_ ? STG_E_REVERTED : S_OK; }

HRESULT DocfileStorage::CheckWritable() const {
  // Checked before the mode, so a reverted read-only storage reports the revert and not missing
  // access.
  if (reverted_) return STG_E_REVERTED;
  return CanWrite(mode_) ? S_OK : STG_E_ACCESSDENIED;
}

bool DocfileStorage::IsOpen(const std::u16string& key) const {
  return std::any_of(openings_.begin(), openings_.end(), [&](ElementOpening* o) { return o->Key() == key; });
}

bool DocfileStorage::HeldByTransactedOpening(const std::u16string& key) const {
  return std::any_of(openings_.begin(), openings_.end(), [&](ElementOpening* o) {
    // The cast gives null for openings that are not storages, so an open stream never counts here.
    auto* storage = dynamic_cast<DocfileStorage*>(o);
    return storage && storage->Key() == key && IsTransacted(storage->mode_);
  });
}

// Drops the opening from the list as well, so the name is free for a new element at once even if a
// caller still holds the old object.
void DocfileStorage::InvalidateOpening(const std::u16string& key) {
  std::erase_if(openings_, [&](ElementOpening* opening) {
    if (opening->Key() != key) return false;
    opening->Invalidate();
    return true;
  });
}

HRESULT DocfileStorage::OpenChildStorage(const std::shared_ptr<Node>& child, const std::u16string& key, DWORD mode,
                                         SNB exclude, IStorage** out) {
  try {
    auto* storage = new DocfileStorage(session_, this, key, child, mode);
    if (exclude != nullptr && *exclude != nullptr) {
      // A transacted child still shares the parent's node at this point; emptying elements without
      // a copy would empty them in the parent too.
      HRESULT hr = storage->OwnNode();
      if (FAILED(hr)) {
        // Destroys the new storage, which also unregisters it and gives back its reference on the
        // parent.
        storage->Release();
        return hr;
      }
      EmptyExcludedElements(*storage->node_, exclude);
    }
    *out = storage;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT DocfileStorage::OpenChildStream(const std::shared_ptr<Node>& child, const std::u16string& key, DWORD mode,
                                        IStream** out) {
  DocfileStream* stream = DocfileStream::Open(this, key, child, mode);
  if (stream == nullptr) return STG_E_INSUFFICIENTMEMORY;
  *out = stream;
  return S_OK;
}

HRESULT DocfileStorage::CheckNewElement(const OLECHAR* name, DWORD mode, bool isStream, std::u16string* checked,
                                        std::u16string* key) const {
  HRESULT hr = CheckElementName(name, checked);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckElementMode(mode, isStream))) return hr;
  if (FAILED(hr = CheckWritable())) return hr;
  *key = NameKey(*checked);
  // With STGM_CREATE an existing element is no error: the caller then puts a new node over it. An
  // open one is refused, because its opening would be left working on a node outside the tree.
  if (node_->children.count(*key) != 0) {
    if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    if (IsOpen(*key)) return STG_E_ACCESSDENIED;
  }
  return S_OK;
}

HRESULT DocfileStorage::CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** stream) {
  if (stream == nullptr) return STG_E_INVALIDPOINTER;
  *stream = nullptr;
  Lock lock(session_->Mutex());
  std::u16string checked, key;
  HRESULT hr = CheckNewElement(name, mode, true, &checked, &key);
  if (FAILED(hr) || FAILED(hr = OwnNode())) return hr;
  try {
    auto child = MakeStreamNode(checked);
    // Replaces the pointer in the map, so with STGM_CREATE the old contents go with the old node
    // and nothing has to be cleared.
    node_->children[key] = child;
    MarkDirty();
    return OpenChildStream(child, key, mode, stream);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT DocfileStorage::OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD, IStream** stream) {
  if (stream == nullptr) return STG_E_INVALIDPOINTER;
  *stream = nullptr;
  if (reserved1 != nullptr) return STG_E_INVALIDPARAMETER;
  Lock lock(session_->Mutex());
  std::u16string key;
  HRESULT hr = CheckElementNameKey(name, &key);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckElementMode(mode & ~STGM_CREATE, true))) return hr;
  if (FAILED(hr = CheckUsable())) return hr;
  // An element cannot be opened with more access than the storage it is opened from.
  if (CanWrite(mode) && !CanWrite(mode_)) return STG_E_ACCESSDENIED;
  // A writable stream changes its node in place.
  if (CanWrite(mode) && FAILED(hr = OwnNode())) return hr;
  // Looked up only after OwnNode, which may have replaced every node below this one.
  auto it = node_->children.find(key);
  // A storage of that name is reported as not found, just like a missing element.
  if (it == node_->children.end() || it->second->IsStorage()) return STG_E_FILENOTFOUND;
  if (IsOpen(key)) return STG_E_ACCESSDENIED;
  return OpenChildStream(it->second, key, mode & ~STGM_CREATE, stream);
}

HRESULT DocfileStorage::CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  Lock lock(session_->Mutex());
  std::u16string checked, key;
  HRESULT hr = CheckNewElement(name, mode, false, &checked, &key);
  if (FAILED(hr) || FAILED(hr = OwnNode())) return hr;
  try {
    auto child = MakeStorageNode(checked);
    GetSystemTimeAsFileTime(&child->created);
    child->modified = child->created;
    node_->children[key] = child;
    MarkDirty();
    return OpenChildStorage(child, key, mode, nullptr, storage);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT DocfileStorage::OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD,
                                    IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (priority != nullptr) return STG_E_INVALIDPARAMETER;
  Lock lock(session_->Mutex());
  std::u16string key;
  HRESULT hr = CheckElementNameKey(name, &key);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckElementMode(mode & ~STGM_CREATE, false))) return hr;
  if (FAILED(hr = CheckUsable())) return hr;
  // A transacted opening needs no copy here: it reads the child in place, and OwnNode is called on
  // this storage when the child commits.
  if (CanWrite(mode) && !CanWrite(mode_)) return STG_E_ACCESSDENIED;
  // A direct storage works on this one's nodes in place.
  if (!IsTransacted(mode) && CanWrite(mode_) && FAILED(hr = OwnNode())) return hr;
  auto it = node_->children.find(key);
  if (it == node_->children.end() || !it->second->IsStorage()) return STG_E_FILENOTFOUND;
  if (IsOpen(key)) return STG_E_ACCESSDENIED;
  // Excluding elements changes the opened copy only; that needs a transacted opening.
  if (exclude != nullptr && !IsTransacted(mode)) return STG_E_INVALIDFUNCTION;
  return OpenChildStorage(it->second, key, mode & ~STGM_CREATE, exclude, storage);
}

HRESULT DocfileStorage::Commit(DWORD commit_flags) {
  constexpr DWORD kKnownFlags = STGC_OVERWRITE | STGC_ONLYIFCURRENT | STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE |
                                STGC_CONSOLIDATE;
  if (commit_flags & ~kKnownFlags) return STG_E_INVALIDFLAG;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  // A read-only opening has nothing to write, so its commit succeeds without doing anything.
  if (!CanWrite(mode_)) return S_OK;
  if (parent_) {
    // A direct child's changes are already in the parent's nodes, so there is nothing to publish.
    if (!IsTransacted(mode_) || !dirty_) return S_OK;
    // The parent may itself still be borrowing its node. Its copy does not disturb this opening,
    // because the result is stored by key and not through an old node pointer.
    if (FAILED(hr = parent_->OwnNode())) return hr;
    try {
      // The published tree is never changed in place while this opening lives, so it is also
      // the state to revert to. With nothing open here it is this very tree, copied again on
      // the next change; an open element may still change its node, so then it is a copy.
      if (openings_.empty()) {
        owns_node_ = false;
        base_ = node_;
      } else {
        // Direct openings below hold pointers into node_, so they keep that tree and the parent
        // gets the copy.
        base_ = node_->DeepCopy();
      }
      parent_->node_->children[key_] = base_;
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    dirty_ = false;
    // The change is now pending one level up. It reaches the medium only when the storages above
    // commit in turn, up to the root.
    parent_->MarkDirty();
    return S_OK;
  }
  if (!dirty_) return S_OK;
  // dirty_ is cleared only after the session succeeds, so a commit that failed can be tried again.
  if (FAILED(hr = session_->Commit(*node_, commit_flags))) return hr;
  dirty_ = false;
  // The state to revert to must move up to this commit. When it is on the medium, the image just
  // written already serves.
  if (IsTransacted(mode_) && !base_on_medium_) {
    try {
      base_ = node_->DeepCopy();
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }
  return S_OK;
}

HRESULT DocfileStorage::Revert() {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  // Direct changes went straight into the shared nodes, so there is no earlier state to return to.
  if (!IsTransacted(mode_)) return S_OK;
  if (base_on_medium_) {
    std::shared_ptr<Node> committed;
    // Read into a local first: if the medium cannot be read, the working tree and the openings
    // stay as they are.
    if (FAILED(hr = session_->ReadCommitted(&committed))) return hr;
    node_ = std::move(committed);
  } else {
    if (parent_) {
      // Goes back to borrowing the published node; the next change copies it again.
      node_ = base_;
      owns_node_ = false;
    } else {
      try {
        node_ = base_->DeepCopy();
      } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
      }
    }
  }
  // The dead openings no longer hold their elements.
  std::vector<ElementOpening*> dead;
  // Emptying the list lets the elements be opened again at once, while callers may still hold the
  // old objects.
  dead.swap(openings_);
  for (ElementOpening* opening : dead) opening->Invalidate();
  dirty_ = false;
  return S_OK;
}

HRESULT DocfileStorage::EnumElements(DWORD, void* reserved2, DWORD, IEnumSTATSTG** enumerator) {
  if (enumerator == nullptr) return STG_E_INVALIDPOINTER;
  *enumerator = nullptr;
  if (reserved2 != nullptr) return STG_E_INVALIDPARAMETER;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  // The descriptions are gathered under the lock and handed over as a list of their own, so the
  // enumerator does not walk the live tree.
  std::vector<ElementStat> elements;
  try {
    elements.reserve(node_->children.size());
    for (const auto& [key, child] : node_->children) elements.push_back(DescribeElement(*child, 0));
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  return CreateElementEnumerator(std::move(elements), enumerator);
}

HRESULT DocfileStorage::DestroyElement(const OLECHAR* name) {
  Lock lock(session_->Mutex());
  std::u16string key;
  HRESULT hr = CheckElementNameKey(name, &key);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckWritable()) || FAILED(hr = OwnNode())) return hr;
  auto it = node_->children.find(key);
  if (it == node_->children.end()) return STG_E_FILENOTFOUND;
  // Unlike a rename, destroying an element does not fail when it is open: the opening is cut off,
  // with all that was opened below it.
  InvalidateOpening(key);
  node_->children.erase(it);
  MarkDirty();
  return S_OK;
}

HRESULT DocfileStorage::RenameElement(const OLECHAR* old_name, const OLECHAR* new_name) {
  Lock lock(session_->Mutex());
  std::u16string from, to;
  HRESULT hr = CheckElementName(old_name, &from);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckElementName(new_name, &to))) return hr;
  if (FAILED(hr = CheckWritable()) || FAILED(hr = OwnNode())) return hr;
  std::u16string from_key = NameKey(from), to_key = NameKey(to);
  auto it = node_->children.find(from_key);
  if (it == node_->children.end()) return STG_E_FILENOTFOUND;
  // An opening knows its element by key, and a transacted child commits under that key, so the key
  // must not change while it is open.
  if (IsOpen(from_key)) return STG_E_ACCESSDENIED;
  // When both names give the same key, the element found would be the one being renamed, so only
  // its stored spelling changes.
  if (from_key != to_key && node_->children.count(to_key)) return STG_E_ACCESSDENIED;
  try {
    auto node = it->second;
    node_->children.erase(it);
    node->name = to;
    node_->children[to_key] = node;
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  MarkDirty();
  return S_OK;
}

HRESULT DocfileStorage::SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME*,
                                        const FILETIME* modified) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckWritable();
  if (FAILED(hr) || FAILED(hr = OwnNode())) return hr;
  // Without a name the times go to this storage itself. The access time is ignored.
  std::shared_ptr<Node> target = node_;
  if (name != nullptr) {
    std::u16string checked;
    if (FAILED(hr = CheckElementName(name, &checked))) return hr;
    auto it = node_->children.find(NameKey(checked));
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    // A transacted opening of the element holds it as the state it reverts to: the new times
    // go on a fresh node (its children stay shared). A direct opening works on the node itself.
    if (HeldByTransactedOpening(it->first)) {
      try {
        it->second = std::make_shared<Node>(*it->second);
      } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
      }
    }
    target = it->second;
  }
  // Streams carry no times in the format.
  if (!target->IsStorage()) return S_OK;
  // A null time leaves the stored one unchanged.
  if (created) target->created = *created;
  if (modified) target->modified = *modified;
  MarkDirty();
  return S_OK;
}

HRESULT DocfileStorage::SetClass(REFCLSID clsid) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckWritable();
  if (FAILED(hr) || FAILED(hr = OwnNode())) return hr;
  node_->clsid = clsid;
  MarkDirty();
  return S_OK;
}

HRESULT DocfileStorage::SetStateBits(DWORD state_bits, DWORD mask) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckWritable();
  if (FAILED(hr) || FAILED(hr = OwnNode())) return hr;
  // Only bits set in mask change. With 0xC stored, state_bits 0x3 and mask 0x6, 0x8 is kept and
  // 0x2 is taken over, giving 0xA.
  node_->state_bits = (node_->state_bits & ~mask) | (state_bits & mask);
  MarkDirty();
  return S_OK;
}

HRESULT DocfileStorage::Stat(STATSTG* stat, DWORD stat_flag) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  if (stat_flag & ~(STATFLAG_NONAME | STATFLAG_NOOPEN)) return STG_E_INVALIDFLAG;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  ElementStat element = DescribeElement(*node_, mode_);
  // For the root, the name the session was given takes the place of the one in the node.
  if (!parent_) element.name = session_->RootName();
  return HandOutStat(element, stat_flag, stat);
}

}  // namespace vn::storage
