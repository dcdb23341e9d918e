/*
 * Keeps a store's folders and messages as records in two maps and numbers new ones from a single
 * counter, so a new folder and a new message do not share a number. A message's record holds one
 * reference to its storage, which the derived class creates or opens, and which goes on removal or
 * destruction. Callers hold Lock() around lookups and edits, while MessageReleased takes it
 * itself.
 */
#include "msgstore_kit/store_contents.h"

#include <algorithm>

#include "msgstore_kit/message_storage.h"

namespace msgstorekit {

StoreContents::StoreContents(const MAPIUID& uid, ULONG firstFreeNumber)
    : nextNumber_(firstFreeNumber), uid_(uid), firstFreeNumber_(firstFreeNumber) {}

StoreContents::~StoreContents() { ReleaseMessageStorages(); }

// Clearing each pointer lets this run twice: after a derived class has called it, the base
// destructor finds nothing left to release.
void StoreContents::ReleaseMessageStorages() {
  for (auto& [number, message] : messages_) {
    if (message.storage != nullptr) message.storage->Release();
    message.storage = nullptr;
  }
}

HRESULT StoreContents::OpenMessageStorage(ULONG, IStorage**) { return MAPI_E_NOT_FOUND; }

void StoreContents::DestroyMessageStorage(ULONG) {}

FolderRecord* StoreContents::Folder(ULONG number) {
  auto it = folders_.find(number);
  return it == folders_.end() ? nullptr : &it->second;
}

MessageRecord* StoreContents::Message(ULONG number) {
  auto it = messages_.find(number);
  if (it == messages_.end()) return nullptr;
  if (it->second.storage == nullptr && FAILED(OpenMessageStorage(number, &it->second.storage))) return nullptr;
  return &it->second;
}

ULONG StoreContents::NewFolder(ULONG parent, ULONG type, const std::u16string& name, const std::u16string& comment) {
  const ULONG number = nextNumber_++;
  folders_[number] = FolderRecord{number, parent, type, name, u"", comment, {}, {}};
  folders_[parent].subfolders.push_back(number);
  return number;
}

HRESULT StoreContents::NewMessage(ULONG folder, bool associated, bool listed, ULONG* number) {
  MessageRecord message;
  // The number is used up even if the storage cannot be created: with nextNumber_ at 10, a failed
  // call leaves it at 11 and adds no record.
  message.number = nextNumber_++;
  message.folder = folder;
  message.associated = associated;
  message.saved = listed;
  const HRESULT hr = CreateMessageStorage(message.number, &message.storage);
  if (FAILED(hr)) return hr;
  *number = message.number;
  folders_[folder].messages.push_back(message.number);
  messages_[message.number] = std::move(message);
  return S_OK;
}

void StoreContents::RemoveMessage(ULONG number) {
  auto it = messages_.find(number);
  if (it == messages_.end()) return;
  if (FolderRecord* folder = Folder(it->second.folder)) {
    auto& list = folder->messages;
    list.erase(std::remove(list.begin(), list.end(), number), list.end());
  }
  // The record's reference goes first, so DestroyMessageStorage is not called while the record
  // still holds the storage open.
  if (it->second.storage != nullptr) it->second.storage->Release();
  messages_.erase(it);
  DestroyMessageStorage(number);
}

void StoreContents::RemoveFolder(ULONG number) {
  FolderRecord* folder = Folder(number);
  if (folder == nullptr || number == kRootNumber) return;
  // Both loops walk copies, because each nested removal erases its number from this folder's own
  // list.
  for (ULONG child : std::vector<ULONG>(folder->subfolders)) RemoveFolder(child);
  for (ULONG message : std::vector<ULONG>(folder->messages)) RemoveMessage(message);
  if (FolderRecord* parent = Folder(folder->parent)) {
    auto& list = parent->subfolders;
    list.erase(std::remove(list.begin(), list.end(), number), list.end());
  }
  folders_.erase(number);
}

void StoreContents::MessageReleased(ULONG number) {
  // A std::mutex is not recursive, so the caller must not already hold Lock().
  std::lock_guard<std::mutex> guard(lock_);
  MessageRecord* message = Message(number);
  if (message == nullptr) return;
  if (!HasBeenSaved(message->storage)) {
    RemoveMessage(number);
    return;
  }
  message->saved = true;
  ReadMessageHeader(message->storage, &message->subject, &message->messageClass);
  Commit();
}

}  // namespace msgstorekit
