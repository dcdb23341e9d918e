// The upload journal: what became of each queued item whose backup file is still on disk, so
// that a start after a crash neither loses an acknowledged item nor delivers it twice. Its
// backup file ("VNX_*.msg", complete before the save answered) says the item was queued;
// the journal adds the later steps, each on disk before the next one acts:
//   "sending" with the upload token the server item carries (and its container), written
//   before the server call; "server" once the server has it; "recovered" once it was imported
//   into the mailbox. The backup file is deleted only after "server" or "recovered".
// Format (version 1), one record a line in "upload.journal" of the upload backup folder:
//   "VNJ1" TAB step TAB backup file name TAB token TAB container handle LF
// with every character outside '!'..'~' and '%' written as "%" and four hex digits. A line
// without its LF (a write cut short) or of another version is ignored; the last record of a
// file name counts.
#pragma once

#include <map>
#include <string>

#include "platform/win32/kernel/types.h"

enum class UploadStep { kSending, kOnServer, kRecovered };

struct UploadJournalEntry {
  UploadStep step = UploadStep::kSending;
  std::u16string token;
  std::u16string container;
};

// The server property an uploaded item carries its token in; the inbound side reads no such
// property.
inline constexpr const WCHAR* kUploadTokenProperty = u"vnUploadToken";

// The backup file's name without its folder: its key in the journal, and the mark a message
// imported from it carries.
std::u16string BackupFileName(const std::u16string& path);
// The journal's full path in the upload backup folder.
std::u16string UploadJournalPath();
// Appends the step of the backup file (its name is taken from the path) and flushes it to
// disk: 0, or the failure (nothing may act on a step not recorded).
HRESULT RecordUploadStep(UploadStep step, const std::u16string& backupPath, const std::u16string& token = u"",
                         const std::u16string& container = u"");
// The last step of each backup file name.
std::map<std::u16string, UploadJournalEntry> ReadUploadJournal();
// Rewrites the journal with only the records of backup files still on disk (written whole,
// then renamed over the old one).
HRESULT CompactUploadJournal();
// A new token: a GUID in its braced text form.
std::u16string NewUploadToken();
