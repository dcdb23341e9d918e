// Outlook message classes of server items: the provider's own classes, the document classes
// by file extension or content type, the class family code the message object chooses its
// behaviour by, the class hint inside an item's client data, and the reply and forward
// prefixes of subjects.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

inline constexpr const char* kClassNote = "IPM.Note";
inline constexpr const char* kClassDocument = "IPM.Document";
inline constexpr const char* kClassMsgOnDoc = "IPM.Note.VNMsgOnDoc";
inline constexpr const char* kClassMsgOnIMail = "IPM.Note.VNMsgOnIMail";
inline constexpr const char* kClassLink = "IPM.Note.VNLink";
inline constexpr const char* kClassDiscussion = "IPM.Post.VNDiscussion";
inline constexpr const char* kClassWeblogEntry = "IPM.Post.VNWeblogEntry";
inline constexpr const char* kClassAppointment = "IPM.Appointment";
inline constexpr const char* kContentTypeMail = "message/rfc822";

// Class family codes.
enum MessageClassFamily : int {
  kFamilyUnknown = -1,
  kFamilyDocument = 0,
  kFamilyNote = 1,
  kFamilyPost = 2,
  kFamilyTask = 3,
  kFamilyStickyNote = 4,
  kFamilyActivity = 5,
  kFamilyContact = 6,
  kFamilyAppointment = 7,
  kFamilyMeeting = 8,
  kFamilyDistList = 9,
  kFamilyLink = 10,
};

// The family of a class (prefixes compared case-insensitively); classes of no family are
// tasks in a folder of class IPF.Task.
int MessageClassFamilyOf(const char* messageClass, const char* folderClass);

// Whether a type code is that of the custom class "WeblogEntry" (`weblogEntryCode`, as
// looked up). While the class is not mapped its code is 16, the code of every unknown
// class, which names no weblog entry.
bool IsWeblogEntryTypeCode(int typeCode, int weblogEntryCode);

// The document class of a file extension (with its '.') or a content type: the table's
// rows in order, the extension before the content type in each; ".url" only for replies.
// "IPM.Document" when no row matches.
const char* DocumentClassFor(const WCHAR* extension, const char* contentType, bool fromReply);

// The class inside a record's "client_data" text: "OutlookMessageClass(<class>)". 1 when
// there is no text; MAPI_E_NOT_FOUND without the name; E_UNEXPECTED without the
// parentheses.
HRESULT ParseClientDataMessageClass(const WCHAR* clientData, std::string* messageClass);
// The same read from a record block.
HRESULT GetClientDataMessageClass(const BYTE* record, std::string* messageClass);

// Splits a subject that contains ':' at the first configured prefix (reply, forward, then
// the alternate ones) that begins it, case-insensitively: the prefix as configured and the
// rest without surrounding blanks. Without a match the prefix is empty and the normalized
// subject is the whole subject.
void SplitSubjectPrefix(const std::u16string& subject, std::u16string* normalized, std::u16string* prefix);
// A stored mail document's file name as a subject: ".msg" or ".eml" cut off, and "RE_x" or
// "RE x" read as "RE: x".
std::u16string NormalizeDocumentSubject(const std::u16string& name);
