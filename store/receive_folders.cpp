/*
 * Keeps the mapping from message class to receive folder in one stream of a structured storage
 * file. Lookups and changes read the whole stream through ReadContent and parse it into records;
 * changes edit the bytes in memory and write them back through WriteContent. They share resetDue_:
 * while it is set, ReadContent answers with the default content instead of the file's, until a
 * successful WriteContent or CreateFile clears it. OpenOrCreate or OpenOrCreateAt has to come
 * first, as OpenStream refuses an empty path_.
 */
#include "store/receive_folders.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "platform/storage.h"
#include "platform/win32.h"
#include "server/descriptor_store.h"
#include "server/entry_ids.h"
#include "server/object_numbers.h"
#include "support/data_folders.h"

// One entry as read: where its class size field sits, and its texts.
struct ReceiveFolderRecord {
  // Counted from the start of the stream, so MarkRemoved can overwrite the field in place without
  // encoding the entry again.
  ULONG classSizeOffset = 0;
  // Counts the NUL, so the default entry with its empty class has size 1. That keeps it apart from
  // a removed entry, whose size is 0.
  ULONG classSize = 0;
  std::string className;
  std::string folderPath;
};

namespace {

// Transacted: changes reach the file only with Commit. The exclusive share makes a second opener
// fail with STG_E_SHAREVIOLATION, which OpenOrCreateAt waits out.
constexpr DWORD kReadMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr DWORD kWriteMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kCreateMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// Structured storage opens a stream inside a storage only with exclusive sharing, hence separate
// modes for streams.
constexpr DWORD kReceiveStreamReadMode = STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr DWORD kReceiveStreamWriteMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

constexpr ULONG kEntryCountBytes = 4;
constexpr ULONG kSizeFieldBytes = 4;
// Nothing the writer makes comes near this; a bigger stream is not ours.
constexpr ULONGLONG kMaxReceiveStreamBytes = 16u << 20;
constexpr const char* kDefaultEntryFolder = "0.fld";
// PR_INSTANCE_KEY, PR_ENTRYID, PR_RECORD_KEY and PR_MESSAGE_CLASS.
constexpr ULONG kReceiveTableColumns = 4;

// The caller has checked that four bytes are there. They are copied because a number that follows
// a text can sit at any alignment.
ULONG ReadEntryU32(const std::vector<BYTE>& bytes, size_t at) {
  ULONG value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Appends raw bytes (resize and copy: the optimiser misreads an insert of a few bytes).
void AppendBytes(std::vector<BYTE>& bytes, const void* data, size_t size) {
  const size_t at = bytes.size();
  bytes.resize(at + size);
  std::memcpy(bytes.data() + at, data, size);
}

void AppendEntryU32(std::vector<BYTE>& bytes, ULONG value) { AppendBytes(bytes, &value, sizeof value); }

// A text field of `size` bytes at `at`: its NUL must be its last byte and the only one.
bool ReadText(const std::vector<BYTE>& bytes, size_t at, ULONG size, size_t maxBytes, std::string* text) {
  if (size == 0 || size > maxBytes || at + size > bytes.size()) return false;
  const char* start = reinterpret_cast<const char*>(bytes.data() + at);
  if (start[size - 1] != '\0' || std::strlen(start) != size - 1) return false;
  text->assign(start, size - 1);
  return true;
}

// Every entry the count announces, each bounded by the stream; *end is where the next one
// goes. MAPI_E_CORRUPT_DATA when anything does not fit.
HRESULT ParseEntries(const std::vector<BYTE>& bytes, std::vector<ReceiveFolderRecord>* entries, ULONG* end) {
  // Layout: an entry count, then for each entry its size, class size, class, folder size and
  // folder. The default content is 23 bytes: the count 1 at 0, entry size 15 at 4, class size 1 at
  // 8, a lone NUL at 12, folder size 6 at 13 and "0.fld" with its NUL at 17. The entry ends at 8 +
  // 15 = 23, which is also 17 + 6, and *end becomes 23.
  if (bytes.size() < kEntryCountBytes) return MAPI_E_CORRUPT_DATA;
  const ULONG count = ReadEntryU32(bytes, 0);
  size_t at = kEntryCountBytes;
  for (ULONG i = 0; i < count; ++i) {
    // Written as a subtraction because `at` stays within the stream: the entry size is checked
    // before `at` moves on, so the difference cannot wrap. Both the entry size and the class size
    // must still fit.
    if (bytes.size() - at < 2 * kSizeFieldBytes) return MAPI_E_CORRUPT_DATA;
    const ULONG entrySize = ReadEntryU32(bytes, at);
    const size_t body = at + kSizeFieldBytes;
    // The size leaves out its own field, and must at least cover the class size field read next.
    if (entrySize < kSizeFieldBytes || entrySize > bytes.size() - body) return MAPI_E_CORRUPT_DATA;
    ReceiveFolderRecord entry;
    entry.classSizeOffset = static_cast<ULONG>(body);
    entry.classSize = ReadEntryU32(bytes, body);
    size_t field = body + kSizeFieldBytes;
    if (entry.classSize != 0) {
      if (!ReadText(bytes, field, entry.classSize, kReceiveClassMaxBytes, &entry.className)) return MAPI_E_CORRUPT_DATA;
      field += entry.classSize;
    } else {
      // A removed entry keeps its class bytes; only its size says how many.
      entries->push_back(std::move(entry));
      at = body + entrySize;
      continue;
    }
    // The class text was checked against the stream only; this keeps it, and the folder size after
    // it, inside this entry.
    if (field + kSizeFieldBytes > body + entrySize) return MAPI_E_CORRUPT_DATA;
    const ULONG folderSize = ReadEntryU32(bytes, field);
    field += kSizeFieldBytes;
    // The folder must end exactly where the entry does; spare bytes count as corruption just as
    // missing ones do.
    if (field + folderSize != body + entrySize) return MAPI_E_CORRUPT_DATA;
    if (!ReadText(bytes, field, folderSize, kObjectPathBytes, &entry.folderPath)) return MAPI_E_CORRUPT_DATA;
    entries->push_back(std::move(entry));
    at = body + entrySize;
  }
  *end = static_cast<ULONG>(at);
  return S_OK;
}

HRESULT ReadAll(IStream* stream, std::vector<BYTE>* bytes) {
  STATSTG stat{};
  HRESULT result = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(result)) return result;
  // Checked before the resize, so a damaged length cannot ask for a huge buffer.
  if (stat.cbSize.QuadPart > kMaxReceiveStreamBytes) return MAPI_E_CORRUPT_DATA;
  bytes->resize(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  result = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(result)) return result;
  ULONG read = 0;
  if (!bytes->empty()) {
    result = stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
    if (FAILED(result)) return result;
    // A read may succeed with fewer bytes than asked for; the rest of the buffer would then be
    // zeros that pass for content.
    if (read != bytes->size()) return MAPI_E_CORRUPT_DATA;
  }
  return S_OK;
}

HRESULT WriteAt(IStream* stream, ULONG offset, const void* data, ULONG size) {
  LARGE_INTEGER position{};
  position.QuadPart = offset;
  HRESULT result = stream->Seek(position, STREAM_SEEK_SET, nullptr);
  if (FAILED(result)) return result;
  ULONG written = 0;
  result = stream->Write(data, size, &written);
  // A short write can come with a success code, so it is turned into an error here and the callers
  // do not commit it.
  if (SUCCEEDED(result) && written != size) result = STG_E_WRITEFAULT;
  return result;
}

// Both texts are stored with their NUL. "IPM" with "5.fld" gives class size 4, folder size 6 and
// entry size 4 + 4 + 4 + 6 = 18, so 22 bytes with the entry size field itself.
std::vector<BYTE> EncodeEntry(const char* className, const char* folderPath) {
  const ULONG classSize = static_cast<ULONG>(std::strlen(className) + 1);
  const ULONG folderSize = static_cast<ULONG>(std::strlen(folderPath) + 1);
  std::vector<BYTE> bytes;
  AppendEntryU32(bytes, kSizeFieldBytes + classSize + kSizeFieldBytes + folderSize);
  AppendEntryU32(bytes, classSize);
  AppendBytes(bytes, className, classSize);
  AppendEntryU32(bytes, folderSize);
  AppendBytes(bytes, folderPath, folderSize);
  return bytes;
}

// The length of the first component ("IPM") or of a following one (".NOTE") at `text`.
size_t ComponentLength(const char* text) {
  // A leading dot belongs to the component and is stepped over first, or the scan would stop on it
  // at once. "IPM.NOTE" gives 3, then 5; at the end of the text the result is 0.
  size_t length = *text == '.' ? 1 : 0;
  while (text[length] != '\0' && text[length] != '.') ++length;
  return length;
}

// 0 when the entry's class does not match; the default entry 1; else its component count + 1.
// Every component of the entry must equal the request's at the same place.
int ScoreEntry(const std::string& entryClass, const char* request) {
  // The default entry fits any request but scores below a real match, which gets at least 2.
  if (entryClass.empty()) return 1;
  const char* entry = entryClass.c_str();
  int components = 0;
  while (*entry != '\0') {
    const size_t entryLength = ComponentLength(entry);
    const size_t requestLength = ComponentLength(request);
    // Whole components are compared, so a mere prefix does not match: entry "IPM.NOTE" against
    // "IPM.NOTEX" has lengths 5 and 6 and scores 0. Against "IPM.NOTE.SMIME" it scores 3 and beats
    // an entry "IPM" with 2. A request that ends early gives length 0 and fails here before memcmp
    // runs.
    if (entryLength != requestLength || std::memcmp(entry, request, entryLength) != 0) return 0;
    entry += entryLength;
    request += requestLength;
    ++components;
  }
  return components + 1;
}

}  // namespace

