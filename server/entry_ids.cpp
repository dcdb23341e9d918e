#include "server/entry_ids.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "support/client_data_location.h"
#include "support/data_folders.h"

namespace {

constexpr ULONG kChildNumberMask = 0xFFFF;

void WriteKind(BYTE* entryId) {
  const LONG kind = kEntryIdKindProvider;
  std::memcpy(entryId + kEntryIdKindOffset, &kind, sizeof(kind));
}

// The view file name of a path: what follows its first '.'; null without one.
const char* ViewFileName(const char* path) {
  const char* dot = std::strchr(path, '.');
  return dot ? dot + 1 : nullptr;
}

// A view file name is a plain name: lower-case letters, digits and single dots, never a
// separator, a drive, a parent reference or an empty name.
bool IsPlainViewFileName(const char* name) {
  if (!*name || *name == '.') return false;
  for (const char* c = name; *c; ++c) {
    const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '.';
    if (!allowed) return false;
    if (c[0] == '.' && c[1] == '.') return false;
  }
  return true;
}

bool AppendWide(WCHAR* buffer, size_t capacity, const WCHAR* text) {
  const size_t used = wcslen(buffer);
  const size_t add = wcslen(text);
  if (used + add >= capacity) return false;
  std::memcpy(buffer + used, text, (add + 1) * sizeof(WCHAR));
  return true;
}

bool AppendSeparator(WCHAR* buffer, size_t capacity) {
  const size_t used = wcslen(buffer);
  if (used && buffer[used - 1] == u'\\') return true;
  return AppendWide(buffer, capacity, u"\\");
}

}  // namespace

