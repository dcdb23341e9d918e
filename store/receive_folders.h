// ReceiveFolderSettings: which folder of a store receives which message class, kept in the
// store's own compound file "recfldr.stg" (one stream "RFS_STREAM": a count, then entries
// of a class and a folder path), and the bodies of IMsgStore::SetReceiveFolder and
// GetReceiveFolder. The file is opened share-exclusive for each call and closed at its end.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

class VNDescriptorStore;

inline constexpr const char* kReceiveFolderFileName = "recfldr.stg";
inline constexpr const WCHAR* kReceiveFolderStreamName = u"RFS_STREAM";
// Classes are kept upper-case, at most this many characters (80 bytes with the NUL).
inline constexpr size_t kReceiveClassMaxChars = 79;
inline constexpr size_t kReceiveClassMaxBytes = kReceiveClassMaxChars + 1;
// The class a caller means by none.
inline constexpr const char* kDefaultReceiveClass = "IPM.Note";
// A sharing violation at logon is retried this many times, a second apart.
inline constexpr int kReceiveFileOpenRetries = 4;
inline constexpr DWORD kReceiveFileRetryDelayMs = 1000;

// A found entry: the class as stored ("" for the default entry) and the folder path.
struct ReceiveFolderEntry {
  std::string className;
  std::string folderPath;
};

class ReceiveFolderSettings {
 public:
  // `store` gives the UID and the allocators identifiers are handed out with.
  explicit ReceiveFolderSettings(VNDescriptorStore* store) : store_(store) {}
  virtual ~ReceiveFolderSettings() = default;
  ReceiveFolderSettings(const ReceiveFolderSettings&) = delete;
  ReceiveFolderSettings& operator=(const ReceiveFolderSettings&) = delete;

  // The file in the store's local folder (`storeKey`), then OpenOrCreateAt.
  HRESULT OpenOrCreate(const WCHAR* storeKey, int createNew);
  // Checks an existing file (stream and count readable), retrying sharing violations; a
  // missing file makes a new one holding the default entry ("" → "0.fld"). With createNew
  // the settings start again from the default entry: a readable file is left as it is until
  // the first write (or Settle) puts the new content in it, and is not written at all when
  // it holds that content already.
  HRESULT OpenOrCreateAt(const WCHAR* path, int createNew);
  // Writes the default entry when the reset createNew asked for is still due (nothing when
  // the file holds it already).
  HRESULT Settle();

  // The entry that best matches the class (already upper-case, at most 79 characters): an
  // entry matches when every one of its components equals the request's component at the
  // same place; the most components win, the earlier entry on a tie, the default entry last.
  // MAPI_E_NOT_FOUND when none matches; MAPI_E_CORRUPT_DATA for a malformed file.
  HRESULT FindReceiveFolder(const char* className, ReceiveFolderEntry* entry);
  // Marks the first entry of exactly this class removed (its class size becomes 0).
  HRESULT RemoveEntry(const char* className);
  // Appends an entry and counts it.
  HRESULT SetEntry(const char* className, const char* folderPath);

  // IMsgStore::SetReceiveFolder: only a 152-byte identifier of this store (kind 1, a path
  // under 128 characters ending in its NUL) is kept. The class's old entry is removed and
  // the new one appended in one write; a class that names the folder already writes nothing.
  HRESULT SetReceiveFolder(LPSTR messageClass, ULONG flags, ULONG cbEntryId, LPENTRYID entryId);
  // IMsgStore::GetReceiveFolder: the folder's identifier and, when asked, the class found,
  // allocated with the store's allocators.
  HRESULT GetReceiveFolder(LPSTR messageClass, ULONG flags, ULONG* cbEntryId, LPENTRYID* entryId,
                           LPSTR* explicitClass);

  // Every entry in force (removed ones left out), in the file's order.
  HRESULT ListEntries(std::vector<ReceiveFolderEntry>* entries);
  // IMsgStore::GetReceiveFolderTable: a snapshot table, one row per entry in force, with
  // PR_INSTANCE_KEY, PR_ENTRYID, PR_RECORD_KEY (the folder's identifier) and PR_MESSAGE_CLASS
  // (wide with MAPI_UNICODE); the default entry's class is empty.
  HRESULT GetReceiveFolderTable(ULONG flags, LPMAPITABLE* table);

  const WCHAR* GetPath() const { return path_.c_str(); }

 private:
  struct Content;
  static std::vector<BYTE> DefaultContent();
  static bool MarkRemoved(Content* content, const char* className);
  static void Append(Content* content, const char* className, const char* folderPath);
  HRESULT CreateFile(const std::vector<BYTE>& content);
  HRESULT OpenStream(DWORD mode, IStorage** storage, IStream** stream);
  // The stream's bytes: the default entry's while a reset is due, else the file's.
  HRESULT ReadContent(std::vector<BYTE>* bytes);
  HRESULT ReadEntries(Content* content);
  // Puts the content into the file whole and commits, unless the stream holds it already.
  HRESULT WriteContent(const std::vector<BYTE>& content);

  VNDescriptorStore* store_;
  std::u16string path_;
  bool resetDue_ = false;
};

// The caller's class as the file keeps it: "IPM.Note" for none, ANSI from a wide class
// (MAPI_UNICODE), the first 79 characters, upper-case.
std::string NormaliseReceiveClass(LPCSTR messageClass, ULONG flags);
