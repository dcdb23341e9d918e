// Outside bytes as the upload queue's files that a start reads back from the upload backup
// folder: the journal ("upload.journal") and the backup files "VNX_*.msg" beside it. The
// first byte picks:
//   'J' (or anything but 'S'): the rest is the journal. It is read; every other plain name
//       it holds gets a backup file; the journal is compacted and read again, which must give
//       exactly the records of the plain names whose file is there, unchanged.
//   'S': the start's scan. Lines up to the first empty one name files made in the folder
//       (names a Windows folder cannot hold are passed over); the rest is the journal. After
//       the scan a file that is no backup is still there, and a backup the journal says the
//       server or the mailbox has is gone.
// The folder lies in the process's private Work location and is emptied after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/private_locations.h"
#include "platform/ole.h"
#include "upload/cancelled_items_recovery.h"
#include "upload/messages_in_queue.h"
#include "upload/upload_journal.h"
#include "vnclient/registration.h"
#include "win32/kernel/path_names.h"

namespace {

constexpr char kScanMode = 'S';
constexpr size_t kMaxNameChars = 120;
constexpr size_t kMaxFiles = 32;
constexpr std::u16string_view kBackupPrefix = u"vnx_";
constexpr std::u16string_view kBackupExtension = u".msg";
constexpr std::u16string_view kPartialExtension = u".msg.part";

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string Lowered(std::u16string_view text) {
  std::u16string lowered(text);
  for (char16_t& c : lowered) c = Lower(c);
  return lowered;
}

bool StartsWith(std::u16string_view lowered, std::u16string_view prefix) {
  return lowered.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::u16string_view lowered, std::u16string_view suffix) {
  return lowered.size() >= suffix.size() && lowered.substr(lowered.size() - suffix.size()) == suffix;
}

// A name the scan takes: "VNX_", something, ".msg", in any case.
bool IsBackupName(std::u16string_view name) {
  const std::u16string lowered = Lowered(name);
  return lowered.size() > kBackupPrefix.size() + kBackupExtension.size() && StartsWith(lowered, kBackupPrefix) &&
         EndsWith(lowered, kBackupExtension);
}

// A backup cut short before its rename: the scan drops it.
bool IsPartialName(std::u16string_view name) {
  const std::u16string lowered = Lowered(name);
  return StartsWith(lowered, kBackupPrefix) && EndsWith(lowered, kPartialExtension);
}

// A name one Windows folder can hold as a file of its own: printable ASCII without the
// separators and wildcards, not ending in a dot or a blank, and not the journal's.
bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameChars || name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t c : name)
    if (c < u' ' || c > u'~' || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
      return false;
  return Lowered(name) != u"upload.journal" && !EndsWith(Lowered(name), u".new");
}

bool FileThere(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool MakeFile(const std::u16string& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return true;
}

bool SameEntry(const UploadJournalEntry& a, const UploadJournalEntry& b) {
  return a.step == b.step && a.token == b.token && a.container == b.container;
}

// The journal read, compacted with a backup file for every other plain name, read again:
// the records of the plain names whose file is there come back unchanged, and none whose
// file is not there.
void CompactJournal(const std::u16string& folder, std::string_view journal) {
  if (!MakeFile(UploadJournalPath(), journal)) return;
  const std::map<std::u16string, UploadJournalEntry> read = ReadUploadJournal();
  bool every = false;
  for (const auto& [name, entry] : read)
    if (IsPlainName(name) && (every = !every)) MakeFile(folder + u"\\" + name, "");
  // A name of another case finds the same file, as on Windows.
  std::map<std::u16string, UploadJournalEntry> kept;
  for (const auto& [name, entry] : read)
    if (IsPlainName(name) && FileThere(folder + u"\\" + name)) kept[name] = entry;
  if (FAILED(CompactUploadJournal())) return;
  const std::map<std::u16string, UploadJournalEntry> again = ReadUploadJournal();
  for (const auto& [name, entry] : again) {
    const auto before = read.find(name);
    if (before == read.end() || !SameEntry(before->second, entry) || !FileThere(folder + u"\\" + name)) abort();
  }
  for (const auto& [name, entry] : kept) {
    const auto found = again.find(name);
    if (found == again.end() || !SameEntry(found->second, entry)) abort();
  }
}

// The files named before the first empty line made, the journal after it written, the
// folder scanned as a start scans it.
void ScanFolder(const std::u16string& folder, std::string_view input) {
  std::vector<std::u16string> made;
  size_t at = 0;
  while (at <= input.size() && made.size() < kMaxFiles) {
    const size_t end = std::min(input.find('\n', at), input.size());
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    const std::u16string name(line.begin(), line.end());
    if (!IsPlainName(name) || FileThere(folder + u"\\" + name)) continue;
    if (MakeFile(folder + u"\\" + name, line)) made.push_back(name);
  }
  if (at < input.size() && !MakeFile(UploadJournalPath(), input.substr(at))) return;
  const std::map<std::u16string, UploadJournalEntry> journal = ReadUploadJournal();
  GetUploadQueue().ScanBackups();
  for (const std::u16string& name : made) {
    const bool there = FileThere(folder + u"\\" + name);
    if (IsPartialName(name)) {
      if (there) abort();
      continue;
    }
    if (!IsBackupName(name)) {
      if (!there) abort();
      continue;
    }
    const auto recorded = journal.find(name);
    if (recorded != journal.end() && recorded->second.step != UploadStep::kSending && there) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    CoInitializeEx(nullptr, 0);
    return SUCCEEDED(vnclient::RegisterClientClasses());
  }();
  static const vnfuzz::PrivateLocations locations("vn-queue-fuzz-");
  if (!registered || size == 0) return 0;
  const std::u16string folder = UploadBackupFolder();
  if (folder.empty()) __builtin_trap();
  CreateDirectoryW(folder.substr(0, folder.rfind(u'\\')).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == kScanMode) {
    ScanFolder(folder, input);
  } else {
    CompactJournal(folder, input);
  }
  // Each input starts from an empty folder.
  vnp::HostPath host;
  if (vnp::ResolveHostPath(folder.c_str(), &host) == ERROR_SUCCESS) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(host.path), ignored);
  }
  return 0;
}