HRESULT BuildEntryId(const char* path, const BYTE* uid, BYTE* entryId) {
  std::memset(entryId, 0, kEntryIdBytes);
  if (uid) std::memcpy(entryId + kEntryIdUidOffset, uid, kEntryIdUidBytes);
  WriteKind(entryId);
  if (!path) return S_OK;
  const size_t length = std::strlen(path);
  if (length > kObjectPathMaxChars) return E_HANDLE;
  char* field = reinterpret_cast<char*>(entryId + kEntryIdPathOffset);
  for (size_t i = 0; i < length; ++i) {
    const char c = path[i];
    field[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return S_OK;
}

HRESULT ComposeChildPath(ULONG number, const char* folderPath, const char* extension, char* path) {
  if (!folderPath || !path) return E_POINTER;
  size_t stemLength = std::strlen(folderPath);
  if (extension) {
    const char* dot = std::strrchr(folderPath, '.');
    if (!dot) return E_HANDLE;
    stemLength = static_cast<size_t>(dot - folderPath);
  }
  // "<number>-<stem><extension>", put together piece by piece: a sync names every new message
  // with it, and formatting it took a large share of adding an entry.
  char digits[std::numeric_limits<ULONG>::digits10 + 2];
  const size_t digitCount = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
  const size_t extensionLength = extension ? std::strlen(extension) : 0;
  const size_t length = digitCount + 1 + stemLength + extensionLength;
  if (length > kObjectPathMaxChars) {
    path[0] = 0;
    return E_HANDLE;
  }
  char* at = std::copy_n(digits, digitCount, path);
  *at++ = '-';
  at = std::copy_n(folderPath, stemLength, at);
  at = std::copy_n(extension ? extension : "", extensionLength, at);
  *at = 0;
  return S_OK;
}

ChildObjectNamer::ChildObjectNamer(const char* folderPath, const char* extension) {
  // Child 0's path: no number has fewer digits, so where it fails every number fails.
  char path[kObjectPathBytes];
  result_ = ComposeChildPath(0, folderPath, extension, path);
  if (FAILED(result_)) return;
  // The path as the identifier holds it (lower-cased) and its reading takes it.
  for (char* c = path; *c; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    if (!IsObjectPathCharacter(*c)) refused_ = true;
  }
  pathBeyondNumber_ = std::strlen(std::strchr(path, '-'));
  if (refused_) return;
  // A name is the number's digits and what follows them in child 0's name.
  MAPIObjectStorePath childZero(path);
  const char* name = childZero.MakeObjectName();
  if (!name || name[0] != '0') {
    result_ = E_INVALIDARG;
    return;
  }
  tailLength_ = std::strlen(name + 1);
  std::memcpy(tail_, name + 1, tailLength_ + 1);
}

HRESULT ChildObjectNamer::Name(ULONG number, char* name) const {
  if (!name) return E_POINTER;
  name[0] = 0;
  if (FAILED(result_)) return result_;
  char* at = std::to_chars(name, name + kObjectPathBytes, number).ptr;
  if (static_cast<size_t>(at - name) + pathBeyondNumber_ > kObjectPathMaxChars) {
    name[0] = 0;
    return E_HANDLE;
  }
  if (refused_) {
    name[0] = 0;
    return E_INVALIDARG;
  }
  std::memcpy(at, tail_, tailLength_ + 1);
  return S_OK;
}

HRESULT BuildChildEntryId(const BYTE* uid, ULONG ownNumber, ULONG objectType, const char* messagePath,
                          BYTE* entryId) {
  if (objectType != kObjectTypeAttachment && objectType != kObjectTypeRecipient) return E_INVALIDARG;
  if (!messagePath || !entryId) return E_POINTER;
  if (!std::strchr(messagePath, '.') || messagePath[0] < '0' || messagePath[0] > '9') return E_HANDLE;
  // The message number is read within the path with an overflow check, and the combined
  // number is refused rather than wrapped when either part needs more than 16 bits.
  const ULONG messageNumber = LeadingObjectNumber(messagePath);
  if (messageNumber == 0 && messagePath[0] != '0') return E_HANDLE;
  ULONG number = 0;
  if (HRESULT hr = ComposeSubObjectNumber(messageNumber, ownNumber & kChildNumberMask, &number); FAILED(hr)) return hr;
  char path[kObjectPathBytes];
  if (HRESULT hr = ComposeChildPath(number, messagePath, ObjectTypeExtension(objectType), path); FAILED(hr)) return hr;
  return BuildEntryId(path, uid, entryId);
}

HRESULT ComposeViewDefinitionPath(const char* folderPath, const char* viewName, char* path) {
  if (!folderPath || !viewName || !path) return E_POINTER;
  const char* dot = std::strrchr(folderPath, '.');
  if (!dot) return E_HANDLE;
  const int written = std::snprintf(path, kObjectPathBytes, "0-%.*s%s%s", static_cast<int>(dot + 1 - folderPath),
                                    folderPath, viewName, kViewDefinitionExtension);
  if (written < 0 || static_cast<size_t>(written) > kObjectPathMaxChars) {
    path[0] = 0;
    return E_HANDLE;
  }
  return S_OK;
}

ULONG RecordNumberOfEntryId(const BYTE* entryId) {
  MAPIObjectStorePath path(entryId);
  return LeadingObjectNumber(path.GetPath());
}

LONG EntryIdKind(const BYTE* entryId) {
  LONG kind = 0;
  std::memcpy(&kind, entryId + kEntryIdKindOffset, sizeof(kind));
  return kind;
}

void ProviderEntryId::Set(ULONG size, const BYTE* data) {
  if (size > kEntryIdBytes && data) {
    const BYTE* last = data + (size - kEntryIdBytes);
    std::memcpy(copy, last, kEntryIdBytes);
    if (EntryIdKind(copy) == kEntryIdKindProvider) {
      length = kEntryIdBytes;
      bytes = last;
      return;
    }
  }
  std::memset(copy, 0, sizeof(copy));
  if (data && size > 0 && size <= kEntryIdBytes) std::memcpy(copy, data, size);
  length = size;
  bytes = data;
}

HRESULT GetViewDefinitionFile(const BYTE* entryId, WCHAR* path) {
  if (!entryId || !path) return E_POINTER;
  path[0] = 0;
  MAPIObjectStorePath objectPath(entryId);
  if (objectPath.IsRefused()) return E_ACCESSDENIED;
  const char* name = ViewFileName(objectPath.GetPath());
  if (!name) return E_UNEXPECTED;
  if (!IsPlainViewFileName(name)) return E_ACCESSDENIED;
  if (LONG error = GetClientDataLocation(path); error != ERROR_SUCCESS) {
    path[0] = 0;
    return HRESULT_FROM_WIN32(error);
  }
  WCHAR wideName[kObjectPathBytes] = {};
  for (size_t i = 0; name[i]; ++i) wideName[i] = static_cast<WCHAR>(name[i]);
  if (!AppendSeparator(path, kPathChars) || !AppendWide(path, kPathChars, kViewDefinitionFolder)) {
    path[0] = 0;
    return E_ACCESSDENIED;
  }
  const size_t folderLength = wcslen(path);
  if (!AppendSeparator(path, kPathChars) || !AppendWide(path, kPathChars, wideName)) {
    path[0] = 0;
    return E_ACCESSDENIED;
  }
  // The joined name must be one component directly inside the view folder.
  for (const WCHAR* c = path + folderLength + 1; *c; ++c) {
    if (*c == u'\\' || *c == u'/' || *c == u':') {
      path[0] = 0;
      return E_ACCESSDENIED;
    }
  }
  return S_OK;
}
