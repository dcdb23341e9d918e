// The open objects of one server folder: a change to the folder, or a message opened in it,
// concerns every object of it that the store holds open, not only the one it came through.
#pragma once

#include <vector>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "store/open_object_list.h"

// The open folders of the same server object, each held until the collection goes.
class CollectedFolders {
 public:
  explicit CollectedFolders(VNMAPIFolder* folder) {
    OpenObjectList* open = folder->GetFolderStore() ? folder->GetFolderStore()->GetOpenFolders() : nullptr;
    std::vector<VNMAPICommon*> found;
    if (open) open->CollectObjectsOfServerObject(folder, found);
    for (VNMAPICommon* object : found) {
      if (auto* other = dynamic_cast<VNMAPIFolder*>(object)) folders_.push_back(other);
      else object->Release();
    }
  }
  ~CollectedFolders() {
    for (VNMAPIFolder* folder : folders_) static_cast<IVNMapiFolder*>(folder)->Release();
  }
  CollectedFolders(const CollectedFolders&) = delete;
  CollectedFolders& operator=(const CollectedFolders&) = delete;
  const std::vector<VNMAPIFolder*>& Folders() const { return folders_; }

 private:
  std::vector<VNMAPIFolder*> folders_;
};
