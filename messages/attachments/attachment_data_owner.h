// What the attachment data wrappers (the IStream, IStorage and IMessage handed out for the
// data of a server attachment) need of the attachment they belong to. The attachment object
// implements it; tests stand in for it.
#pragma once

#include "platform/mapi.h"

class MAPICacheStore;
class MAPILastError;
class VNAttachStream;

class AttachmentDataOwner {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // The attachment's temp file in the item folder (Cache\MAPI\MS\ATT_*.tmp): the only file
  // its data is read from and written to; none until the attachment built it.
  virtual const WCHAR* GetDataTempPath() = 0;
  // Whether the attachment has a server object of its own; without one the client finds its
  // content inside the message's server item.
  virtual bool HasOwnServerObject() = 0;
  // Whether the attachment's message is a server document (message class family 0).
  virtual bool IsOfServerDocument() = 0;
  // The store: its standalone-message session opens embedded messages, its lock is left
  // while the user is asked.
  virtual MAPICacheStore* GetDataStore() = 0;
  // Whether the temp file holds data committed through a stream and not yet on the server:
  // the data is then read from that file, never fetched over it.
  virtual bool HoldsCommittedEdit() = 0;
  // The attachment's last-error record (the first failure recorded wins).
  virtual MAPILastError& DataLastError() = 0;

  // A data stream committed (after at least one write) with these flags and this result: a
  // failure is recorded, a success marks the attachment's data changed.
  virtual void OnAttachStreamCommitted(VNAttachStream* stream, DWORD flags, HRESULT result) = 0;
  // A data stream goes away; one opened for writing and never committed makes the message
  // release its server document lock later.
  virtual void OnAttachStreamReleased(VNAttachStream* stream) = 0;

 protected:
  ~AttachmentDataOwner() = default;
};
