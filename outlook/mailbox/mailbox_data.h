// Outlook's own mailbox store: what one mailbox file holds. The file is a compound file:
// the stream "Folders" lists the folders (number, parent, type, name, container class,
// comment, their messages), and each message is a sub-storage "M%08X" in the .msg layout.
// Every change is committed to the file at once; a process keeps one MailboxData per file,
// shared by the store objects of every logon on it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "platform/storage.h"

namespace vnmailbox {

// Entry identifiers: 4 flag bytes, the store's 16-byte UID, kind and number.
constexpr ULONG kKindStore = 0;
constexpr ULONG kKindFolder = 1;
constexpr ULONG kKindMessage = 2;
constexpr size_t kUidOffset = 4;
constexpr size_t kKindOffset = 20;
constexpr size_t kNumberOffset = 24;
constexpr size_t kEntryIdSize = 28;

// The folders every mailbox has, by number.
constexpr ULONG kRootNumber = 1;
constexpr ULONG kSubtreeNumber = 2;
constexpr ULONG kInboxNumber = 3;
constexpr ULONG kDeletedItemsNumber = 4;
constexpr ULONG kSentItemsNumber = 5;
constexpr ULONG kFirstFreeNumber = 6;

using Bytes = std::vector<BYTE>;

Bytes MakeEntryId(const MAPIUID& store, ULONG kind, ULONG number);
// False for anything that is not one of this provider's identifiers.
bool ParseEntryId(ULONG cb, const void* id, MAPIUID* store, ULONG* kind, ULONG* number);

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
  bool saved = false;             // a message never saved leaves when it is released
  std::u16string subject;         // as last saved, for the contents table
  std::u16string messageClass;
  IStorage* storage = nullptr;    // held while the data lives
};

class MailboxData {
 public:
  // The data of the file, opened (or made with the standard folders) on first use.
  static HRESULT Open(const std::u16string& path, const MAPIUID& uid, std::shared_ptr<MailboxData>* data);
  ~MailboxData();

  std::mutex& Lock() { return lock_; }
  const MAPIUID& Uid() const { return uid_; }

  // Under Lock().
  FolderRecord* Folder(ULONG number);
  MessageRecord* Message(ULONG number);
  ULONG NewFolder(ULONG parent, ULONG type, const std::u16string& name, const std::u16string& comment);
  HRESULT NewMessage(ULONG folder, bool associated, ULONG* number);
  // Removes the message, or the folder with everything in it.
  void RemoveMessage(ULONG number);
  void RemoveFolder(ULONG number);
  // Writes the folder list and commits the file.
  HRESULT Commit();

  // Called when the last reference of an opened message goes: a saved message's subject and
  // class are read again; an unsaved new one leaves.
  void MessageReleased(ULONG number);

 private:
  MailboxData() = default;
  HRESULT Load();
  HRESULT MakeStandardFolders();
  HRESULT OpenMessageStorage(MessageRecord& message, bool create);

  std::mutex lock_;
  MAPIUID uid_{};
  IStorage* root_ = nullptr;
  ULONG nextNumber_ = kFirstFreeNumber;
  std::map<ULONG, FolderRecord> folders_;
  std::map<ULONG, MessageRecord> messages_;
};

}  // namespace vnmailbox