// Brings a class into the form in which it is stored and compared. ScoreEntry and MarkRemoved
// compare bytes, so a class that skips this step would miss its entry over letter case alone.
std::string NormaliseReceiveClass(LPCSTR messageClass, ULONG flags) {
  std::string text;
  if (messageClass == nullptr) {
    text = kDefaultReceiveClass;
  } else if (flags & MAPI_UNICODE) {
    const WCHAR* wide = reinterpret_cast<const WCHAR*>(messageClass);
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the NUL because the length was given as -1; the NUL is cut off again
    // below. When the conversion fails the text stays empty, which names the default entry.
    if (needed > 0) {
      text.resize(static_cast<size_t>(needed));
      WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), needed, nullptr, nullptr);
      text.resize(std::strlen(text.c_str()));
    }
  } else {
    text = messageClass;
  }
  // A long class is cut, not refused, so two classes that differ only beyond the limit share one
  // entry.
  if (text.size() > kReceiveClassMaxChars) text.resize(kReceiveClassMaxChars);
  // toupper is defined only for values of unsigned char and EOF, so a negative char is converted
  // first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

HRESULT ReceiveFolderSettings::OpenOrCreate(const WCHAR* storeKey, int createNew) {
  WCHAR path[MAX_PATH] = {};
  const HRESULT result = ReserveStoreFilePath(storeKey, kReceiveFolderFileName, path);
  if (FAILED(result)) return result;
  return OpenOrCreateAt(path, createNew);
}

