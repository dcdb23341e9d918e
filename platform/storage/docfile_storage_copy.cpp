// IStorage::CopyTo and MoveElementTo. The destination may be any IStorage, so it is driven
// through its public methods only; when it is one of ours, stream bytes are handed over
// instead of copied byte by byte.
#include <mutex>
#include <new>
#include <vector>

#include "storage/docfile_storage.h"
#include "storage/docfile_stream.h"
#include "storage/element_names.h"
#include "storage/storage_modes.h"

namespace vn::storage {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
// STGM_CREATE lets a copied stream replace an element that already has its name.
constexpr DWORD kTargetMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// Without STGM_CREATE, opening a storage that is already there keeps its contents, so a copy can
// merge into it.
constexpr DWORD kOpenTargetMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// Releases a COM pointer at the end of a scope.
template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    // p stays null when the call that should have filled it failed, so the early error returns
    // need no cleanup.
    if (p) p->Release();
  }
};

// Creates or replaces the stream, then takes one of two paths: a DocfileStream adopts the source's
// bytes whole, and a stream of another implementation is fed through a buffer.
HRESULT CopyStreamInto(const DocfileSession& session, const Node& source, IStorage* target, const WCHAR* name) {
  Held<IStream> stream;
  HRESULT hr = target->CreateStream(name, kTargetMode, 0, 0, &stream.p);
  if (FAILED(hr)) return hr;
  if (auto* ours = dynamic_cast<DocfileStream*>(stream.p)) return ours->AdoptBytes(session, source.bytes);
  std::vector<uint8_t> chunk(kStreamCopyChunk);
  // With full reads, 150000 bytes cross in chunks of 65536, 65536 and 18928. A failed allocation
  // of the buffer is caught by the public method that started the copy.
  for (uint64_t at = 0; at < source.bytes->Size();) {
    size_t got = 0;
    if (FAILED(hr = source.bytes->ReadAt(at, chunk.data(), chunk.size(), &got))) return hr;
    ULONG written = 0;
    if (FAILED(hr = stream.p->Write(chunk.data(), static_cast<ULONG>(got), &written))) return hr;
    // Another implementation may report success for a short write. Going on would leave a hole in
    // the data, so it counts as a full medium.
    if (written != got) return STG_E_MEDIUMFULL;
    at += got;
  }
  return S_OK;
}

HRESULT CopyChildren(const DocfileSession& session, const Node& source, IStorage* target, bool streams,
                     bool storages, SNB exclude);

// Merges a storage into the target's storage of the same name (made when missing).
HRESULT CopyStorageInto(const DocfileSession& session, const Node& source, IStorage* target, const WCHAR* name) {
  Held<IStorage> storage;
  HRESULT hr = target->OpenStorage(name, nullptr, kOpenTargetMode, nullptr, 0, &storage.p);
  // Only a missing element leads to creation. Any other failure goes back to the caller, because
  // creating with STGM_CREATE could wipe a storage that should be merged.
  if (hr == STG_E_FILENOTFOUND) hr = target->CreateStorage(name, kTargetMode, 0, 0, &storage.p);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = storage.p->SetClass(source.clsid))) return hr;
  // The full mask makes the target take over all 32 state bits, clearing those the source has
  // unset.
  if (FAILED(hr = storage.p->SetStateBits(source.state_bits, 0xFFFFFFFF))) return hr;
  // Below the top level everything is copied: the caller's interface and name exclusions are not
  // passed down.
  if (FAILED(hr = CopyChildren(session, source, storage.p, true, true, nullptr))) return hr;
  if (FAILED(hr = storage.p->Commit(STGC_DEFAULT))) return hr;
  // The times are set through the parent, after the contents are written and committed. The null
  // leaves the access time alone.
  return target->SetElementTimes(name, &source.created, nullptr, &source.modified);
}

// The list ends with a null pointer. Each name goes through NameKey, so it is compared in the same
// form as the keys of the children.
bool IsExcluded(SNB exclude, const std::u16string& key) {
  if (exclude == nullptr) return false;
  for (SNB name = exclude; *name != nullptr; ++name)
    if (NameKey(*name) == key) return true;
  return false;
}

