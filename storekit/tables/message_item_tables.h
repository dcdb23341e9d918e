// The attachment and recipient tables of a message: rows are the message's attachment and
// recipient objects from its cache directories, loaded once at the first read and shown as
// they were then until a reload is announced with its flag.
#pragma once

#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_item_owners.h"

class MAPITableOfMessage : public MAPITable {
 public:
  MAPITableOfMessage(MAPITableMessage* message, ULONG flags);
  MAPITableMessage* Message() const { return message_; }
  // Builds the rows unless they are loaded: S_OK, 1 or 2 (none to list) or a failure.
  virtual HRESULT LoadRows() = 0;

 protected:
  ~MAPITableOfMessage() override;

  HRESULT QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) override;
  HRESULT GetRowCountImpl(ULONG flags, ULONG* count) override;
  HRESULT FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override;

  // The shared load over one of the message's directories: opened with `open`, each entry's
  // row made with `openEntry` (a linked server object is taken as it is).
  template <class Open, class OpenEntry>
  HRESULT LoadFromDirectory(Open open, OpenEntry openEntry);

 private:
  MAPITableMessage* message_;
};

class MAPITableAttachmentTable : public MAPITableOfMessage {
 public:
  MAPITableAttachmentTable(MAPITableMessage* message, ULONG flags);
  HRESULT LoadRows() override;
};

class MAPITableRecipientTable : public MAPITableOfMessage {
 public:
  MAPITableRecipientTable(MAPITableMessage* message, ULONG flags);
  HRESULT LoadRows() override;
};