HRESULT ReceiveFolderSettings::OpenOrCreateAt(const WCHAR* path, int createNew) {
  path_ = path;
  // Has to be cleared before ReadContent below, which would otherwise answer with the default
  // content and not tell whether the file is readable.
  resetDue_ = false;
  if (createNew) {
    // A readable file is reset with the first write (or by Settle), and only where its
    // content then differs: a logon that sets what the file holds already writes nothing.
    std::vector<BYTE> bytes;
    std::vector<ReceiveFolderRecord> entries;
    ULONG end = 0;
    if (SUCCEEDED(ReadContent(&bytes)) && SUCCEEDED(ParseEntries(bytes, &entries, &end))) {
      resetDue_ = true;
      return S_OK;
    }
    // A file that is missing, cannot be opened or does not parse is replaced at once, as there is
    // no sound content to compare a later write with.
    return CreateFile(DefaultContent());
  }
  IStorage* storage = nullptr;
  HRESULT result = S_OK;
  // Only a sharing violation is waited out. The count starts at 0, so there are
  // kReceiveFileOpenRetries further tries after the first.
  for (int attempt = 0;; ++attempt) {
    result = StgOpenStorage(path_.c_str(), nullptr, kReadMode, nullptr, 0, &storage);
    if (result != STG_E_SHAREVIOLATION || attempt == kReceiveFileOpenRetries) break;
    Sleep(kReceiveFileRetryDelayMs);
  }
  if (result == STG_E_FILENOTFOUND) return CreateFile(DefaultContent());
  if (FAILED(result)) return result;
  IStream* stream = nullptr;
  // Only a probe that the stream exists and holds a count; the entries are not parsed until an
  // operation needs them.
  result = storage->OpenStream(kReceiveFolderStreamName, nullptr, kReceiveStreamReadMode, 0, &stream);
  if (SUCCEEDED(result)) {
    LARGE_INTEGER zero{};
    result = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG count = 0;
    ULONG read = 0;
    if (SUCCEEDED(result)) result = stream->Read(&count, sizeof count, &read);
    if (SUCCEEDED(result) && read != sizeof count) result = STG_E_READFAULT;
    stream->Release();
  }
  storage->Release();
  return FAILED(result) ? result : S_OK;
}

