#include "mailbox/mailbox_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vnmailbox {
namespace {

constexpr const WCHAR* kFoldersStream = u"Folders";
constexpr const WCHAR* kPropertiesStream = u"__properties_version1.0";
constexpr ULONG kFormatMagic = 0x424D4E56;  // "VNMB"
constexpr ULONG kFormatVersion = 1;
constexpr ULONG kMessageAssociated = 0x1;
constexpr ULONG kMessageSaved = 0x2;
constexpr DWORD kFileMode = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kChildMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Nothing in a folder list is larger; a file that says otherwise is damaged.
constexpr ULONG kMaxFolderStream = 64 * 1024 * 1024;

std::mutex openLock;
// An object of the library, not of the heap: the runtime unloads the library when its last
// store logs off, and a table reachable only from the unloaded library's data would be lost.
std::map<std::u16string, std::weak_ptr<MailboxData>>& OpenFiles() {
  static std::map<std::u16string, std::weak_ptr<MailboxData>> files;
  return files;
}

std::u16string StorageName(ULONG number) {
  char text[16];
  std::snprintf(text, sizeof text, "M%08lX", static_cast<unsigned long>(number));
  return std::u16string(text, text + std::strlen(text));
}

// The folder list's bytes: numbers little-endian, texts as a length and UTF-16 units.
class Writer {
 public:
  void Number(ULONG value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
  void Text(const std::u16string& text) {
    Number(static_cast<ULONG>(text.size()));
    for (char16_t c : text) {
      bytes.push_back(static_cast<BYTE>(c));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
  }
  Bytes bytes;
};

class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  bool Number(ULONG* value) {
    if (bytes_.size() - at_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= static_cast<ULONG>(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Text(std::u16string* text) {
    ULONG length = 0;
    if (!Number(&length) || (bytes_.size() - at_) / 2 < length) return false;
    text->clear();
    for (ULONG i = 0; i < length; ++i, at_ += 2)
      text->push_back(static_cast<char16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8)));
    return true;
  }
  // A count of items each at least `itemSize` bytes long, checked against what is left.
  bool Count(ULONG itemSize, ULONG* count) { return Number(count) && *count <= (bytes_.size() - at_) / itemSize; }

 private:
  const Bytes& bytes_;
  size_t at_ = 0;
};

// The subject and class of the message in the storage.
void ReadHeader(IStorage* storage, std::u16string* subject, std::u16string* messageClass) {
  LPMALLOC malloc = nullptr;
  CoGetMalloc(MEMCTX_TASK, &malloc);
  LPMSGSESS session = nullptr;
  const SCODE opened = OpenIMsgSession(malloc, MAPI_UNICODE, &session);
  if (opened != S_OK) {
    if (malloc != nullptr) malloc->Release();
    return;
  }
  LPMESSAGE message = nullptr;
  if (OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, storage, nullptr,
                     0, MAPI_UNICODE, &message) == S_OK) {
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, PR_MESSAGE_CLASS_W}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values))) {
      if (values[0].ulPropTag == PR_SUBJECT_W) *subject = values[0].Value.lpszW;
      if (values[1].ulPropTag == PR_MESSAGE_CLASS_W) *messageClass = values[1].Value.lpszW;
      MAPIFreeBuffer(values);
    }
    message->Release();
  }
  CloseIMsgSession(session);
  if (malloc != nullptr) malloc->Release();
}

}  // namespace

Bytes MakeEntryId(const MAPIUID& store, ULONG kind, ULONG number) {
  Bytes id(kEntryIdSize, 0);
  std::memcpy(id.data() + kUidOffset, store.ab, sizeof store.ab);
  std::memcpy(id.data() + kKindOffset, &kind, sizeof kind);
  std::memcpy(id.data() + kNumberOffset, &number, sizeof number);
  return id;
}

bool ParseEntryId(ULONG cb, const void* id, MAPIUID* store, ULONG* kind, ULONG* number) {
  if (id == nullptr || cb != kEntryIdSize) return false;
  const BYTE* bytes = static_cast<const BYTE*>(id);
  std::memcpy(store->ab, bytes + kUidOffset, sizeof store->ab);
  std::memcpy(kind, bytes + kKindOffset, sizeof *kind);
  std::memcpy(number, bytes + kNumberOffset, sizeof *number);
  return *kind <= kKindMessage;
}

