/*
 * Keeps an append-only text log of upload steps, keyed by backup file name. Recording builds one
 * escaped line and appends it with a flush; reading loads the whole file and folds its lines into
 * a map, where later lines replace earlier ones. Compaction runs that same parse, drops names
 * whose files are gone and swaps in a fresh file. One mutex covers the file work of all three, and
 * escaping keeps separators out of the fields, so parsing can split on raw tabs and line feeds.
 */
#include "upload/upload_journal.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "platform/ole/com.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "support/file_contents.h"
#include "upload/cancelled_items_recovery.h"

namespace {

constexpr std::string_view kVersionTag = "VNJ1";
constexpr const WCHAR* kJournalName = u"\\upload.journal";
constexpr const WCHAR* kRewriteSuffix = u".new";
constexpr char kFieldSeparator = '\t';
constexpr char kRecordEnd = '\n';
constexpr char kEscape = '%';
// Four hex digits hold exactly one UTF-16 unit; a character outside the basic plane is written as
// two escapes, one for each surrogate.
constexpr int kEscapeDigits = 4;
constexpr char kFirstPlain = '!';
constexpr char kLastPlain = '~';
constexpr size_t kFieldCount = 5;
constexpr DWORD kReadChunk = 65536;
// StringFromGUID2's text: braces, 32 digits, 4 dashes and the zero.
constexpr int kGuidTextChars = 39;

struct StepName {
  UploadStep step;
  std::string_view name;
};
constexpr StepName kStepNames[] = {
    {UploadStep::kSending, "sending"}, {UploadStep::kOnServer, "server"}, {UploadStep::kRecovered, "recovered"}};

// Appends and rewrites of the process do not interleave.
std::mutex& JournalLock() {
  static std::mutex lock;
  return lock;
}

// Works unit by unit, highest digit first: "a b" becomes "a%0020b", and a literal "%" becomes
// "%0025", so a percent sign in the output always starts an escape.
void AppendEscaped(std::string& line, const std::u16string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char16_t c : text) {
    if (c >= kFirstPlain && c <= kLastPlain && c != kEscape) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    line.push_back(kEscape);
    for (int shift = (kEscapeDigits - 1) * 4; shift >= 0; shift -= 4) line.push_back(kHex[(c >> shift) & 0xF]);
  }
}

bool Unescape(std::string_view field, std::u16string* text) {
  text->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != kEscape) {
      text->push_back(static_cast<char16_t>(static_cast<unsigned char>(field[i])));
      continue;
    }
    // All four digits must lie inside the field: "%0041" has size 5 and passes at i = 0, while
    // "%004" has size 4 and is refused.
    if (i + kEscapeDigits >= field.size()) return false;
    char16_t value = 0;
    for (int d = 1; d <= kEscapeDigits; ++d) {
      const char h = field[i + d];
      // Only upper-case hex is accepted, matching the digits AppendEscaped writes.
      int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = static_cast<char16_t>((value << 4) | digit);
    }
    text->push_back(value);
    // Skips the digits; the loop's own increment then passes the percent sign.
    i += kEscapeDigits;
  }
  return true;
}

std::string RecordLine(UploadStep step, const std::u16string& name, const UploadJournalEntry& entry) {
  std::string line(kVersionTag);
  line.push_back(kFieldSeparator);
  for (const StepName& known : kStepNames)
    if (known.step == step) line.append(known.name);
  line.push_back(kFieldSeparator);
  AppendEscaped(line, name);
  line.push_back(kFieldSeparator);
  AppendEscaped(line, entry.token);
  line.push_back(kFieldSeparator);
  AppendEscaped(line, entry.container);
  line.push_back(kRecordEnd);
  return line;
}

// Writes the bytes at the end of the file (made when missing) and flushes them to disk.
HRESULT AppendDurably(const std::u16string& path, const std::string& bytes, DWORD disposition) {
  // Share mode 0 keeps others from opening the file during the write. The disposition decides what
  // happens to old content: OPEN_ALWAYS keeps it for an append, CREATE_ALWAYS empties it for a
  // rewrite.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return vnsup::FromWin32(GetLastError());
  HRESULT hr = S_OK;
  DWORD written = 0;
  // An existing file opens at position 0, so without the seek a new record would overwrite the
  // oldest ones.
  if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
      !WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size() ||
      !FlushFileBuffers(file))
    hr = vnsup::FromWin32(GetLastError());
  CloseHandle(file);
  return hr;
}

