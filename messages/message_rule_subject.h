// MessageRuleSubject: what the item data's rules ask of the message they answer for (its
// identity, state flags, folder and the few calls a load or a written body makes). The opened
// message answers it, and so does the light view a contents table reads a row through
// without making a message (messages/message_row_view.h).
#pragma once

#include "platform/mapi.h"

class MAPIObject;
class MAPIPropValues;
class VNDescriptorOwner;
class VNFolderStore;
class VNMAPIFolder;
class VNMAPIMessage;
class VNObjectDescriptorMessage;
struct IServerObject;

class MessageRuleSubject {
 public:
  virtual VNObjectDescriptorMessage& Descriptor() = 0;
  // The owner the descriptor asks (its parent folder, its store, its flags).
  virtual VNDescriptorOwner* DescriptorOwner() = 0;
  virtual ULONG GetStateFlags() const = 0;
  virtual void AddStateFlags(ULONG flags) = 0;
  // The server class family (-1 unclassified, 0 document, 1 IPM.Note ...).
  virtual int GetFamily() const = 0;
  // The parent folder's kind; -1 without a folder.
  virtual int GetFolderKind() const = 0;
  virtual VNMAPIFolder* GetFolder() const = 0;
  virtual VNFolderStore* GetFolderStore() const = 0;
  virtual HRESULT GetServerObject(IServerObject** server) = 0;
  // The parent folder's handle text; "" when it has none.
  virtual const WCHAR* GetParentHandleW() = 0;
  // The opened message itself, for what only an opened message does (its uploader, its
  // cached object); null for a row's view.
  virtual VNMAPIMessage* OpenedMessage() = 0;

 protected:
  ~MessageRuleSubject() = default;
};