HRESULT MailboxData::Open(const std::u16string& path, const MAPIUID& uid, std::shared_ptr<MailboxData>* data) {
  std::lock_guard<std::mutex> guard(openLock);
  if (const auto found = OpenFiles().find(path); found != OpenFiles().end()) {
    if (auto open = found->second.lock()) {
      *data = open;
      return S_OK;
    }
    OpenFiles().erase(found);  // a mailbox closed since
  }
  std::shared_ptr<MailboxData> opened(new MailboxData);
  opened->uid_ = uid;
  HRESULT hr = StgOpenStorage(path.c_str(), nullptr, kFileMode, nullptr, 0, &opened->root_);
  if (SUCCEEDED(hr)) {
    hr = opened->Load();
  } else if (hr == STG_E_FILENOTFOUND) {
    // Only a missing file is made anew: a damaged one stays as it is for the user to rescue.
    hr = StgCreateDocfile(path.c_str(), kFileMode | STGM_FAILIFTHERE, 0, &opened->root_);
    if (SUCCEEDED(hr)) hr = opened->MakeStandardFolders();
  }
  if (FAILED(hr)) return hr;
  OpenFiles()[path] = opened;
  *data = std::move(opened);
  return S_OK;
}

MailboxData::~MailboxData() {
  for (auto& [number, message] : messages_)
    if (message.storage != nullptr) message.storage->Release();
  if (root_ != nullptr) root_->Release();
}

HRESULT MailboxData::MakeStandardFolders() {
  folders_[kRootNumber] = FolderRecord{kRootNumber, 0, FOLDER_ROOT, u"", u"", u"", {}, {}};
  const struct {
    ULONG number;
    ULONG parent;
    const char16_t* name;
  } standard[] = {
      {kSubtreeNumber, kRootNumber, u"Top of Personal Folders"},
      {kInboxNumber, kSubtreeNumber, u"Inbox"},
      {kDeletedItemsNumber, kSubtreeNumber, u"Deleted Items"},
      {kSentItemsNumber, kSubtreeNumber, u"Sent Items"},
  };
  for (const auto& folder : standard) {
    folders_[folder.number] =
        FolderRecord{folder.number, folder.parent, FOLDER_GENERIC, folder.name, u"IPF.Note", u"", {}, {}};
    folders_[folder.parent].subfolders.push_back(folder.number);
  }
  folders_[kSubtreeNumber].containerClass.clear();
  return Commit();
}

HRESULT MailboxData::Load() {
  IStream* stream = nullptr;
  HRESULT hr = root_->OpenStream(kFoldersStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) return MAPI_E_CORRUPT_DATA;
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  Bytes bytes;
  if (stat.cbSize.QuadPart <= kMaxFolderStream) {
    bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    if (read != bytes.size()) hr = MAPI_E_CORRUPT_DATA;
  } else {
    hr = MAPI_E_CORRUPT_DATA;
  }
  stream->Release();
  if (FAILED(hr)) return hr;

  Reader reader(bytes);
  ULONG magic = 0, version = 0, folderCount = 0;
  if (!reader.Number(&magic) || magic != kFormatMagic || !reader.Number(&version) || version != kFormatVersion ||
      !reader.Number(&nextNumber_) || !reader.Count(4, &folderCount))
    return MAPI_E_CORRUPT_DATA;
  for (ULONG i = 0; i < folderCount; ++i) {
    FolderRecord folder;
    ULONG subfolders = 0, messages = 0;
    if (!reader.Number(&folder.number) || !reader.Number(&folder.parent) || !reader.Number(&folder.type) ||
        !reader.Text(&folder.name) || !reader.Text(&folder.containerClass) || !reader.Text(&folder.comment) ||
        !reader.Count(4, &subfolders))
      return MAPI_E_CORRUPT_DATA;
    folder.subfolders.resize(subfolders);
    for (ULONG& child : folder.subfolders)
      if (!reader.Number(&child)) return MAPI_E_CORRUPT_DATA;
    if (!reader.Count(16, &messages)) return MAPI_E_CORRUPT_DATA;
    for (ULONG m = 0; m < messages; ++m) {
      MessageRecord message;
      ULONG flags = 0;
      if (!reader.Number(&message.number) || !reader.Number(&flags) || !reader.Text(&message.subject) ||
          !reader.Text(&message.messageClass))
        return MAPI_E_CORRUPT_DATA;
      message.folder = folder.number;
      message.associated = (flags & kMessageAssociated) != 0;
      message.saved = (flags & kMessageSaved) != 0;
      folder.messages.push_back(message.number);
      messages_[message.number] = std::move(message);
    }
    folders_[folder.number] = std::move(folder);
  }
  // Every folder a list names must exist, and the standard ones must be there.
  for (const auto& [number, folder] : folders_)
    for (ULONG child : folder.subfolders)
      if (!folders_.count(child)) return MAPI_E_CORRUPT_DATA;
  for (ULONG standard : {kRootNumber, kSubtreeNumber, kInboxNumber, kDeletedItemsNumber, kSentItemsNumber})
    if (!folders_.count(standard)) return MAPI_E_CORRUPT_DATA;
  return S_OK;
}