// One entry with the empty class, which ScoreEntry matches to any request, so with this content a
// lookup finds a folder for whatever class is asked.
std::vector<BYTE> ReceiveFolderSettings::DefaultContent() {
  std::vector<BYTE> bytes;
  AppendEntryU32(bytes, 1);
  const std::vector<BYTE> entry = EncodeEntry("", kDefaultEntryFolder);
  AppendBytes(bytes, entry.data(), entry.size());
  return bytes;
}

HRESULT ReceiveFolderSettings::CreateFile(const std::vector<BYTE>& content) {
  IStorage* storage = nullptr;
  // STGM_CREATE replaces a file that is already there.
  HRESULT result = StgCreateDocfile(path_.c_str(), kCreateMode, 0, &storage);
  if (FAILED(result)) return result;
  IStream* stream = nullptr;
  result = storage->CreateStream(kReceiveFolderStreamName, STGM_CREATE | kReceiveStreamWriteMode, 0, 0, &stream);
  if (SUCCEEDED(result)) {
    result = WriteAt(stream, 0, content.data(), static_cast<ULONG>(content.size()));
    stream->Release();
  }
  // The storage is transacted, so releasing it without this commit would discard the new stream.
  if (SUCCEEDED(result)) result = storage->Commit(STGC_DEFAULT);
  storage->Release();
  // Comes after the release because the storage holds the file open exclusively. Left in place, a
  // file without a complete stream would be found by the next OpenOrCreateAt.
  if (FAILED(result)) DeleteFileW(path_.c_str());
  if (SUCCEEDED(result)) resetDue_ = false;
  return FAILED(result) ? result : S_OK;
}

HRESULT ReceiveFolderSettings::ReadContent(std::vector<BYTE>* bytes) {
  // With a reset pending the old entries must not show, although the file still holds them.
  if (resetDue_) {
    *bytes = DefaultContent();
    return S_OK;
  }
  IStorage* storage = nullptr;
  IStream* stream = nullptr;
  HRESULT result = OpenStream(kReadMode, &storage, &stream);
  if (FAILED(result)) return result;
  result = ReadAll(stream, bytes);
  stream->Release();
  storage->Release();
  return result;
}

