// The objects behind the tables that do not list a folder's cache directory, as those tables
// see them: the message whose attachments or recipients a table lists, and the search folder
// whose results a search-contents table lists. The message and search folder objects
// implement these; tests use small stand-ins.
#pragma once

#include "platform/mapi.h"

class MAPIDirectory;
class MAPIEntry;
class MAPITableSearchContentsTable;
struct IItemObj;

// Open flag of the message's directories and entries: create what is missing.
inline constexpr ULONG kOpenOrCreate = 1;

class MAPITableMessage {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual LPMAPISUP GetSupportForTables() = 0;
  virtual const char* GetObjectPath() = 0;
  // The message's attachment or recipient directory (recipients filled from the server item
  // when needed); null when it has none. E_OUTOFMEMORY or another failure.
  virtual HRESULT OpenAttachmentDirectory(ULONG flags, MAPIDirectory** directory) = 0;
  virtual HRESULT OpenRecipientDirectory(ULONG flags, MAPIDirectory** directory) = 0;
  // The object of one directory entry: the attachment's IAttach, the recipient's IMAPIProp.
  virtual HRESULT OpenAttachmentForEntry(MAPIEntry* entry, ULONG flags, IAttach** attachment) = 0;
  virtual HRESULT OpenRecipientForEntry(MAPIEntry* entry, ULONG flags, IMAPIProp** recipient) = 0;

 protected:
  ~MAPITableMessage() = default;
};

class MAPITableSearchFolder {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual LPMAPISUP GetSupportForTables() = 0;
  virtual const char* GetObjectPath() = 0;
  // The search folder forgets its table (the table is going).
  virtual void DetachContentsTable(MAPITableSearchContentsTable* table) = 0;
  // The search folder's server object from the desktop client.
  virtual HRESULT GetServerObject(IUnknown** server) = 0;
  // The searched folder by its object path, opened through the store by its entry identifier.
  virtual HRESULT OpenSearchedFolder(const char* objectPath, IMAPIFolder** folder) = 0;
  // A search-result message of the searched folder loaded from a result item; a failure ends
  // the reading of the result file.
  virtual HRESULT CreateSearchMessage(IMAPIFolder* searched, IItemObj* item, IMessage** message) = 0;
  // The number of results known (-1 unknown).
  virtual LONG GetKnownItemCount() = 0;
  virtual void SetKnownItemCount(LONG count) = 0;
  // SetProps and SaveChanges on the search folder's cached object.
  virtual HRESULT SetPropsAndSave(ULONG count, LPSPropValue values) = 0;
  // The store announces the search folder as modified with the changed tags.
  virtual HRESULT NotifyObjectModified(const SPropTagArray* changedTags) = 0;

 protected:
  ~MAPITableSearchFolder() = default;
};