HRESULT MailboxData::Commit() {
  Writer writer;
  writer.Number(kFormatMagic);
  writer.Number(kFormatVersion);
  writer.Number(nextNumber_);
  writer.Number(static_cast<ULONG>(folders_.size()));
  for (const auto& [number, folder] : folders_) {
    writer.Number(folder.number);
    writer.Number(folder.parent);
    writer.Number(folder.type);
    writer.Text(folder.name);
    writer.Text(folder.containerClass);
    writer.Text(folder.comment);
    writer.Number(static_cast<ULONG>(folder.subfolders.size()));
    for (ULONG child : folder.subfolders) writer.Number(child);
    std::vector<const MessageRecord*> kept;
    for (ULONG m : folder.messages)
      if (auto it = messages_.find(m); it != messages_.end() && it->second.saved) kept.push_back(&it->second);
    writer.Number(static_cast<ULONG>(kept.size()));
    for (const MessageRecord* message : kept) {
      writer.Number(message->number);
      writer.Number((message->associated ? kMessageAssociated : 0) | kMessageSaved);
      writer.Text(message->subject);
      writer.Text(message->messageClass);
    }
  }
  IStream* stream = nullptr;
  HRESULT hr = root_->CreateStream(kFoldersStream, STGM_CREATE | kChildMode, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(writer.bytes.data(), static_cast<ULONG>(writer.bytes.size()), &written);
  stream->Release();
  if (FAILED(hr)) return hr;
  return root_->Commit(STGC_DEFAULT);
}

FolderRecord* MailboxData::Folder(ULONG number) {
  auto it = folders_.find(number);
  return it == folders_.end() ? nullptr : &it->second;
}

MessageRecord* MailboxData::Message(ULONG number) {
  auto it = messages_.find(number);
  if (it == messages_.end()) return nullptr;
  if (it->second.storage == nullptr && FAILED(OpenMessageStorage(it->second, false))) return nullptr;
  return &it->second;
}

HRESULT MailboxData::OpenMessageStorage(MessageRecord& message, bool create) {
  const std::u16string name = StorageName(message.number);
  if (create) return root_->CreateStorage(name.c_str(), STGM_CREATE | kChildMode, 0, 0, &message.storage);
  return root_->OpenStorage(name.c_str(), nullptr, kChildMode, nullptr, 0, &message.storage);
}

ULONG MailboxData::NewFolder(ULONG parent, ULONG type, const std::u16string& name, const std::u16string& comment) {
  const ULONG number = nextNumber_++;
  folders_[number] = FolderRecord{number, parent, type, name, u"", comment, {}, {}};
  folders_[parent].subfolders.push_back(number);
  return number;
}

HRESULT MailboxData::NewMessage(ULONG folder, bool associated, ULONG* number) {
  MessageRecord message;
  message.number = nextNumber_++;
  message.folder = folder;
  message.associated = associated;
  const HRESULT hr = OpenMessageStorage(message, true);
  if (FAILED(hr)) return hr;
  *number = message.number;
  folders_[folder].messages.push_back(message.number);
  messages_[message.number] = std::move(message);
  return S_OK;
}

void MailboxData::RemoveMessage(ULONG number) {
  auto it = messages_.find(number);
  if (it == messages_.end()) return;
  if (FolderRecord* folder = Folder(it->second.folder)) {
    auto& list = folder->messages;
    list.erase(std::remove(list.begin(), list.end(), number), list.end());
  }
  if (it->second.storage != nullptr) it->second.storage->Release();
  messages_.erase(it);
  root_->DestroyElement(StorageName(number).c_str());
}

void MailboxData::RemoveFolder(ULONG number) {
  FolderRecord* folder = Folder(number);
  if (folder == nullptr || number == kRootNumber) return;
  for (ULONG child : std::vector<ULONG>(folder->subfolders)) RemoveFolder(child);
  for (ULONG message : std::vector<ULONG>(folder->messages)) RemoveMessage(message);
  if (FolderRecord* parent = Folder(folder->parent)) {
    auto& list = parent->subfolders;
    list.erase(std::remove(list.begin(), list.end(), number), list.end());
  }
  folders_.erase(number);
}

void MailboxData::MessageReleased(ULONG number) {
  std::lock_guard<std::mutex> guard(lock_);
  MessageRecord* message = Message(number);
  if (message == nullptr) return;
  IStream* properties = nullptr;
  const bool saved =
      SUCCEEDED(message->storage->OpenStream(kPropertiesStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                             &properties));
  if (properties != nullptr) properties->Release();
  if (!saved) {
    RemoveMessage(number);
    return;
  }
  message->saved = true;
  ReadHeader(message->storage, &message->subject, &message->messageClass);
  Commit();
}

}  // namespace vnmailbox