std::string ReadWhole(const std::u16string& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  // A journal not yet made reads as empty text, which parses to no entries.
  if (file == INVALID_HANDLE_VALUE) return bytes;
  std::vector<char> chunk(kReadChunk);
  DWORD got = 0;
  while (ReadFile(file, chunk.data(), kReadChunk, &got, nullptr) && got > 0) bytes.append(chunk.data(), got);
  CloseHandle(file);
  return bytes;
}

std::map<std::u16string, UploadJournalEntry> ParseJournal(const std::string& bytes) {
  std::map<std::u16string, UploadJournalEntry> entries;
  size_t start = 0;
  for (size_t end = bytes.find(kRecordEnd); end != std::string::npos; start = end + 1, end = bytes.find(kRecordEnd, start)) {
    // The line and its fields are views into the caller's bytes; only Unescape makes copies that
    // outlive the parse.
    const std::string_view line(bytes.data() + start, end - start);
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (size_t tab = line.find(kFieldSeparator); tab != std::string_view::npos; tab = line.find(kFieldSeparator, from)) {
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    // The last field has no tab behind it, so four tabs make the five fields expected.
    fields.push_back(line.substr(from));
    if (fields.size() != kFieldCount || fields[0] != kVersionTag) continue;
    const StepName* step = nullptr;
    for (const StepName& known : kStepNames)
      if (known.name == fields[1]) step = &known;
    UploadJournalEntry entry;
    std::u16string name;
    // A line that fails here is skipped whole, so an earlier good record of the same name stays in
    // force.
    if (!step || !Unescape(fields[2], &name) || name.empty() || !Unescape(fields[3], &entry.token) ||
        !Unescape(fields[4], &entry.container))
      continue;
    entry.step = step->step;
    // With "sending" and later "server" for one name, the map ends up holding "server" and that
    // line's token and container, not a mix of both.
    entries[name] = entry;
  }
  return entries;
}

}  // namespace

// A path ending in a slash gives an empty name, which RecordUploadStep refuses.
std::u16string BackupFileName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string UploadJournalPath() {
  const std::u16string folder = UploadBackupFolder();
  // Without a folder the path stays empty; adding the name anyway would point to the root of the
  // current drive.
  return folder.empty() ? folder : folder + kJournalName;
}

HRESULT RecordUploadStep(UploadStep step, const std::u16string& backupPath, const std::u16string& token,
                         const std::u16string& container) {
  const std::u16string name = BackupFileName(backupPath);
  const std::u16string journal = UploadJournalPath();
  if (name.empty() || journal.empty()) return E_INVALIDARG;
  const std::string line = RecordLine(step, name, {step, token, container});
  std::lock_guard hold(JournalLock());
  return AppendDurably(journal, line, OPEN_ALWAYS);
}

std::map<std::u16string, UploadJournalEntry> ReadUploadJournal() {
  std::lock_guard hold(JournalLock());
  return ParseJournal(ReadWhole(UploadJournalPath()));
}

HRESULT CompactUploadJournal() {
  const std::u16string folder = UploadBackupFolder();
  const std::u16string path = UploadJournalPath();
  if (path.empty()) return E_UNEXPECTED;
  // Held from the read to the rename, so no record can be appended in between and lost with the
  // old file. The mutex is not recursive, which is why ReadUploadJournal, which locks it too, is
  // not called here.
  std::lock_guard hold(JournalLock());
  std::string kept;
  for (const auto& [name, entry] : ParseJournal(ReadWhole(path)))
    if (GetFileAttributesW((folder + u"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES)
      kept += RecordLine(entry.step, name, entry);
  const std::u16string rewrite = path + kRewriteSuffix;
  // The new file is complete and flushed before the rename, so a failure up to then leaves the old
  // journal in place.
  HRESULT hr = AppendDurably(rewrite, kept, CREATE_ALWAYS);
  if (SUCCEEDED(hr) && !MoveFileExW(rewrite.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    hr = vnsup::FromWin32(GetLastError());
  if (FAILED(hr)) DeleteFileW(rewrite.c_str());
  return hr;
}

// An empty result means no token could be made; callers have to check for it.
std::u16string NewUploadToken() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return u"";
  WCHAR text[kGuidTextChars] = {};
  if (StringFromGUID2(guid, text, kGuidTextChars) == 0) return u"";
  return text;
}