HRESULT ReceiveFolderSettings::WriteContent(const std::vector<BYTE>& content) {
  if (content.size() > kMaxReceiveStreamBytes) return MAPI_E_CORRUPT_DATA;
  IStorage* storage = nullptr;
  IStream* stream = nullptr;
  HRESULT result = OpenStream(kWriteMode, &storage, &stream);
  // The file may have gone since it was opened; the content is complete, so a new file can be made
  // from it.
  if (result == STG_E_FILENOTFOUND) return CreateFile(content);
  if (FAILED(result)) return result;
  std::vector<BYTE> stored;
  // Reads the stream itself and not through ReadContent: while a reset is pending, that would
  // return the defaults, and writing the defaults would look like no change.
  result = ReadAll(stream, &stored);
  // What the file holds already is not written again: no commit, nothing synced.
  const bool same = SUCCEEDED(result) && stored == content;
  if (SUCCEEDED(result) && !same) {
    result = WriteAt(stream, 0, content.data(), static_cast<ULONG>(content.size()));
    ULARGE_INTEGER length{};
    length.QuadPart = content.size();
    // Cuts off the tail of a longer old content. When 23 bytes replace 60, the last 37 would
    // otherwise remain.
    if (SUCCEEDED(result)) result = stream->SetSize(length);
  }
  stream->Release();
  if (SUCCEEDED(result) && !same) result = storage->Commit(STGC_DEFAULT);
  storage->Release();
  // Also cleared when nothing was written, since the file then already holds exactly this content.
  if (SUCCEEDED(result)) resetDue_ = false;
  return FAILED(result) ? result : S_OK;
}

// Carries out a reset that no write has settled yet. Without it the old entries would stay in the
// file and show again once it is opened without createNew.
HRESULT ReceiveFolderSettings::Settle() { return resetDue_ ? WriteContent(DefaultContent()) : S_OK; }

// On success the caller owns both interfaces and releases the stream before the storage; on
// failure no storage stays open.
HRESULT ReceiveFolderSettings::OpenStream(DWORD mode, IStorage** storage, IStream** stream) {
  *storage = nullptr;
  *stream = nullptr;
  if (path_.empty()) return E_UNEXPECTED;
  HRESULT result = StgOpenStorage(path_.c_str(), nullptr, mode, nullptr, 0, storage);
  if (FAILED(result)) return result;
  // STGM_READ is zero and cannot be tested for, so the read-write bit decides.
  const DWORD streamMode = (mode & STGM_READWRITE) ? kReceiveStreamWriteMode : kReceiveStreamReadMode;
  result = (*storage)->OpenStream(kReceiveFolderStreamName, nullptr, streamMode, 0, stream);
  if (FAILED(result)) {
    (*storage)->Release();
    *storage = nullptr;
  }
  return result;
}

// The content with its entries read.
struct ReceiveFolderSettings::Content {
  std::vector<BYTE> bytes;
  // Holds removed entries too, so that its size equals the count stored in the stream.
  std::vector<ReceiveFolderRecord> entries;
  // Just past the last counted entry; the stream may be longer, and Append overwrites what lies
  // there.
  ULONG end = 0;
};

HRESULT ReceiveFolderSettings::ReadEntries(Content* content) {
  HRESULT result = ReadContent(&content->bytes);
  if (SUCCEEDED(result)) result = ParseEntries(content->bytes, &content->entries, &content->end);
  return result;
}

