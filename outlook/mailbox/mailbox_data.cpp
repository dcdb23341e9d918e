/*
 * Keeps one mailbox in a transacted compound file and in memory. Open hands out one shared object
 * per path and process; it either loads the existing file or first builds a new one aside and
 * renames it into place. Load parses the folder list into the folder and message records, and
 * Commit writes the complete list back and commits the root storage, so Writer calls and Reader
 * calls must follow the same field order. Message contents are not in that list: each message has
 * its own sub-storage, found by the message's number.
 */
#include "mailbox/mailbox_data.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "msgstore_kit/entry_ids.h"

namespace vnmailbox {
namespace {

using msgstorekit::Bytes;
using msgstorekit::FolderRecord;
using msgstorekit::MessageRecord;

constexpr const WCHAR* kFoldersStream = u"Folders";
// Number writes the low byte first, so the stream starts with the bytes 56 4E 4D 42, the letters
// in reading order.
constexpr ULONG kFormatMagic = 0x424D4E56;  // "VNMB"
constexpr ULONG kFormatVersion = 1;
// Bits of a message's flags in the folder list; a saved associated message is stored as 3.
constexpr ULONG kMessageAssociated = 0x1;
constexpr ULONG kMessageSaved = 0x2;
// Transacted: changes to the root stay pending until its Commit, so a run that stops earlier
// leaves the last committed state in the file.
constexpr DWORD kFileMode = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Compound files require exclusive sharing for the streams and storages inside them.
constexpr DWORD kChildMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr const WCHAR* kNewFileSuffix = u".new";  // a new mailbox before it is whole
// Nothing in a folder list is larger; a file that says otherwise is damaged.
constexpr ULONG kMaxFolderStream = 64 * 1024 * 1024;

// Held for the whole of Open, so that two threads asking for one path cannot both open the file,
// which its exclusive mode would refuse to the second.
std::mutex openLock;
// An object of the library, not of the heap: the runtime unloads the library when its last
// store logs off, and a table reachable only from the unloaded library's data would be lost.
std::map<std::u16string, std::weak_ptr<MailboxData>>& OpenFiles() {
  // Weak pointers: the table does not keep a mailbox open, and the file closes when its last owner
  // lets go.
  static std::map<std::u16string, std::weak_ptr<MailboxData>> files;
  return files;
}

// One letter and eight hexadecimal digits: message 26 is held in "M0000001A". The ten characters
// with the terminator fit the buffer.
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
    // The length counts UTF-16 units, not bytes: "Inbox" takes 4 + 5 * 2 = 14 bytes.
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
    // at_ moves only past bytes already checked, so it never exceeds the size and the subtraction
    // cannot wrap.
    if (bytes_.size() - at_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= static_cast<ULONG>(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Text(std::u16string* text) {
    ULONG length = 0;
    // The rest is halved rather than the length doubled: a damaged length of 0x80000000 would
    // double to 0 in 32 bits and pass.
    if (!Number(&length) || (bytes_.size() - at_) / 2 < length) return false;
    text->clear();
    for (ULONG i = 0; i < length; ++i, at_ += 2)
      text->push_back(static_cast<char16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8)));
    return true;
  }
  // A count of items each at least `itemSize` bytes long, checked against what is left.
  bool Count(ULONG itemSize, ULONG* count) { return Number(count) && *count <= (bytes_.size() - at_) / itemSize; }

 private:
  // Only a reference, so the bytes must outlive the reader.
  const Bytes& bytes_;
  size_t at_ = 0;
};

}  // namespace

