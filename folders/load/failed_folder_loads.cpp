/*
 * Keeps folder keys in a vector whose first used_ slots are listed and whose remaining slots are
 * spare. Each operation on the list takes the process-wide lock itself and searches only the
 * listed part; KeyOf reads the folder before that lock is taken.
 */
#include "folders/load/failed_folder_loads.h"

#include <algorithm>

#include "folders/folder_object.h"
#include "state/lib_control_data.h"
#include "server/descriptor_store.h"

namespace {

constexpr FailedFolderLoad kUnusedRecord{FailedFolderLoadList::kUnusedField, FailedFolderLoadList::kUnusedField,
                                         FailedFolderLoadList::kUnusedField};

}  // namespace

FailedFolderLoadList& FailedFolderLoadList::Process() {
  static FailedFolderLoadList list;
  return list;
}

// A null folder gives the all-zero key, which differs from an unused record and can be listed like
// any other.
FailedFolderLoad FailedFolderLoadList::KeyOf(VNMAPIFolder* folder) {
  FailedFolderLoad key;
  if (!folder) return key;
  VNDescriptorStore* store = folder->GetDescriptorStore();
  key.serverId = store ? store->GetServerId() : 0;
  key.baseClass = static_cast<ULONG>(folder->Descriptor().GetBaseTypeCode());
  key.objectId = folder->Descriptor().GetObjectId();
  return key;
}

void FailedFolderLoadList::Add(const FailedFolderLoad& folder) {
  LibControlLock lock;
  const auto listed = records_.begin() + static_cast<std::ptrdiff_t>(used_);
  if (std::find(records_.begin(), listed, folder) != listed) return;
  // Grows only when full: the ninth folder takes the list from 8 slots to 16.
  if (used_ == records_.size()) records_.resize(records_.size() + kGrowBy, kUnusedRecord);
  records_[used_++] = folder;
}

void FailedFolderLoadList::Remove(const FailedFolderLoad& folder) {
  LibControlLock lock;
  const auto listed = records_.begin() + static_cast<std::ptrdiff_t>(used_);
  const auto kept = std::remove(records_.begin(), listed, folder);
  const size_t remaining = static_cast<size_t>(kept - records_.begin());
  // Removing B from A, B, C leaves A, C and one unused slot; the capacity stays.
  std::fill(kept, listed, kUnusedRecord);
  used_ = remaining;
}

HRESULT FailedFolderLoadList::Contains(const FailedFolderLoad& folder) const {
  LibControlLock lock;
  const auto listed = records_.begin() + static_cast<std::ptrdiff_t>(used_);
  // Both values pass SUCCEEDED, so callers must compare with 0.
  return std::find(records_.begin(), listed, folder) != listed ? 0 : 1;
}

size_t FailedFolderLoadList::Count() const {
  LibControlLock lock;
  return used_;
}

size_t FailedFolderLoadList::Capacity() const {
  LibControlLock lock;
  return records_.size();
}

void FailedFolderLoadList::Clear() {
  LibControlLock lock;
  records_.clear();
  used_ = 0;
}
