/*
 * Translates between handle texts such as "Collection-42", type codes and class names. Built-in
 * classes are answered from tables in memory, custom classes from two registry sections. A text
 * handle tries the built-in names first and then looks up its escaped class name in "Maps"; a
 * numeric handle goes the other way and enumerates "Maps" for the value that holds its number.
 * Base classes come from "Classes", where a key per server and class holds the base name as its
 * default value. ResolveCustomBaseTypeCode joins both directions: code to name, then name and
 * server to base code. Text handles borrow the caller's text, which has to outlive them.
 */
#include "server/object_handles.h"

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/text.h"
#include "server/client_key_access.h"
#include "support/text_encodings.h"

#include <atomic>
#include <vector>

namespace {

constexpr WCHAR kHandleSeparator = u'-';
constexpr const WCHAR* kUnknownDisplayName = u"Unknown";
constexpr const WCHAR* kServerUrlCut = u"vncgi/vn.py/";
constexpr const WCHAR* kWeblogEntryClass = u"WeblogEntry";

// Class names written in handles, by built-in code; "" where no text names the code.
constexpr const WCHAR* kBuiltInClassNames[kTypeLastBuiltIn + 1] = {
    u"VNClient", u"Server", u"Collection", u"File", u"", u"Calendar", u"BulletinBoard", u"URL",
    u"Bulletin", u"SavedQuery", u"Event", u"Rendition", u"Version", u"Subscription", u"User", u"Group",
    u"", u"Object", u"ContElem", u"MailMessage", u"Workspace", u"Wiki", u"Weblog",
    u"", u"", u"", u"", u"", u"", u"", u"", u"", u""};
// The second text that reads as a document besides the document class name.
constexpr const WCHAR* kDocumentAliases[] = {u"File", u"Document"};

// IsContainerClass compares with these names alone and reads no registry, so a custom class
// answers 0 even when its base class is a container.
constexpr const WCHAR* kContainerClassNames[] = {u"Collection", u"Server", u"Calendar", u"BulletinBoard",
                                                 u"SavedQuery", u"Group", u"VNClient", u"Workspace",
                                                 u"Wiki", u"Weblog"};

// Registry limits of the custom-class lookups.
constexpr DWORD kMaxServerKeys = 256;
constexpr DWORD kServerKeyNameChars = 128;  // names of more than 127 characters are skipped
// Equals the number of custom codes from 33 to 255 (255 - 32 = 223). Values enumerated after that
// many are not looked at.
constexpr DWORD kMaxMapValues = 223;
constexpr DWORD kMapValueNameChars = 320;
// 80 bytes are 40 UTF-16 units, so a stored base name may have 39 units and its terminator.
constexpr DWORD kBaseClassValueBytes = 80;
constexpr size_t kClassKeyPathLimit = 254;
// The two extra units are the backslash between server and class, which the limit check does not
// count, and the terminator.
constexpr size_t kClassKeyPathChars = kClassKeyPathLimit + 2;
constexpr size_t kHandleTextNameUnits = 79;
constexpr int kHexDigitsPerUnit = 4;

// True when `text` starts with `name`, case-insensitively, followed by '-' or its end.
bool StartsWithClass(const WCHAR* text, const WCHAR* name) {
  // The table holds "" for codes without a name. An empty name would match at length 0, and a text
  // like "-5" would then take the code of such an entry, so it is refused first. With "Collection"
  // the unit at index 10 decides: "Collection-42" matches, "Collections" does not.
  const size_t length = wcslen(name);
  if (length == 0 || _wcsnicmp(text, name, length) != 0) return false;
  return text[length] == kHandleSeparator || text[length] == 0;
}

size_t ClassPartLength(const WCHAR* text) {
  const WCHAR* separator = wcschr(text, kHandleSeparator);
  return separator ? static_cast<size_t>(separator - text) : wcslen(text);
}

// Copies at most size - 1 units of `text` and terminates; nothing with a size of 0.
void CopyCut(WCHAR* buffer, int size, const WCHAR* text) {
  // With a size of 5, "Server" becomes "Serv" and a terminator. wcsnlen stops at the room
  // available, so a long source is not scanned to its end.
  if (!buffer || size <= 0) return;
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t length = wcsnlen(text, room);
  for (size_t i = 0; i < length; ++i) buffer[i] = text[i];
  buffer[length] = 0;
}

// "VNSUP\CustomTypes\Classes\<server>\<class part of the handle>", or false when the path
// would exceed the registry limit or a part could select another key. The limit counts the
// whole handle text and the whole URL (`fullServerLength`), of which only the server part
// (`serverLength` units) is used.
bool BuildClassKeyPath(const WCHAR* server, size_t serverLength, size_t fullServerLength, const WCHAR* handleText,
                       WCHAR* path) {
  // The section name has 25 units and its trailing backslash makes 26, which leaves 228 for handle
  // text and URL together. This check also bounds the unchecked writes below, so it has to stay
  // ahead of them.
  const size_t prefixLength = wcslen(kCustomTypeClassesSection) + 1;
  if (prefixLength + wcslen(handleText) + fullServerLength > kClassKeyPathLimit) return false;
  const size_t classLength = ClassPartLength(handleText);
  // Names come from the server: a backslash in them would name a different key.
  for (size_t i = 0; i < serverLength; ++i) {
    if (server[i] == u'\\') return false;
  }
  for (size_t i = 0; i < classLength; ++i) {
    if (handleText[i] == u'\\') return false;
  }
  // An empty part would leave the path without a server or a class name, so it would not name one
  // class of one server.
  if (serverLength == 0 || classLength == 0) return false;
  size_t at = 0;
  for (const WCHAR* c = kCustomTypeClassesSection; *c; ++c) path[at++] = *c;
  path[at++] = u'\\';
  for (size_t i = 0; i < serverLength; ++i) path[at++] = server[i];
  path[at++] = u'\\';
  for (size_t i = 0; i < classLength; ++i) path[at++] = handleText[i];
  path[at] = 0;
  return true;
}

// The base class name under a class key path ("" when the key or value is missing, not a
// string, or longer than the 80-byte buffer holds).
void ReadBaseClassName(const WCHAR* classKeyPath, WCHAR* name, size_t nameChars) {
  // Cleared before anything can fail, so that each early return leaves "". The caller's buffer
  // needs room for at least one unit.
  name[0] = 0;
  HKEY key = nullptr;
  if (OpenClientSectionForReading(classKeyPath, 0, &key) != ERROR_SUCCESS) return;
  DWORD type = REG_NONE;
  BYTE data[kBaseClassValueBytes] = {};
  DWORD bytes = sizeof(data);
  // A null value name reads the key's default value. Data above 80 bytes makes the call fail, so a
  // long name is dropped rather than cut.
  const LONG error = RegQueryValueExW(key, nullptr, nullptr, &type, data, &bytes);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return;
  // Registry strings need not be stored with a terminator, so the loop is bounded by the byte
  // count as well as by a zero unit. An odd last byte is dropped by the division. The units are
  // taken out with memcpy because the byte array has no WCHAR alignment.
  const size_t units = bytes / sizeof(WCHAR);
  size_t length = 0;
  while (length < units && length + 1 < nameChars) {
    WCHAR unit;
    memcpy(&unit, data + length * sizeof(WCHAR), sizeof(unit));
    if (unit == 0) break;
    name[length++] = unit;
  }
  name[length] = 0;
}

// The class key exists under this path.
bool ClassKeyExists(const WCHAR* classKeyPath) {
  HKEY key = nullptr;
  if (OpenClientSectionForReading(classKeyPath, 0, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The server URL up to its first "vncgi/vn.py/" (case-sensitive).
size_t ServerKeyLength(const WCHAR* url) {
  // The slash before the cut stays in the result: "host/vncgi/vn.py/x" gives 5, the length of
  // "host/". The server's registry key name has to include it to be found.
  const WCHAR* cut = wcsstr(url, kServerUrlCut);
  return cut ? static_cast<size_t>(cut - url) : wcslen(url);
}

}  // namespace

// --- text handles ---

int VNXITEM_StringHandle::BuiltInTypeCode(const WCHAR* text) {
  // The document code is left out of the table scan and tested last, against the name from
  // ServerDocumentClassName and then the aliases. "File-7" therefore passes the table unmatched
  // and still reads as kTypeDocument. Should the server's document name equal another built-in
  // name, the table entry wins.
  if (!text || !*text) return kTypeUnknown;
  for (int code = 0; code <= kTypeLastBuiltIn; ++code) {
    if (code == kTypeDocument) continue;
    if (StartsWithClass(text, kBuiltInClassNames[code])) return code;
  }
  if (StartsWithClass(text, ServerDocumentClassName())) return kTypeDocument;
  for (const WCHAR* alias : kDocumentAliases) {
    if (StartsWithClass(text, alias)) return kTypeDocument;
  }
  return kTypeUnknown;
}

int VNXITEM_StringHandle::GetTypeCode() { return BuiltInTypeCode(text_); }

int VNXITEM_StringHandle::IsContainerClass() {
  for (const WCHAR* name : kContainerClassNames) {
    if (StartsWithClass(text_, name)) return 1;
  }
  return 0;
}

// A text without a separator, or with no digits after it, gives 0. "Server-4294967295" gives -1,
// the same bits as kClassOnlyObjectId.
LONG VNXITEM_StringHandle::GetObjectId() {
  const WCHAR* separator = wcschr(text_, kHandleSeparator);
  if (!separator) return 0;
  // Read as 32 bits without sign clamping, so that every id this system writes with "%u"
  // reads back as the same bits.
  return static_cast<LONG>(wcstoul(separator + 1, nullptr, 10));
}

// GetTypeCode is virtual, so on a custom-class handle this call can read the registry.
int VNXITEM_StringHandle::GetTypeAndId(LONG* objectId) {
  const int code = GetTypeCode();
  if (objectId) *objectId = GetObjectId();
  return code;
}

// "Wiki-3" becomes "00570069006B0069": the object number is not part of the result. Class names
// that agree in their first 80 units escape to the same text.
void VNXID_Escaped::Escape(const WCHAR* handleText) {
  for (WCHAR& c : escaped_) c = 0;
  size_t length = ClassPartLength(handleText);
  if (length > kMaxClassUnits) length = kMaxClassUnits;
  for (size_t i = 0; i < length; ++i) {
    // The terminator written after one group is overwritten by the next. The last possible group
    // starts at 316 and has 5 units left, exactly four digits and the terminator.
    swprintf_s(escaped_ + i * kHexDigitsPerUnit, kEscapedChars - i * kHexDigitsPerUnit, u"%04X",
               static_cast<unsigned>(handleText[i]));
  }
}

VNXITEM_StringHandleOfCustomClass::VNXITEM_StringHandleOfCustomClass(const WCHAR* text) : VNXITEM_StringHandle(text) {
  // Runs after the base constructor, which has already replaced a null text with "".
  Escape(text_);
}

int VNXITEM_StringHandleOfCustomClass::GetTypeCode() {
  const int builtIn = VNXITEM_StringHandle::GetTypeCode();
  // An empty class part would otherwise query the default value of "Maps" instead of a named one.
  if (builtIn != kTypeUnknown || escaped_[0] == 0) return builtIn;
  HKEY maps = nullptr;
  if (OpenClientSectionForReading(kCustomTypeMapsSection, 0, &maps) != ERROR_SUCCESS) return kTypeUnknown;
  DWORD type = REG_NONE;
  DWORD number = 0;
  DWORD bytes = sizeof(number);
  // Escaping keeps upper and lower case apart ("W" is 0057, "w" is 0077), so custom names match
  // case-sensitively, unlike the built-in ones.
  const LONG error = RegQueryValueExW(maps, escaped_, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes);
  RegCloseKey(maps);
  // The number 0 would yield 32, which still belongs to the built-in range; 1 yields 33, the first
  // custom code.
  if (error != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof(number) || number == 0) return kTypeUnknown;
  return static_cast<int>(number) + kCustomTypeCodeBase;
}

// The first enumerated server with a key for this class decides, even when its base name is
// missing; that gives kTypeUnknown, while 0 means that no server has the class. The base is
// matched against built-in names only, so a base that is itself custom also reads as kTypeUnknown.
int VNXITEM_StringHandleOfCustomClass::GetCustomBaseTypeCode() {
  HKEY classes = nullptr;
  if (OpenClientSectionForReading(kCustomTypeClassesSection, 0, &classes) != ERROR_SUCCESS) return 0;
  int answer = 0;
  for (DWORD index = 0; index < kMaxServerKeys; ++index) {
    WCHAR server[kServerKeyNameChars];
    DWORD length = kServerKeyNameChars;
    // On input the length counts the terminator, on success it does not. It therefore has to be
    // reset for each key, and afterwards serves directly as the length of the server part.
    const LONG error = RegEnumKeyExW(classes, index, server, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_MORE_DATA) continue;  // an over-long name: skip it
    if (error != ERROR_SUCCESS) break;
    WCHAR path[kClassKeyPathChars];
    if (!BuildClassKeyPath(server, length, length, text_, path) || !ClassKeyExists(path)) continue;
    WCHAR baseName[kBaseClassValueBytes / sizeof(WCHAR)];
    ReadBaseClassName(path, baseName, _countof(baseName));
    answer = BuiltInTypeCode(baseName);
    break;
  }
  RegCloseKey(classes);
  return answer;
}

VNXITEM_StringHandleOfMappedCustomClass::VNXITEM_StringHandleOfMappedCustomClass(const WCHAR* text,
                                                                                 const WCHAR* serverUrl)
    : VNXITEM_StringHandleOfCustomClass(text), serverUrl_(SysAllocString(serverUrl)) {}

// The handle owns its copy of the URL. Copying handles is deleted in the class, so the string is
// freed once.
VNXITEM_StringHandleOfMappedCustomClass::~VNXITEM_StringHandleOfMappedCustomClass() { SysFreeString(serverUrl_); }

int VNXITEM_StringHandleOfMappedCustomClass::GetCustomBaseTypeCode() {
  const int ownCode = GetTypeCode();
  // The class has to be known before its server is consulted. VNClient, whose code is 0, also ends
  // here.
  if (ownCode == kTypeUnknown || ownCode == 0) return 0;
  WCHAR baseName[kBaseClassValueBytes / sizeof(WCHAR)] = {};
  const WCHAR* url = serverUrl_ ? serverUrl_ : u"";
  WCHAR path[kClassKeyPathChars];
  if (BuildClassKeyPath(url, ServerKeyLength(url), wcslen(url), text_, path)) ReadBaseClassName(path, baseName, _countof(baseName));
  // The base name is read through a custom-class handle, so a base that is itself mapped yields
  // its own code above 32, unlike in the search across servers. A missing key or value leaves the
  // name empty and gives kTypeUnknown.
  VNXITEM_StringHandleOfCustomClass base(baseName);
  return base.GetTypeCode();
}

// --- numeric handles ---

const WCHAR* VNXITEM_NumericHandle::BuiltInClassName(int typeCode) {
  // Custom codes and kNoParentTypeCode are outside the table and must be turned away before it is
  // indexed.
  if (typeCode < 0 || typeCode > kTypeLastBuiltIn) return u"";
  if (typeCode == kTypeDocument) return ServerDocumentClassName();
  return kBuiltInClassNames[typeCode];
}

const WCHAR* VNXITEM_NumericHandle::GetClassName() { return BuiltInClassName(typeCode_); }

int VNXITEM_NumericHandle::GetDisplayName(WCHAR* buffer, int size) {
  const WCHAR* name = GetClassName();
  if (*name) {
    CopyCut(buffer, size, name);
    return 1;
  }
  CopyCut(buffer, size, kUnknownDisplayName);
  return 0;
}

// With `nested` 0, a content element leads up through Rendition, Version, DocumentContent,
// Document, Collection and Server to VNClient, which has no parent. SavedQuery, User and Group
// depend on the object id instead: id 0 places them directly under the server. Codes not listed,
// custom ones included, answer Collection.
int VNXITEM_NumericHandle::GetParentTypeCode(int nested) {
  const bool isObject = objectId_ != 0;
  switch (typeCode_) {
    case kTypeVNClient: return kNoParentTypeCode;
    case kTypeServer: return kTypeVNClient;
    case kTypeCollection: return nested ? kTypeCollection : kTypeServer;
    case kTypeDocumentContent: return kTypeDocument;
    case kTypeBulletin: return kTypeBulletinBoard;
    case kTypeSavedQuery: return isObject ? kTypeCollection : kTypeServer;
    case kTypeEvent: return kTypeCalendar;
    case kTypeRendition: return kTypeVersion;
    case kTypeVersion: return kTypeDocumentContent;
    case kTypeUser:
    case kTypeGroup: return isObject ? kTypeGroup : kTypeServer;
    case kTypeContElem: return kTypeRendition;
    case kTypeWorkspace: return nested ? kTypeWorkspace : kTypeServer;
    default: return kTypeCollection;
  }
}

int VNXITEM_NumericHandle::GetParentClassName(WCHAR* buffer, int size, int nested) {
  // Some parents have no name: VNClient's is -1, and a Version's is DocumentContent, whose table
  // entry is empty. Both produce "Unknown" and 0.
  const WCHAR* name = BuiltInClassName(GetParentTypeCode(nested));
  if (*name) {
    CopyCut(buffer, size, name);
    return 1;
  }
  CopyCut(buffer, size, kUnknownDisplayName);
  return 0;
}

int VNXITEM_NumericHandle::FormatHandleText(WCHAR* buffer, int size) {
  WCHAR name[kHandleTextNameUnits + 1];
  CopyCut(name, _countof(name), GetClassName());
  // The longest text is 79 name units, a dash, ten digits and the terminator, 91 in all, which
  // fits the 95 units here.
  WCHAR text[kHandleTextNameUnits + 16];
  const int length = objectId_ == kClassOnlyObjectId ? swprintf_s(text, _countof(text), u"%s", name)
                                                     : swprintf_s(text, _countof(text), u"%s-%u", name, objectId_);
  if (buffer && size > 0) CopyCut(buffer, size, text);
  // A result of `size` or more tells the caller that the copy was cut.
  return length < 0 ? 0 : length;
}

int VNXID_Unescaped::Unescape(const WCHAR* escaped) {
  for (WCHAR& c : decoded_) c = 0;
  const size_t length = escaped ? wcslen(escaped) : 0;
  if (length <= 1 || length % kHexDigitsPerUnit != 0) return 0;
  // At most 80 groups pass, which keeps the last of the 81 units as the terminator.
  if (length / kHexDigitsPerUnit >= kDecodedChars) return 0;
  // The digits are checked before any unit is stored, so a bad text leaves the buffer empty, not
  // half decoded. "00570069" decodes to "Wi".
  for (size_t i = 0; i < length; ++i) {
    if (HexDigitValue(escaped[i]) < 0) return 0;
  }
  for (size_t unit = 0; unit < length / kHexDigitsPerUnit; ++unit) {
    unsigned value = 0;
    for (int digit = 0; digit < kHexDigitsPerUnit; ++digit) {
      value = value * 16 + static_cast<unsigned>(HexDigitValue(escaped[unit * kHexDigitsPerUnit + digit]));
    }
    decoded_[unit] = static_cast<WCHAR>(value);
  }
  return 1;
}

const WCHAR* VNXITEM_NumericHandleOfCustomClass::GetClassName() {
  if (typeCode_ <= kTypeLastBuiltIn) return VNXITEM_NumericHandle::GetClassName();
  // Only a found name is kept. After a failed lookup the cache is still empty, and the next call
  // searches the registry again.
  if (cached_[0]) return cached_;
  HKEY maps = nullptr;
  // The status records whether "Maps" could be opened, not whether the code was found in it.
  lastStatus_ = OpenClientSectionForReading(kCustomTypeMapsSection, 0, &maps);
  if (lastStatus_ != ERROR_SUCCESS) return cached_;
  for (DWORD index = 0; index < kMaxMapValues; ++index) {
    WCHAR name[kMapValueNameChars];
    DWORD nameLength = kMapValueNameChars;
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD bytes = sizeof(number);
    if (RegEnumValueW(maps, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes) !=
        ERROR_SUCCESS) {
      break;
    }
    if (type != REG_DWORD || bytes != sizeof(number) || nameLength == 0) continue;
    // The sum is made in 64 bits because in 32 bits a very large number would wrap round to a
    // small code. Code 35 matches the value holding 3.
    if (static_cast<LONGLONG>(number) + kCustomTypeCodeBase != typeCode_) continue;
    // The cache is one unit smaller than the decoded buffer, so a name of 80 units is cut to 79.
    if (Unescape(name)) CopyCut(cached_, kCachedChars, decoded_);
    break;
  }
  RegCloseKey(maps);
  return cached_;
}

int VNXITEM_NumericHandleOfCustomClass::GetDisplayName(WCHAR* buffer, int size) {
  const WCHAR* name = GetClassName();
  CopyCut(buffer, size, *name ? name : kUnknownDisplayName);
  return *name ? 1 : 0;
}

// --- helpers ---

int IsFolderClassText(const char* handleText) {
  if (!handleText) return 0;
  // The length -1 includes the terminator in the count, so the converted text ends properly. The
  // vector has to live as long as the handle, which keeps a pointer into it.
  const int units = MultiByteToWideChar(CP_UTF8, 0, handleText, -1, nullptr, 0);
  if (units <= 0) return 0;
  std::vector<WCHAR> wide(static_cast<size_t>(units));
  if (MultiByteToWideChar(CP_UTF8, 0, handleText, -1, wide.data(), units) <= 0) return 0;
  VNXITEM_StringHandleOfCustomClass handle(wide.data());
  // The class's own code is tested, not its base: a custom class derived from Collection answers
  // 0.
  switch (handle.GetTypeCode()) {
    case kTypeCollection:
    case kTypeCalendar:
    case kTypeBulletinBoard:
    case kTypeWorkspace: return 1;
    default: return 0;
  }
}

int GetWeblogEntryTypeCode() {
  // Every thread computes the same value; a race only repeats the lookup.
  static std::atomic<int> cached{-1};
  // -1 means not looked up yet. kTypeUnknown is stored like any other answer, so a mapping added
  // later is not seen by this process. Relaxed order is enough because no other data depends on
  // the value.
  int code = cached.load(std::memory_order_relaxed);
  if (code < 0) {
    VNXITEM_StringHandleOfCustomClass handle(kWeblogEntryClass);
    code = handle.GetTypeCode();
    cached.store(code, std::memory_order_relaxed);
  }
  return code;
}

// For code 35, the "Maps" value holding 3 gives the class name, and the class-only id keeps a
// number out of the text. The server's key for that class then names the base; "Collection" there
// gives 2. A code without a name produces an empty text and the answer 0.
int ResolveCustomBaseTypeCode(int typeCode, const WCHAR* serverUrl) {
  VNXITEM_NumericHandleOfCustomClass numeric(typeCode, kClassOnlyObjectId);
  WCHAR text[VNXID_Unescaped::kCachedChars + 1];
  numeric.FormatHandleText(text, _countof(text));
  VNXITEM_StringHandleOfMappedCustomClass handle(text, serverUrl);
  return handle.GetCustomBaseTypeCode();
}
