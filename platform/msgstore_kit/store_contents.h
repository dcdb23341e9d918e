// What a kit store holds: numbered folders and messages, each message on a storage of its
// own in the .msg layout. Shared by the store objects of every logon on the same store, and
// guarded by one lock. Where the storages live (a file, memory) and whether changes are
// written out is the provider's: it derives from StoreContents.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "platform/storage.h"

namespace msgstorekit {

// The folders every kit store has, by number.
constexpr ULONG kRootNumber = 1;
constexpr ULONG kSubtreeNumber = 2;

struct FolderRecord {
  ULONG number = 0;
  ULONG parent = 0;
  ULONG type = FOLDER_GENERIC;
  std::u16string name;
  std::u16string containerClass;
  std::u16string comment;
  std::vector<ULONG> subfolders;
  std::vector<ULONG> messages;
};

struct MessageRecord {
  ULONG number = 0;
  ULONG folder = 0;
  bool associated = false;
  bool saved = false;           // listed in its folder's contents
  std::u16string subject;       // as last saved, for the contents table
  std::u16string messageClass;
  IStorage* storage = nullptr;  // held while the record lives
};

class StoreContents {
 public:
  // Folders and messages made later are numbered from firstFreeNumber on; the folders below
  // it are the store's standard folders, which stay.
  StoreContents(const MAPIUID& uid, ULONG firstFreeNumber);
  virtual ~StoreContents();
  StoreContents(const StoreContents&) = delete;
  StoreContents& operator=(const StoreContents&) = delete;

  std::mutex& Lock() { return lock_; }
  const MAPIUID& Uid() const { return uid_; }
  ULONG FirstFreeNumber() const { return firstFreeNumber_; }

  // Under Lock().
  FolderRecord* Folder(ULONG number);
  // Null also when the message's storage cannot be opened.
  MessageRecord* Message(ULONG number);
  ULONG NewFolder(ULONG parent, ULONG type, const std::u16string& name, const std::u16string& comment);
  // A new message on a new storage, listed (saved) or not yet.
  HRESULT NewMessage(ULONG folder, bool associated, bool listed, ULONG* number);
  // Removes the message, or the folder with everything in it (never the root).
  void RemoveMessage(ULONG number);
  void RemoveFolder(ULONG number);
  // Writes the changes out, where the store keeps them.
  virtual HRESULT Commit() { return S_OK; }

  // When the last reference of an opened message goes (stores that list messages once
  // saved): a saved message's subject and class are read again, an unsaved one leaves.
  void MessageReleased(ULONG number);

 protected:
  virtual HRESULT CreateMessageStorage(ULONG number, IStorage** storage) = 0;
  // The storage of a message known but not open (a store that opens storages on first use).
  virtual HRESULT OpenMessageStorage(ULONG number, IStorage** storage);
  // Called when a removed message's storage is let go.
  virtual void DestroyMessageStorage(ULONG number);
  // Lets go of every message's storage; a derived class whose storages hang on a storage of
  // its own calls it before releasing that one.
  void ReleaseMessageStorages();

  std::map<ULONG, FolderRecord> folders_;
  std::map<ULONG, MessageRecord> messages_;
  ULONG nextNumber_;

 private:
  std::mutex lock_;
  const MAPIUID uid_;
  const ULONG firstFreeNumber_;
};

}  // namespace msgstorekit