HRESULT CopyChildren(const DocfileSession& session, const Node& source, IStorage* target, bool streams,
                     bool storages, SNB exclude) {
  for (const auto& [key, child] : source.children) {
    if (child->IsStorage() ? !storages : !streams) continue;
    if (IsExcluded(exclude, key)) continue;
    // CopyStorageInto calls back into this function, so the recursion goes as deep as the storages
    // are nested. The first failure ends the walk, and elements copied before it stay in the
    // target.
    HRESULT hr = child->IsStorage() ? CopyStorageInto(session, *child, target, child->name.c_str())
                                    : CopyStreamInto(session, *child, target, child->name.c_str());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

// Puts the class, the state bits and the chosen children into the target, merging with what it
// already holds. The target itself is not committed here; that is left to its owner.
HRESULT DocfileStorage::CopyTo(DWORD exclude_iid_count, const IID* exclude_iids, SNB exclude_names,
                               IStorage* target) {
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  if (exclude_iid_count > 0 && exclude_iids == nullptr) return STG_E_INVALIDPOINTER;
  // The mutex is recursive because a target in the same session takes it again in the calls made
  // below.
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
  auto* ours = dynamic_cast<DocfileStorage*>(target);
  if (ours && ours->IsWithin(this)) return STG_E_ACCESSDENIED;
  bool streams = true, storages = true;
  // Identifiers other than these two are ignored. Passing IID_IStream alone, for example, skips
  // the streams directly in this storage but still copies its substorages with their streams.
  for (DWORD i = 0; i < exclude_iid_count; ++i) {
    if (exclude_iids[i] == IID_IStorage) storages = false;
    if (exclude_iids[i] == IID_IStream) streams = false;
  }
  // Without storages the name list does not apply.
  if (!storages) exclude_names = nullptr;
  try {
    // A snapshot keeps the walk steady even when the target is this very opening's tree.
    std::shared_ptr<Node> source = node_->DeepCopy();
    if (FAILED(hr = target->SetClass(source->clsid))) return hr;
    if (FAILED(hr = target->SetStateBits(source->state_bits, 0xFFFFFFFF))) return hr;
    return CopyChildren(*session_, *source, target, streams, storages, exclude_names);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

// A move is a copy followed by destroying the original, so a failure during the copy leaves the
// original in place.
HRESULT DocfileStorage::MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* new_name, DWORD flags) {
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
  Lock lock(session_->Mutex());
  std::u16string checked, checked_new;
  HRESULT hr = CheckElementName(name, &checked);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckElementName(new_name, &checked_new))) return hr;
  if (FAILED(hr = CheckUsable())) return hr;
  if (flags == STGMOVE_MOVE && !CanWrite(mode_)) return STG_E_ACCESSDENIED;
  std::u16string key = NameKey(checked);
  std::shared_ptr<Node> element = node_->Find(checked);
  if (!element) return STG_E_FILENOTFOUND;
  // Only a move needs the element closed, as it ends by destroying it. A copy of an open element
  // takes its state in this storage's pending tree, without changes a transacted opening has yet
  // to commit.
  if (flags == STGMOVE_MOVE && IsOpen(key)) return STG_E_ACCESSDENIED;
  auto* ours = dynamic_cast<DocfileStorage*>(target);
  // Source and destination are the same element here. Going on would replace the source by its own
  // copy, and a move would then destroy that.
  if (ours == this && key == NameKey(checked_new)) return flags == STGMOVE_MOVE ? S_OK : STG_E_ACCESSDENIED;
  try {
    std::shared_ptr<Node> source = element->DeepCopy();
    if (source->IsStorage()) {
      // Copying A into A\B is the case to catch: the walk starts at B, reaches A, whose parent is
      // this storage, and finds the key of the element.
      if (ours && ours->IsWithin(this)) {
        // The target lies in this storage; it must not lie in the element being moved.
        for (const DocfileStorage* s = ours; s && s != this; s = s->parent_)
          if (s->parent_ == this && s->Key() == key) return STG_E_ACCESSDENIED;
      }
      Held<IStorage> storage;
      // Unlike CopyStorageInto, this replaces an existing storage of the new name instead of
      // merging into it.
      if (FAILED(hr = target->CreateStorage(checked_new.c_str(), kTargetMode, 0, 0, &storage.p))) return hr;
      if (FAILED(hr = storage.p->SetClass(source->clsid))) return hr;
      if (FAILED(hr = storage.p->SetStateBits(source->state_bits, 0xFFFFFFFF))) return hr;
      if (FAILED(hr = CopyChildren(*session_, *source, storage.p, true, true, nullptr))) return hr;
      if (FAILED(hr = storage.p->Commit(STGC_DEFAULT))) return hr;
    } else {
      if (FAILED(hr = CopyStreamInto(*session_, *source, target, checked_new.c_str()))) return hr;
    }
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  // By now the new element's opening has been released, and its storage committed, so the original
  // goes last.
  return flags == STGMOVE_MOVE ? DestroyElement(checked.c_str()) : S_OK;
}

}  // namespace vn::storage