// Expects a class that NormaliseReceiveClass has treated. The entry with the most matching
// components wins, and the default entry answers when no other does.
HRESULT ReceiveFolderSettings::FindReceiveFolder(const char* className, ReceiveFolderEntry* entry) {
  Content file;
  const HRESULT result = ReadEntries(&file);
  if (FAILED(result)) return result;
  const ReceiveFolderRecord* best = nullptr;
  int bestScore = 0;
  for (const ReceiveFolderRecord& stored : file.entries) {
    // A removed entry was parsed with an empty class name, and ScoreEntry would take it for the
    // default entry.
    if (stored.classSize == 0) continue;
    const int score = ScoreEntry(stored.className, className);
    // Strictly greater, so the first of equal entries wins. MarkRemoved and SetReceiveFolder also
    // go by the first entry of a class.
    if (score > bestScore) {
      bestScore = score;
      best = &stored;
    }
  }
  if (best == nullptr) return MAPI_E_NOT_FOUND;
  entry->className = best->className;
  entry->folderPath = best->folderPath;
  return S_OK;
}

HRESULT ReceiveFolderSettings::ListEntries(std::vector<ReceiveFolderEntry>* entries) {
  entries->clear();
  Content file;
  const HRESULT result = ReadEntries(&file);
  if (FAILED(result)) return result;
  for (const ReceiveFolderRecord& stored : file.entries)
    if (stored.classSize != 0) entries->push_back({stored.className, stored.folderPath});
  return S_OK;
}

HRESULT ReceiveFolderSettings::GetReceiveFolderTable(ULONG flags, LPMAPITABLE* table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  LPALLOCATEBUFFER allocate = nullptr;
  LPALLOCATEMORE more = nullptr;
  LPFREEBUFFER free = nullptr;
  if (!store_ || !store_->GetAllocators(&allocate, &more, &free)) return E_UNEXPECTED;
  std::vector<ReceiveFolderEntry> entries;
  HRESULT result = ListEntries(&entries);
  if (FAILED(result)) return result;
  const bool wide = (flags & MAPI_UNICODE) != 0;
  // The column tag and the member filled in each row must agree on the character width, so `wide`
  // decides both.
  const ULONG classTag = wide ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A;
  SizedSPropTagArray(kReceiveTableColumns, columns) = {kReceiveTableColumns,
                                                      {PR_INSTANCE_KEY, PR_ENTRYID, PR_RECORD_KEY, classTag}};
  LPTABLEDATA data = nullptr;
  // PR_INSTANCE_KEY is the index column: rows with the same key would replace one another, so the
  // keys run 1, 2, 3 with the entries.
  result = CreateTable(&IID_IMAPITableData, allocate, more, free, nullptr, TBLTYPE_SNAPSHOT, PR_INSTANCE_KEY,
                       reinterpret_cast<LPSPropTagArray>(&columns), &data);
  if (FAILED(result)) return result;
  for (size_t i = 0; i < entries.size() && SUCCEEDED(result); ++i) {
    BYTE id[kEntryIdBytes] = {};
    result = BuildEntryId(entries[i].folderPath.c_str(), store_->GetStoreUid(), id);
    if (FAILED(result)) break;
    ULONG key = static_cast<ULONG>(i + 1);
    const std::string& narrow = entries[i].className;
    // One unit for each byte and one for the NUL is enough, as a narrow byte yields at most one
    // UTF-16 unit.
    std::u16string wideClass(narrow.size() + 1, u'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, reinterpret_cast<WCHAR*>(wideClass.data()),
                        static_cast<int>(wideClass.size()));
    SPropValue values[kReceiveTableColumns] = {};
    values[0].ulPropTag = PR_INSTANCE_KEY;
    values[0].Value.bin = {sizeof key, reinterpret_cast<BYTE*>(&key)};
    values[1].ulPropTag = PR_ENTRYID;
    values[1].Value.bin = {kEntryIdBytes, id};
    values[2].ulPropTag = PR_RECORD_KEY;
    values[2].Value.bin = {kEntryIdBytes, id};
    values[3].ulPropTag = classTag;
    if (wide) values[3].Value.lpszW = reinterpret_cast<WCHAR*>(wideClass.data());
    else values[3].Value.lpszA = const_cast<char*>(narrow.c_str());
    SRow row{0, kReceiveTableColumns, values};
    result = data->HrModifyRow(&row);
  }
  if (SUCCEEDED(result)) result = data->HrGetView(nullptr, nullptr, 0, table);
  data->Release();
  return result;
}

