/*
 * Turns facts about a server item into Outlook message class names and family codes, and takes
 * subject prefixes apart. Class lookups walk constant tables from the top and stop at the first
 * matching row, so row order decides between overlapping candidates. The class hint is cut out of
 * a record's client data text and passed on as ASCII. Both subject functions try the configured
 * prefixes through ConfiguredPrefixes, which loads them and then hands out pointers into
 * GlobalOptions rather than copies.
 */
#include "server/message_classes.h"

#include <cstring>

#include "platform/mapi/base/errors.h"
#include "platform/win32/kernel/text.h"
#include "state/global_options.h"
#include "server/item_prop_record.h"
#include "server/object_descriptor.h"
#include "server/object_handles.h"

namespace {

struct FamilyPrefix {
  const char* prefix;
  int family;
};
// Longer prefixes that share a beginning come first.
constexpr FamilyPrefix kFamilies[] = {
    {"IPM.Note.VNLink", kFamilyLink},   {"IPM.Note", kFamilyNote},           {"IPM.Document", kFamilyDocument},
    {"IPM.Post", kFamilyPost},          {"IPM.Task", kFamilyTask},           {"IPM.StickyNote", kFamilyStickyNote},
    {"IPM.Activity", kFamilyActivity},  {"IPM.Contact", kFamilyContact},     {"IPM.Appointment", kFamilyAppointment},
    {"IPM.Schedule.Meeting", kFamilyMeeting}, {"IPM.DistList", kFamilyDistList},
};

struct DocumentClassRow {
  const char16_t* extension;
  const char* contentType;
  const char* messageClass;
};
constexpr DocumentClassRow kDocumentClasses[] = {
    {u".doc", "application/msword", "IPM.Document.Word.Document.8"},
    {u".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     "IPM.Document.Word.Document.12"},
    {u".xls", "application/vnd.ms-excel", "IPM.Document.Excel.Sheet.8"},
    {u".xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12", "IPM.Document.Excel.SheetMacroEnabled.12"},
    {u".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "IPM.Document.Excel.Sheet.12"},
    {u".ppt", "application/vnd.ms-powerpoint", "IPM.Document.PowerPoint.Show.8"},
    {u".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     "IPM.Document.PowerPoint.Show.12"},
    {u".vsd", "application/vnd.visio", "IPM.Document.Visio.Drawing.6"},
    {u".pdf", "application/pdf", "IPM.Document.AcroExch.Document"},
    {u".zip", "application/x-zip-compressed", "IPM.Document.WinZip"},
    {u".txt", "text/plain", "IPM.Document.textfile"},
    {u".jpg", "image/jpeg", "IPM.Document.jpegfile"},
};
// Kept apart from the table because a ".url" extension counts only when the item comes from a
// reply.
constexpr const char16_t* kUrlExtension = u".url";
constexpr const char* kUrlDocumentClass = "IPM.Document.textfile";
constexpr const char* kTaskFolderClass = "IPF.Task";

constexpr const WCHAR* kClientDataClassName = u"OutlookMessageClass";

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

std::u16string Trim(const std::u16string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The configured prefixes in the order they are tried; empty ones are left out.
int ConfiguredPrefixes(const SubjectPrefixText* out[4]) {
  // Loading comes before the lengths are read, since a zero length is what drops a prefix. `out`
  // needs room for four pointers, one for each prefix listed below.
  LoadSubjectPrefixes();
  const SubjectPrefixSet& set = GlobalOptions.SubjectPrefixes;
  int count = 0;
  for (const SubjectPrefixText* prefix : {&set.Reply, &set.Forward, &set.AltReply, &set.AltForward}) {
    if (prefix->length > 0) out[count++] = prefix;
  }
  return count;
}

bool BeginsWithNoCase(const std::u16string& text, const WCHAR* prefix, size_t length) {
  // The size test goes first so that a text shorter than the prefix is turned down without a
  // comparison.
  return text.size() >= length && _wcsnicmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

int MessageClassFamilyOf(const char* messageClass, const char* folderClass) {
  if (messageClass) {
    // "IPM.Note.VNLink" stops at the first row and gives kFamilyLink, while "IPM.Note.VNMsgOnDoc"
    // passes it and gives kFamilyNote from the second.
    for (const FamilyPrefix& row : kFamilies) {
      if (MatchTextNoCase(messageClass, row.prefix, 1)) return row.family;
    }
  }
  // Reached only when no prefix matched, so an "IPM.Note" in a task folder stays a note. A null
  // folder class gives kFamilyUnknown.
  return folderClass && MatchTextNoCase(folderClass, kTaskFolderClass, 1) ? kFamilyTask : kFamilyUnknown;
}

bool IsWeblogEntryTypeCode(int typeCode, int weblogEntryCode) {
  return weblogEntryCode > kTypeLastBuiltIn && typeCode == weblogEntryCode;
}

const char* DocumentClassFor(const WCHAR* extension, const char* contentType, bool fromReply) {
  // Both keys are tried on a row before the next row, so an earlier content type beats a later
  // extension: ".txt" with "application/pdf" stops at the ".pdf" row and returns
  // "IPM.Document.AcroExch.Document".
  for (const DocumentClassRow& row : kDocumentClasses) {
    if (extension && _wcsicmp(extension, row.extension) == 0) return row.messageClass;
    if (contentType && *contentType && MatchTextNoCase(contentType, row.contentType, 0)) return row.messageClass;
  }
  if (fromReply && extension && _wcsicmp(extension, kUrlExtension) == 0) return kUrlDocumentClass;
  return kClassDocument;
}

HRESULT ParseClientDataMessageClass(const WCHAR* clientData, std::string* messageClass) {
  // 1 is a success code to SUCCEEDED, so callers must compare with S_OK before they use the class.
  if (!clientData) return 1;
  const std::u16string text(clientData);
  const size_t name = text.find(kClientDataClassName);
  if (name == std::u16string::npos) return MAPI_E_NOT_FOUND;
  // The parenthesis must follow the name directly. In "OutlookMessageClass(IPM.Note)" the name
  // starts at 0, `open` is 19 and `close` is 28, which leaves units 20 to 27 as the class.
  const size_t open = name + std::char_traits<char16_t>::length(kClientDataClassName);
  if (open >= text.size() || text[open] != u'(') return E_UNEXPECTED;
  const size_t close = text.find(u')', open + 1);
  if (close == std::u16string::npos) return E_UNEXPECTED;
  // The output is untouched until both parentheses are found, but a bad character later leaves the
  // part copied so far. Empty parentheses give S_OK with an empty class, so callers test for that
  // as well.
  messageClass->clear();
  for (size_t i = open + 1; i < close; ++i) {
    // Classes are ASCII; anything else could not name an Outlook form.
    if (text[i] > 0x7E || text[i] < 0x20) return E_UNEXPECTED;
    messageClass->push_back(static_cast<char>(text[i]));
  }
  return S_OK;
}

HRESULT GetClientDataMessageClass(const BYTE* record, std::string* messageClass) {
  const WCHAR* clientData = nullptr;
  if (!record || ItemPropRecord::GetNamedString(record, kItemNameClientData, &clientData) != S_OK || !clientData)
    return 1;
  return ParseClientDataMessageClass(clientData, messageClass);
}

void SplitSubjectPrefix(const std::u16string& subject, std::u16string* normalized, std::u16string* prefix) {
  std::u16string rest = subject;
  std::u16string found;
  // A subject without a colon skips loading the prefixes altogether.
  if (subject.find(u':') != std::u16string::npos) {
    const SubjectPrefixText* prefixes[4] = {};
    const int count = ConfiguredPrefixes(prefixes);
    for (int i = 0; i < count; ++i) {
      if (BeginsWithNoCase(subject, prefixes[i]->text, prefixes[i]->length)) {
        // The configured spelling is reported, not the subject's: with "RE:" configured, "re: RE:
        // x" gives the prefix "RE:" and the normalized subject "RE: x". Only one prefix is taken
        // off.
        found.assign(prefixes[i]->text, prefixes[i]->length);
        rest = subject.substr(prefixes[i]->length);
        break;
      }
    }
  }
  if (prefix) *prefix = found;
  // An unmatched subject is returned with its blanks; trimming applies only to what follows a
  // prefix.
  if (normalized) *normalized = found.empty() ? subject : Trim(rest);
}

std::u16string NormalizeDocumentSubject(const std::u16string& name) {
  if (name.empty()) return name;
  std::u16string subject = name;
  const size_t dot = subject.rfind(u'.');
  if (dot != std::u16string::npos &&
      (_wcsicmp(subject.c_str() + dot, u".msg") == 0 || _wcsicmp(subject.c_str() + dot, u".eml") == 0))
    subject.resize(dot);
  const SubjectPrefixText* prefixes[4] = {};
  // Zero-length prefixes are already left out here, so taking one off the length below cannot wrap
  // around.
  const int count = ConfiguredPrefixes(prefixes);
  for (int i = 0; i < count; ++i) {
    // The prefix without its colon ("RE"), then a blank or '_' where the colon would stand.
    const size_t stem = prefixes[i]->length - 1;
    // A subject that is just the stem, such as "RE", has no separator to look at and is left
    // alone.
    if (!BeginsWithNoCase(subject, prefixes[i]->text, stem) || subject.size() <= stem) continue;
    const WCHAR separator = subject[stem];
    if (separator != u' ' && separator != u'_') continue;
    // With "RE:" configured, "RE_Budget" has text right after the separator and is rebuilt as "RE:
    // Budget". "RE_ Budget" already has its blank, so only the '_' is replaced, with the same
    // result.
    const bool textFollows = stem + 1 < subject.size() && !IsBlank(subject[stem + 1]);
    if (textFollows) {
      subject = std::u16string(prefixes[i]->text, prefixes[i]->length) + u" " + subject.substr(stem + 1);
    } else {
      subject[stem] = u':';
    }
    break;
  }
  return subject;
}
