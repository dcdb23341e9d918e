// VNMAPISearchMessage: one row of a search folder, a message of the search folder loaded from
// a server item the search found. It keeps the folder it was found in (its codes, object id
// and handle text) and the name of the item's container on the server, which Outlook shows
// as the row's folder (PR_PARENT_DISPLAY).
#pragma once

#include <string>

#include "messages/message_object.h"

class VNMAPISearchMessage : public VNMAPIMessage {
 public:
  // A message of the search folder found in `scope` (held for the message's life); none for
  // a result opened again from its cache entry.
  VNMAPISearchMessage(VNMAPIFolder* searchFolder, VNMAPIFolder* scope);
  ~VNMAPISearchMessage() override;

  // The base load from the item (its entry in `directory` when given), then the name of the
  // item's container.
  HRESULT LoadFromServerItemEx(IItemObj* item, MAPIDirectory* directory = nullptr);
  // The base open from the cache entry, then the container of the message's own item.
  HRESULT OpenFromCacheEntryEx(const BYTE* entryId, ULONG flags);

  // PR_PARENT_DISPLAY (either width) always comes through the property hook.
  HRESULT GetComputedProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;

  VNMAPIFolder* GetScopeFolder() const { return scope_; }
  const std::u16string& GetParentDisplayName() const { return parentName_; }
  const std::string& GetScopeHandle() const { return scopeHandle_; }

 private:
  // Takes the name and second text of the item's container.
  void ReadContainer(IItemObj* item);

  VNMAPIFolder* scope_;  // held
  int scopeBaseType_ = 0;
  int scopeType_ = 0;
  ULONG scopeObjectId_ = 0;
  std::string scopeHandle_;
  std::u16string parentName_;
  std::u16string parentSecondText_;
};