// Marks the first entry of exactly the class removed in the content; false when none.
bool ReceiveFolderSettings::MarkRemoved(Content* content, const char* className) {
  for (const ReceiveFolderRecord& stored : content->entries) {
    if (stored.classSize == 0 || stored.className != className) continue;
    // Only the class size is zeroed. The entry size stays, and by it ParseEntries still steps over
    // the entry.
    const ULONG removed = 0;
    std::memcpy(content->bytes.data() + stored.classSizeOffset, &removed, sizeof removed);
    return true;
  }
  return false;
}

// Puts the entry where the entries end and counts it.
void ReceiveFolderSettings::Append(Content* content, const char* className, const char* folderPath) {
  const std::vector<BYTE> entry = EncodeEntry(className, folderPath);
  // Grows only when the bytes after the last entry do not suffice. The records and `end` are not
  // updated, so a second Append to the same Content would overwrite the first.
  if (content->bytes.size() < content->end + entry.size()) content->bytes.resize(content->end + entry.size());
  std::memcpy(content->bytes.data() + content->end, entry.data(), entry.size());
  // Removed entries are counted as well, because ParseEntries walks over them; a count of the live
  // ones alone would leave the last entries unread.
  const ULONG count = static_cast<ULONG>(content->entries.size() + 1);
  std::memcpy(content->bytes.data(), &count, sizeof count);
}

HRESULT ReceiveFolderSettings::RemoveEntry(const char* className) {
  Content file;
  const HRESULT result = ReadEntries(&file);
  if (FAILED(result)) return result;
  if (!MarkRemoved(&file, className)) return MAPI_E_NOT_FOUND;
  return WriteContent(file.bytes);
}

HRESULT ReceiveFolderSettings::SetEntry(const char* className, const char* folderPath) {
  Content file;
  const HRESULT result = ReadEntries(&file);
  if (FAILED(result)) return result;
  Append(&file, className, folderPath);
  return WriteContent(file.bytes);
}

HRESULT ReceiveFolderSettings::SetReceiveFolder(LPSTR messageClass, ULONG flags, ULONG cbEntryId,
                                                LPENTRYID entryId) {
  // A wide text is tested by its whole first unit, since the first byte can be zero in a text that
  // is not empty, as in U+0100.
  const bool noClass = messageClass == nullptr ||
                       ((flags & MAPI_UNICODE) ? *reinterpret_cast<const WCHAR*>(messageClass) == 0
                                               : *messageClass == '\0');
  if (entryId == nullptr && noClass) return E_FAIL;
  if (cbEntryId != kEntryIdBytes || entryId == nullptr) return MAPI_E_INVALID_ENTRYID;
  // Only a folder of this store is kept: its UID, kind 1 and a path that ends inside the
  // identifier, as every later GetReceiveFolder hands the path out with this store's UID.
  const BYTE* bytes = reinterpret_cast<const BYTE*>(entryId);
  const BYTE* uid = store_->GetStoreUid();
  if (uid == nullptr || std::memcmp(bytes + kEntryIdUidOffset, uid, kEntryIdUidBytes) != 0 ||
      EntryIdKind(bytes) != kEntryIdKindProvider)
    return MAPI_E_INVALID_ENTRYID;
  const char* path = reinterpret_cast<const char*>(bytes + kEntryIdPathOffset);
  // strnlen returns the full field size when there is no NUL, which is refused like an empty path.
  // A path that passes fits ReadText's limit together with its NUL.
  const size_t pathLength = strnlen(path, kObjectPathBytes);
  if (pathLength == 0 || pathLength >= kObjectPathBytes) return MAPI_E_INVALID_ENTRYID;

  const std::string className = NormaliseReceiveClass(messageClass, flags);
  const std::string folderPath(path, pathLength);
  Content file;
  const HRESULT result = ReadEntries(&file);
  if (FAILED(result)) return result;
  // The class's entry in force (the first of exactly that class) already naming the folder:
  // nothing changes, and nothing is written.
  for (const ReceiveFolderRecord& stored : file.entries) {
    if (stored.classSize == 0 || stored.className != className) continue;
    // With a reset pending the entry was found in the default content, while the file may still
    // hold others. Setting the empty class to "0.fld" therefore still has to go through
    // WriteContent, which writes only if the file differs.
    if (stored.folderPath == folderPath) return resetDue_ ? WriteContent(file.bytes) : S_OK;
    break;
  }
  // The old entry removed and the new one appended in one write.
  MarkRemoved(&file, className.c_str());
  // For a class without an entry nothing was marked, and this simply adds one. A changed folder
  // leaves the old entry's bytes in the stream, so the content grows by one entry.
  Append(&file, className.c_str(), folderPath.c_str());
  return WriteContent(file.bytes);
}