HRESULT MailboxData::Open(const std::u16string& path, const MAPIUID& uid, std::shared_ptr<MailboxData>* data) {
  std::lock_guard<std::mutex> guard(openLock);
  if (const auto found = OpenFiles().find(path); found != OpenFiles().end()) {
    // A later logon on an open path shares the object made by the first; its own uid argument is
    // not used.
    if (auto open = found->second.lock()) {
      *data = open;
      return S_OK;
    }
    OpenFiles().erase(found);  // a mailbox closed since
  }
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<MailboxData> opened(new MailboxData(uid));
  HRESULT hr = StgOpenStorage(path.c_str(), nullptr, kFileMode, nullptr, 0, &opened->root_);
  if (SUCCEEDED(hr)) {
    hr = opened->Load();
  } else if (hr == STG_E_FILENOTFOUND) {
    // Only a missing file is made anew (a damaged one stays as it is for the user to rescue),
    // aside and renamed into place when whole: a run stopped meanwhile leaves no torn file.
    const std::u16string aside = path + kNewFileSuffix;
    {
      // The block ends this object before the rename: its destructor releases the root storage,
      // and a file still held open exclusively could not be moved. STGM_CREATE below replaces an
      // aside file left by a stopped run.
      MailboxData made(uid);
      hr = StgCreateDocfile(aside.c_str(), kFileMode | STGM_CREATE, 0, &made.root_);
      if (SUCCEEDED(hr)) hr = made.MakeStandardFolders();
    }
    // Another process that made it meanwhile wins: its file is the one opened.
    if (SUCCEEDED(hr) && !MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      hr = HRESULT_FROM_WIN32(GetLastError());
    // After a successful rename there is nothing to delete and the call merely fails; otherwise it
    // clears away the file that was not used.
    DeleteFileW(aside.c_str());
    if (SUCCEEDED(hr)) hr = StgOpenStorage(path.c_str(), nullptr, kFileMode, nullptr, 0, &opened->root_);
    if (SUCCEEDED(hr)) hr = opened->Load();
  }
  if (FAILED(hr)) return hr;
  // Entered only once loaded, so a mailbox that failed to open is never shared; its object goes on
  // return and releases the file.
  OpenFiles()[path] = opened;
  *data = std::move(opened);
  return S_OK;
}

MailboxData::~MailboxData() {
  // The messages' storages are the file's sub-storages: they go first.
  ReleaseMessageStorages();
  if (root_ != nullptr) root_->Release();
}

// Fills the records of a new mailbox and commits them. In the table below each parent stands
// before its children: assigning a parent's record later would discard the subfolder numbers
// already added to it.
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
  // The loop gave every folder the mail class; the top folder is to have none.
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
  // Checked before the resize, so a damaged size cannot demand a huge allocation, and the size
  // fits the ULONG that Read takes.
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
    // Count has bounded the number by the bytes left: with 40 bytes remaining, at most 10
    // subfolders are accepted.
    folder.subfolders.resize(subfolders);
    for (ULONG& child : folder.subfolders)
      if (!reader.Number(&child)) return MAPI_E_CORRUPT_DATA;
    // 16 is the smallest message entry: number, flags and two empty texts' lengths, 4 bytes each.
    if (!reader.Count(16, &messages)) return MAPI_E_CORRUPT_DATA;
    for (ULONG m = 0; m < messages; ++m) {
      MessageRecord message;
      ULONG flags = 0;
      if (!reader.Number(&message.number) || !reader.Number(&flags) || !reader.Text(&message.subject) ||
          !reader.Text(&message.messageClass))
        return MAPI_E_CORRUPT_DATA;
      // The folder's number is not stored with the message; it follows from the list the message
      // stands in.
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

// Rewrites the whole list from memory, in the order Load reads it. Messages not marked saved are
// left out and so are unknown after the next Load.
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
    // Collected first because their count must be written ahead of them.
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
  // Replaces the earlier stream; because the root is transacted, the file keeps the old list until
  // the commit below.
  HRESULT hr = root_->CreateStream(kFoldersStream, STGM_CREATE | kChildMode, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(writer.bytes.data(), static_cast<ULONG>(writer.bytes.size()), &written);
  stream->Release();
  if (FAILED(hr)) return hr;
  // This also makes permanent the message storages created or destroyed since the last commit, so
  // list and storages change together.
  return root_->Commit(STGC_DEFAULT);
}

HRESULT MailboxData::CreateMessageStorage(ULONG number, IStorage** storage) {
  return root_->CreateStorage(StorageName(number).c_str(), STGM_CREATE | kChildMode, 0, 0, storage);
}

HRESULT MailboxData::OpenMessageStorage(ULONG number, IStorage** storage) {
  return root_->OpenStorage(StorageName(number).c_str(), nullptr, kChildMode, nullptr, 0, storage);
}

void MailboxData::DestroyMessageStorage(ULONG number) { root_->DestroyElement(StorageName(number).c_str()); }

}  // namespace vnmailbox
