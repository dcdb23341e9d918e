// VNMAPIMessageOneOff: a message the store's OpenEntry opens for a server item outside any
// folder's contents. It shows the name of the server container holding the item as
// PR_PARENT_DISPLAY_A, and its saves leave nothing in the cache.
#pragma once

#include <string>

#include "messages/message_object.h"

class VNMAPIMessageOneOff : public VNMAPIMessage {
 public:
  explicit VNMAPIMessageOneOff(VNMAPIFolder* folder);

  // The item's container (its class codes, id and display name) is taken first, when the item
  // gives one; then the base load.
  HRESULT LoadFromServerItemEx(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache);
  HRESULT OpenFromCacheEntryEx(const BYTE* entryId, ULONG flags) { return OpenFromCacheEntry(entryId, flags); }

  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;

  const std::u16string& GetContainerName() const { return containerName_; }
  LONG GetContainerClassCode() const { return containerClass_; }
  LONG GetContainerBaseClassCode() const { return containerBaseClass_; }
  ULONG GetContainerObjectId() const { return containerId_; }

 private:
  std::u16string containerName_;
  std::string containerNameA_;
  std::u16string containerHandle_;
  LONG containerClass_ = 0;
  LONG containerBaseClass_ = 0;
  ULONG containerId_ = 0;
};