HRESULT ReceiveFolderSettings::GetReceiveFolder(LPSTR messageClass, ULONG flags, ULONG* cbEntryId,
                                                LPENTRYID* entryId, LPSTR* explicitClass) {
  // Cleared before the checks, so the caller finds no stale pointer or size after a failure.
  if (cbEntryId) *cbEntryId = 0;
  if (entryId) *entryId = nullptr;
  if (explicitClass) *explicitClass = nullptr;
  if (cbEntryId == nullptr || entryId == nullptr) return MAPI_E_INVALID_PARAMETER;
  const std::string className = NormaliseReceiveClass(messageClass, flags);
  ReceiveFolderEntry found;
  HRESULT result = FindReceiveFolder(className.c_str(), &found);
  if (FAILED(result)) return result;
  BYTE* id = nullptr;
  result = AllocEntryIdForPath(store_, found.folderPath.c_str(), &id);
  if (FAILED(result)) return result;
  // Reports the class of the entry that matched, not the one asked for: a request for
  // "IPM.NOTE.SMIME" answered by the entry "IPM.NOTE" returns "IPM.NOTE", and the default entry
  // returns an empty text.
  if (explicitClass) {
    LPALLOCATEBUFFER allocate = nullptr;
    LPALLOCATEMORE more = nullptr;
    LPFREEBUFFER free = nullptr;
    if (!store_->GetAllocators(&allocate, &more, &free)) {
      result = E_UNEXPECTED;
    } else if (flags & MAPI_UNICODE) {
      const size_t units = found.className.size() + 1;
      void* text = nullptr;
      // The allocator takes bytes, the conversion below takes units; both include the NUL.
      result = allocate(static_cast<ULONG>(units * sizeof(WCHAR)), &text);
      if (SUCCEEDED(result)) {
        MultiByteToWideChar(CP_ACP, 0, found.className.c_str(), -1, static_cast<WCHAR*>(text),
                            static_cast<int>(units));
        *explicitClass = static_cast<LPSTR>(text);
      }
    } else {
      void* text = nullptr;
      result = allocate(static_cast<ULONG>(found.className.size() + 1), &text);
      if (SUCCEEDED(result)) {
        std::memcpy(text, found.className.c_str(), found.className.size() + 1);
        *explicitClass = static_cast<LPSTR>(text);
      }
    }
    // The identifier goes to the caller only once the class text is ready too, so on failure it is
    // given back here and the outputs stay cleared.
    if (FAILED(result)) {
      if (free) free(id);
      return result;
    }
  }
  *cbEntryId = kEntryIdBytes;
  *entryId = reinterpret_cast<LPENTRYID>(id);
  return S_OK;
}
