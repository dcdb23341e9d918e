// The file-name record of an attachment and the naming rules around attachments.
#include "messages/attachments/attachment_file_info.h"

#include <cstring>
#include <new>

#include "support/time_values.h"
#include "support/ole_holders.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_object.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/registry/registry.h"
#include "server/object_descriptor.h"
#include "support/data_folders.h"
#include "support/file_name_text.h"
#include "support/system_strings.h"
#include "support/text_encodings.h"
#include "support/utf8_text.h"
#include "support/variant_values.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"

namespace {

// AddPropTags and HasOnlyFileTags both work from this list, so a tag added here changes what is
// offered and what is recognised together. The entries carry their types: the PT_STRING8 form of a
// name is a different number and does not match. ComputeProp answers further tags, such as the
// expiry time and the long path name, that are not listed.
constexpr ULONG kFileTags[] = {
    PR_ATTACH_PATHNAME_W, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_ATTACH_EXTENSION_W,
    PR_ATTACH_MIME_TAG_W, PR_ATTACH_TAG,            PR_ATTACH_SIZE,       PR_CREATION_TIME,
    PR_LAST_MODIFICATION_TIME, PR_ATTACH_ENCODING,  PR_COMMENT_W,         PR_ATTACH_CONTENT_ID_W,
};

constexpr const WCHAR* kServerFileNameFormat = u"Attach-%d_%s";
constexpr const WCHAR* kIllegalNameChars = u":\\/*?\"<>|";
constexpr const WCHAR* kPkcs7Mime = u"application/x-pkcs7-mime";
constexpr const WCHAR* kImagePrefix = u"image/";
constexpr const WCHAR* kImageExtensions[] = {u".png", u".jpg", u".jpeg", u".bmp", u".gif", u".tif"};
constexpr const WCHAR* kMimeDatabaseKey = u"MIME\\Database\\Content Type";
// The registry counts bytes, and a stored terminator counts too. "a/b" with its terminator takes 8
// bytes and is passed over; one more character makes 10 bytes and is accepted.
constexpr DWORD kShortestContentTypeBytes = 9;
constexpr size_t kShortBaseChars = 8;
constexpr size_t kShortKeptChars = 6;
constexpr LONG kShortTildeBelow = 10;
constexpr DWORD kShortPathChars = 260;
// Item options around each date read of LoadFromItem.
constexpr ULONG kDateReadBefore = 0x80000010;
constexpr ULONG kDateReadAfter = 0x40000010;
constexpr const WCHAR* kTempFilePrefix = u"ATT_";
constexpr const WCHAR* kTempFileExtension = u".tmp";

std::u16string TextOf(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }
// Null gives an empty text, and TextOf also covers a decoder that yields null.
std::u16string Utf8Of(const char* text) {
  if (!text) return std::u16string();
  Utf8Text decoded(text);
  return TextOf(decoded.GetWide());
}
std::u16string AnsiOf(const char* text) { return text ? WideOfAnsi(text) : std::u16string(); }

// SanitizeFileName edits a terminated buffer in place, so a terminator is added for the call and
// taken off afterwards. The result has the same length as the input.
std::u16string Sanitised(std::u16string text) {
  text.push_back(0);
  SanitizeFileName(text.data());
  text.pop_back();
  return text;
}

bool EqualsNoCase(const std::u16string& a, const WCHAR* b) { return _wcsicmp(a.c_str(), b) == 0; }

bool EndsWithNoCase(const std::u16string& text, const std::u16string& tail) {
  // The size test comes first because the offset would wrap around for a tail longer than the
  // text. For "photo.JPG" and ".jpg" the offset is 9 - 4 = 5, and the comparison ignores case. An
  // empty tail matches any text.
  return tail.size() <= text.size() && _wcsicmp(text.c_str() + (text.size() - tail.size()), tail.c_str()) == 0;
}

// Both halves zero is the record's mark for a date that is not set; AppendTime turns it into an
// error value and SetItemDate into DATE 0.
bool IsZero(const FILETIME& time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

HRESULT AppendTime(MAPIPropValues& values, ULONG tag, const FILETIME& time) {
  if (IsZero(time)) return values.AddErrorValue(tag);
  return values.AddFileTime(tag, time);
}

// A text in the requested string type (PT_UNSPECIFIED as PT_STRING8 unless wide is asked).
HRESULT AppendText(MAPIPropValues& values, ULONG tag, const std::u16string& text, bool unspecifiedWide) {
  const ULONG type = PROP_TYPE(tag);
  if (type == PT_UNICODE || (type == PT_UNSPECIFIED && unspecifiedWide))
    return values.AddStringW(PROP_TAG(PT_UNICODE, PROP_ID(tag)), text.c_str());
  // Any type other than PT_UNICODE ends up here, so the tag of the answer can differ in type from
  // the tag asked for.
  const ULONG narrowTag = PROP_TAG(PT_STRING8, PROP_ID(tag));
  return values.AddStringA(narrowTag, AnsiOfWide(text).c_str());
}

HRESULT AppendTextOrMissing(MAPIPropValues& values, ULONG tag, const std::u16string& text) {
  if (text.empty()) return values.AddErrorValue(tag);
  return AppendText(values, tag, text, false);
}

bool IsFileTag(ULONG tag) {
  for (ULONG fileTag : kFileTags)
    if (fileTag == tag) return true;
  return false;
}

// An unset time is written as 0.0, which ReadItemFileTime takes as no date, so a missing date
// stays missing when it goes through an item and back.
void SetItemDate(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*set)(DATE), const FILETIME& time) {
  (item->*set)(IsZero(time) ? 0.0 : FileTimeToVariantTime(time));
}

// The target keeps its former value when the getter fails or delivers 0; callers that need a clean
// result must clear it first.
void ReadItemFileTime(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*get)(DATE*), FILETIME* time) {
  item->SetOptions(kDateReadBefore);
  DATE date = 0;
  const HRESULT read = (item->*get)(&date);
  // Set before the result is looked at, so the options change back on a failed read as well.
  item->SetOptions(kDateReadAfter);
  if (SUCCEEDED(read) && date != 0) OleDateToFileTime(date, time);
}

// The string the getter hands out belongs to the caller and is freed here; SysFreeString accepts
// null. A failed read and an empty property both come back as empty text.
std::u16string BstrText(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*get)(BSTR*)) {
  BSTR text = nullptr;
  std::u16string result;
  if (SUCCEEDED((item->*get)(&text)) && text) result = text;
  SysFreeString(text);
  return result;
}

HRESULT SetItemText(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*set)(BSTR), const std::u16string& text) {
  OwnedBstr value(text.c_str());
  return (item->*set)(value.Get());
}

}  // namespace

// ---- Naming rules ------------------------------------------------------------------------

std::u16string ExtensionOfPath(const std::u16string& path) {
  const WCHAR* dot = FindFileExtension(path.c_str());
  // An overlong extension counts as none instead of being cut, because a shortened one would name
  // another file type.
  if (!dot || std::char_traits<char16_t>::length(dot) >= kMaxFileExtensionChars) return std::u16string();
  return std::u16string(dot);
}

// Attachment 3 named "my file.txt" with keep 4 gives "Attach-3_my file.txt", 20 characters.
// Positions 7 to 15 are cleaned, so the space becomes '_', and the last four stay:
// "Attach-3_my_file.txt". With keep 0 the dot would also become '_', since '.' sorts below '0'.
std::u16string BuildServerFileName(LONG attachNumber, LONG attachMethod, const std::u16string& name,
                                   const std::u16string& extension, size_t keep) {
  std::u16string shown = name;
  if (shown.empty() && attachMethod == kAttachMethodOle) shown = kUntitledOleObject;
  WCHAR prefix[32];
  _snwprintf(prefix, 32, u"Attach-%d_", static_cast<int>(attachNumber));
  std::u16string text = std::u16string(prefix) + shown;
  if (text.size() > kServerFileNameChars) {
    // A known extension replaces whatever the cut would leave at the end: with ".docx" the text is
    // cut to 75 characters and the extension fills it up to 80. keep then becomes the extension's
    // size, whatever the caller passed, so that its dot survives the loop below.
    if (!extension.empty() && extension.size() < kServerFileNameChars) {
      text.resize(kServerFileNameChars - extension.size());
      text += extension;
      keep = extension.size();
    } else if (keep != 0 && keep < kServerFileNameChars) {
      text.resize(kServerFileNameChars - keep);
      keep = 0;
    } else {
      text.resize(kServerFileNameChars);
      keep = 0;
    }
  }
  // The subtraction is guarded because size_t would wrap around; a keep as long as the text leaves
  // nothing to clean.
  const size_t end = text.size() > keep ? text.size() - keep : 0;
  // Starting at index 7 spares the '-' of "Attach-", which sorts below '0' and would otherwise be
  // replaced.
  for (size_t i = kServerFileNameSanitiseFrom; i < end; ++i) {
    if (text[i] < u'0' || wcschr(kIllegalNameChars, text[i])) text[i] = u'_';
  }
  return Sanitised(text);
}

// Only the last dot separates the extension. "quarterly.report.docx" has the base
// "quarterly.report", longer than 8, so attachment 3 gives "quarte~3.docx" and attachment 12 gives
// "quarte12.docx". A name such as ".profile" has an empty base and is returned unchanged.
HRESULT MakeShortFileName(const std::u16string& name, LONG attachNumber, std::u16string* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (name.empty()) return E_INVALIDARG;
  const size_t dot = name.rfind(u'.');
  const std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
  const std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
  if (base.size() <= kShortBaseChars) {
    *out = base + extension;
    return S_OK;
  }
  WCHAR number[24];
  // The tilde is dropped from 10 on, so one-digit and two-digit numbers both add two characters to
  // the six kept ones and fill exactly eight.
  _snwprintf(number, 24, attachNumber < kShortTildeBelow ? u"~%d" : u"%d", static_cast<int>(attachNumber));
  *out = base.substr(0, kShortKeptChars) + number + extension;
  return S_OK;
}

// The sources are tried from the most specific to the most general, and the first hit ends the
// search. A registry source that cannot be opened or read simply leaves the question to the next
// one.
std::u16string ExtensionMimeLookup(const WCHAR* path) {
  const std::u16string extension = ExtensionOfPath(TextOf(path));
  if (extension.empty()) return std::u16string();
  auto cut = [](std::u16string text) {
    if (text.size() > kMimeTypeChars) text.resize(kMimeTypeChars);
    return text;
  };
  // 1. The extension's own key.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR value[kMimeTypeChars + 1] = {};
    // One character is held back from the size, so the zeroed buffer stays terminated even if the
    // stored string has no terminator of its own. A value too long for the buffer makes the query
    // fail, and the search goes on with the MIME database.
    DWORD bytes = sizeof(value) - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS read =
        RegQueryValueExW(key, u"Content Type", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (read == ERROR_SUCCESS && type == REG_SZ && bytes >= kShortestContentTypeBytes) return cut(TextOf(value));
  }
  // 2. The MIME database, in enumeration order.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kMimeDatabaseKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    std::u16string found;
    for (DWORD index = 0; found.empty(); ++index) {
      WCHAR name[256] = {};
      // Must be set afresh in each round, because RegEnumKeyExW overwrites it with the length of
      // the name it returned.
      DWORD nameChars = 256;
      // Any failure ends the enumeration, not only the end of the list; this is also the loop's
      // way out when no type matches.
      if (RegEnumKeyExW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY typeKey = nullptr;
      // A type key that cannot be opened is skipped; the loop header still moves on to the next
      // index.
      if (RegOpenKeyExW(key, name, 0, KEY_READ, &typeKey) != ERROR_SUCCESS) continue;
      WCHAR registered[kExtensionChars] = {};
      // As above, the last character is held back to keep the text terminated for the comparison.
      DWORD bytes = sizeof(registered) - sizeof(WCHAR);
      DWORD type = 0;
      if (RegQueryValueExW(typeKey, u"Extension", nullptr, &type, reinterpret_cast<BYTE*>(registered), &bytes) ==
              ERROR_SUCCESS &&
          type == REG_SZ && EqualsNoCase(extension, registered))
        found = name;
      RegCloseKey(typeKey);
    }
    // Closed before the result is examined, so the path with a hit and the one without both
    // release it.
    RegCloseKey(key);
    if (!found.empty()) return cut(found);
  }
  // 3. The built-in table.
  WCHAR builtIn[kMimeTypeChars + 1] = {};
  if (SUCCEEDED(ExtensionToMimeType(extension.c_str(), builtIn, kMimeTypeChars + 1))) return TextOf(builtIn);
  return std::u16string();
}

// The MIME prefix is compared with case, so "Image/png" does not pass, while ".PNG" does match the
// extension list. A MIME tag shorter than six characters is compared as far as it goes and fails.
bool IsImageFileOf(const std::u16string& mimeTag, const std::u16string& longName) {
  const bool imageType = mimeTag.compare(0, 6, kImagePrefix) == 0;
  const std::u16string extension = ExtensionOfPath(longName);
  bool imageExtension = false;
  for (const WCHAR* known : kImageExtensions) imageExtension = imageExtension || EqualsNoCase(extension, known);
  return imageType && imageExtension;
}

// The looser counterpart of IsImageFileOf: "photo.png" without a MIME tag is an image here but not
// there.
bool IsImageOf(const std::u16string& mimeTag, const std::u16string& longName) {
  const bool imageType = mimeTag.compare(0, 6, kImagePrefix) == 0;
  const std::u16string extension = ExtensionOfPath(longName);
  bool imageExtension = false;
  for (const WCHAR* known : kImageExtensions) imageExtension = imageExtension || EqualsNoCase(extension, known);
  return imageType || imageExtension;
}

// On every failure after the null check *out is left empty, so a caller cannot pick up a
// half-built name.
HRESULT EncodeUploadName(const std::u16string& serverFileName, LONG attachNumber, const std::u16string& displayName,
                         std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  std::u16string name = serverFileName;
  // Without a server file name the display name is used as it is: it does not go through
  // BuildServerFileName, so neither the 80-character limit nor the '_' replacement applies to it.
  if (name.empty()) {
    WCHAR prefix[32];
    _snwprintf(prefix, 32, u"Attach-%d_", static_cast<int>(attachNumber));
    name = std::u16string(prefix) + displayName;
  }
  char* utf8 = nullptr;
  WideToUtf8New(name.c_str(), &utf8);
  if (!utf8) return E_OUTOFMEMORY;
  size_t length = 0;
  // The first call only measures. The second gets one character more for the terminator, which the
  // final resize removes again.
  UrlEscape(utf8, nullptr, 0, &length);
  std::string escaped(length + 1, '\0');
  const int fitted = UrlEscape(utf8, escaped.data(), escaped.size(), nullptr);
  // Released before the result is tested, so the failure return does not leak it.
  delete[] utf8;
  if (!fitted) return E_OUTOFMEMORY;
  escaped.resize(length);
  *out = std::move(escaped);
  return S_OK;
}

HRESULT MakeAttachmentTempPath(const char* messageHandle, LONG attachNumber, std::u16string* path) {
  if (!path) return E_POINTER;
  path->clear();
  // The handle comes from the server: it becomes one harmless name part first.
  WCHAR handle[kPathChars] = {};
  // A null handle is treated as an empty one; with attachment 5 the name is then "ATT__5" before
  // the extension is added.
  AnsiToWideBuffer(messageHandle ? messageHandle : "", handle, static_cast<int>(kPathChars));
  MakeSafeNameComponent(handle, kPathChars);
  WCHAR name[kPathChars] = {};
  _snwprintf(name, kPathChars, u"%s%s_%d", kTempFilePrefix, handle, static_cast<int>(attachNumber));
  WCHAR made[kPathChars] = {};
  const HRESULT hr = MakeItemFilePath(name, kTempFileExtension, made, 0, 0, ITEM_FILE_MODE_LOGGED);
  if (FAILED(hr)) return hr;
  *path = made;
  return S_OK;
}

// ---- The record ----------------------------------------------------------------------------

AttachServerItemHolder::~AttachServerItemHolder() {
  // The holder owns one reference to the item; deleting it in the record's destructor gives that
  // reference back.
  if (item) item->Release();
}

VNAttachFileInfo::VNAttachFileInfo(VNMAPIAttachment* attachment) : attachment_(attachment) {}

VNAttachFileInfo::~VNAttachFileInfo() {
  FreeBinary(&attachTag_);
  FreeBinary(&encoding_);
  delete holder_;
}

// One call is enough because SetBinary puts the structure and its bytes into a single allocation.
// The field is cleared so that it can be freed again without harm.
void VNAttachFileInfo::FreeBinary(SBinary** field) {
  if (*field) MAPIFreeBuffer(*field);
  *field = nullptr;
}

// The old value is freed only after the copy is complete. If the allocation fails the field keeps
// what it had, and a value that refers to the field's own data can still be read while copying.
void VNAttachFileInfo::SetBinary(SBinary** field, const SBinary& value) {
  SBinary* copy = nullptr;
  if (FAILED(MAPIAllocateBuffer(sizeof(SBinary) + value.cb, reinterpret_cast<void**>(&copy))) || !copy) return;
  copy->cb = value.cb;
  // The bytes lie directly behind the structure in the same block, so lpb must not be freed
  // separately.
  copy->lpb = reinterpret_cast<BYTE*>(copy + 1);
  if (value.cb && value.lpb) std::memcpy(copy->lpb, value.lpb, value.cb);
  FreeBinary(field);
  *field = copy;
}

HRESULT VNAttachFileInfo::AddPropTags(MAPIPropTagArray2& tags) {
  HRESULT hr = S_OK;
  // The first failure is kept and returned; the remaining tags are then passed over without
  // another call.
  for (ULONG tag : kFileTags)
    if (SUCCEEDED(hr)) hr = tags.AddTagIfNew(tag);
  return hr;
}

int VNAttachFileInfo::HasOnlyFileTags(const SPropTagArray* tags) {
  if (!tags) return 0;
  for (ULONG i = 0; i < tags->cValues; ++i)
    if (!IsFileTag(tags->aulPropTag[i])) return 0;
  return 1;
}

// A refused path leaves the former one in place. 259 characters are accepted, 260 are not.
HRESULT VNAttachFileInfo::SetPath(const std::u16string& path) {
  // Longer paths never fit the field; they are refused rather than cut into another file.
  if (path.size() > kAttachPathChars) return E_INVALIDARG;
  path_ = path;
  return S_OK;
}

void VNAttachFileInfo::SetShortName(const std::u16string& name) { shortName_ = Sanitised(name); }

void VNAttachFileInfo::SetServerFileNameText(const std::u16string& name) { serverFileName_ = Sanitised(name); }

// A path without an extension empties the field, so AbsorbLongName and PrepareUploadName call this
// only when no extension is known yet.
void VNAttachFileInfo::SetExtensionFromPath(const std::u16string& path) { extension_ = ExtensionOfPath(path); }

// The descriptor is asked first and its answer wins. After that a missing value is reported in one
// of two ways: an error value is appended when the record's answer is final, while kNotHandled
// leaves the property open for the caller to find elsewhere.
HRESULT VNAttachFileInfo::ComputeProp(ULONG tag, MAPIPropValues* values) {
  VNObjectDescriptorAttachment& descriptor = attachment_->Descriptor();
  if (descriptor.GetComputedProp(tag, values, nullptr, attachment_) == kHandled) return kHandled;
  if (!values) return kNotHandled;
  // Only the property id is compared, so the wide, narrow and unspecified forms of a name share a
  // case; AppendText then picks the type from the full tag.
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_EXPIRY_TIME):
      return AppendTime(*values, tag, expiryTime_);
    case PROP_ID(PR_ATTACH_SIZE):
      // -1 stands for an unknown size; 0 is a real size and is answered as a number.
      return size_ == -1 ? values->AddErrorValue(tag) : values->AddNumber(tag, size_);
    case PROP_ID(PR_COMMENT_W):
      return AppendTextOrMissing(*values, tag, comment_);
    case PROP_ID(PR_CREATION_TIME):
      return AppendTime(*values, tag, creationTime_);
    case PROP_ID(PR_LAST_MODIFICATION_TIME):
      return AppendTime(*values, tag, modificationTime_);
    case PROP_ID(PR_ATTACH_ENCODING):
      return encoding_ ? values->AddBinary(tag, encoding_->lpb, encoding_->cb) : kNotHandled;
    case PROP_ID(PR_ATTACH_EXTENSION_W):
      return AppendTextOrMissing(*values, tag, extension_);
    case PROP_ID(PR_ATTACH_FILENAME_W):
      return shortName_.empty() ? kNotHandled : AppendText(*values, tag, shortName_, false);
    case PROP_ID(PR_ATTACH_LONG_FILENAME_W):
      // The display name stands in for a missing long name, and the text is appended even if both
      // are empty.
      return AppendText(*values, tag, longName_.empty() ? descriptor.GetDisplayName() : longName_, false);
    case PROP_ID(PR_ATTACH_PATHNAME_W): {
      // This property carries the 8.3 form of the path, which Windows can deliver only for a file
      // that exists. A path whose file is gone is therefore answered as missing here, while the
      // long path name is still returned.
      WCHAR shortPath[kShortPathChars] = {};
      if (path_.empty() || GetShortPathNameW(path_.c_str(), shortPath, kShortPathChars) == 0)
        return values->AddErrorValue(tag);
      return AppendText(*values, tag, TextOf(shortPath), false);
    }
    case PROP_ID(PR_ATTACH_TAG):
      return attachTag_ ? values->AddBinary(tag, attachTag_->lpb, attachTag_->cb) : kNotHandled;
    case PROP_ID(PR_ATTACH_LONG_PATHNAME_W):
      return AppendTextOrMissing(*values, tag, path_);
    case PROP_ID(PR_ATTACH_MIME_TAG_W):
      return mimeTag_.empty() ? kNotHandled : AppendText(*values, tag, mimeTag_, false);
    case PROP_ID(PR_ATTACH_CONTENT_ID_W):
      // The content id is the one text here that is answered wide when the caller leaves the type
      // unspecified.
      return contentId_.empty() ? kNotHandled : AppendText(*values, tag, contentId_, true);
    case kPropIdServerFileName:
      return AppendTextOrMissing(*values, tag, serverFileName_);
    case PROP_ID(kAttachServerHandleTag): {
      const std::string& handle = descriptor.GetServerReference();
      return AppendTextOrMissing(*values, tag, WideOfAnsi(handle));
    }
    default:
      return kNotHandled;
  }
}

void VNAttachFileInfo::SetItemFileName(const std::u16string& name) {
  if (IItemObj* item = HeldItem()) SetItemText(item, &IItemObj::SetFileName, name);
}

// The extension is settled first because its length tells SetServerFileName how much of the tail
// to spare: "plan.pdf" on attachment 2 gives "Attach-2_plan.pdf". A server file name that already
// exists is kept, so renaming the attachment does not detach it from that name. ansiForm differs
// from name only for narrow values, which are decoded as UTF-8 for one and as ANSI for the other.
void VNAttachFileInfo::AbsorbLongName(const std::u16string& name, const std::u16string& ansiForm) {
  longName_ = name;
  if (extension_.empty()) SetExtensionFromPath(name);
  if (serverFileName_.empty()) {
    SetServerFileName(ansiForm, extension_.size());
    SetItemFileName(serverFileName_);
  }
}

// An extension already known outranks the one derived from the MIME type. The signed-mail
// extension is the last resort, used only when the lookup yields nothing.
void VNAttachFileInfo::AbsorbMimeTag(const std::u16string& mimeTag) {
  mimeTag_ = mimeTag;
  if (!extension_.empty() || mimeTag_.empty()) return;
  WCHAR extension[kExtensionChars] = {};
  if (MimeTypeToExtension(mimeTag_.c_str(), extension) == S_OK) extension_ = extension;
  if (extension_.empty() && (mimeTag_ == kMimeTypeSignedMultipart || mimeTag_ == kPkcs7Mime))
    extension_ = kSignedAttachmentExtension;
}

// The result does not tell whether the value was stored: most cases fill a field and still return
// kNotHandled, so the caller goes on to process the property as well.
HRESULT VNAttachFileInfo::AbsorbProp(const SPropValue& value) {
  attachment_->Descriptor().AbsorbProp(value, attachment_);
  // The holder stays in place even when no item could be made, so a failed creation is not
  // repeated with each further property. The pointer is then set to null, which keeps HeldItem and
  // the destructor away from it.
  if (attachment_->IsInitialised() && !holder_) {
    holder_ = new (std::nothrow) AttachServerItemHolder();
    if (holder_ && FAILED(attachment_->NewServerItem(&holder_->item))) holder_->item = nullptr;
  }
  const ULONG tag = value.ulPropTag;
  const bool wide = PROP_TYPE(tag) == PT_UNICODE;
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_EXPIRY_TIME):
      // The type is checked before the union is read, here and in the cases below; a value of
      // another type, such as PT_ERROR, leaves the field as it was.
      if (PROP_TYPE(tag) == PT_SYSTIME) expiryTime_ = value.Value.ft;
      break;
    case PROP_ID(PR_CREATION_TIME):
      if (PROP_TYPE(tag) == PT_SYSTIME) creationTime_ = value.Value.ft;
      break;
    case PROP_ID(PR_LAST_MODIFICATION_TIME):
      if (PROP_TYPE(tag) == PT_SYSTIME) modificationTime_ = value.Value.ft;
      break;
    case PROP_ID(PR_ATTACH_SIZE):
      if (PROP_TYPE(tag) == PT_LONG) size_ = value.Value.l;
      break;
    case PROP_ID(PR_COMMENT_W):
      if (wide || PROP_TYPE(tag) == PT_STRING8) comment_ = wide ? TextOf(value.Value.lpszW) : AnsiOf(value.Value.lpszA);
      break;
    case PROP_ID(PR_ATTACH_ENCODING):
      if (PROP_TYPE(tag) != PT_BINARY) break;
      SetBinary(&encoding_, value.Value.bin);
      return kHandled;
    case PROP_ID(PR_ATTACH_TAG):
      if (PROP_TYPE(tag) != PT_BINARY) break;
      SetBinary(&attachTag_, value.Value.bin);
      return kHandled;
    case PROP_ID(PR_ATTACH_EXTENSION_W):
      if (wide || PROP_TYPE(tag) == PT_STRING8)
        extension_ = wide ? TextOf(value.Value.lpszW) : AnsiOf(value.Value.lpszA);
      break;
    case PROP_ID(PR_ATTACH_FILENAME_W):
      // Narrow file names are decoded as UTF-8, unlike the narrow extension, comment, path and
      // MIME tag, which are taken as ANSI.
      if (wide || PROP_TYPE(tag) == PT_STRING8) SetShortName(wide ? TextOf(value.Value.lpszW) : Utf8Of(value.Value.lpszA));
      break;
    case PROP_ID(PR_ATTACH_LONG_FILENAME_W):
      if (wide) AbsorbLongName(TextOf(value.Value.lpszW), TextOf(value.Value.lpszW));
      if (PROP_TYPE(tag) == PT_STRING8) AbsorbLongName(Utf8Of(value.Value.lpszA), AnsiOf(value.Value.lpszA));
      break;
    case PROP_ID(PR_ATTACH_LONG_PATHNAME_W): {
      if (!wide && PROP_TYPE(tag) != PT_STRING8) break;
      const std::u16string path = wide ? TextOf(value.Value.lpszW) : AnsiOf(value.Value.lpszA);
      // Values longer than a path are refused; the field is never overrun.
      if (!path.empty()) SetPath(path);
      break;
    }
    case PROP_ID(PR_ATTACH_MIME_TAG_W):
      if (wide || PROP_TYPE(tag) == PT_STRING8) AbsorbMimeTag(wide ? TextOf(value.Value.lpszW) : AnsiOf(value.Value.lpszA));
      break;
    case PROP_ID(PR_ATTACH_CONTENT_ID_W):
      if (!wide && PROP_TYPE(tag) != PT_STRING8) break;
      contentId_ = wide ? TextOf(value.Value.lpszW) : AnsiOf(value.Value.lpszA);
      return kHandled;
    case kPropIdServerFileName:
      if (!wide && PROP_TYPE(tag) != PT_STRING8) break;
      SetServerFileNameText(wide ? TextOf(value.Value.lpszW) : Utf8Of(value.Value.lpszA));
      // Reads the field back instead of passing the value on, so the item receives the sanitised
      // name.
      SetItemFileName(serverFileName_);
      break;
    default:
      break;
  }
  return kNotHandled;
}

// kNotHandled is a success code and does not stop the loop. The result is that of the last value,
// and S_OK for a null or empty list.
HRESULT VNAttachFileInfo::AbsorbProps(const SPropValue* values, ULONG count) {
  HRESULT hr = S_OK;
  for (ULONG i = 0; i < count && values; ++i) {
    hr = AbsorbProp(values[i]);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

// A null item leaves the record untouched. Otherwise the text fields are replaced even if a getter
// fails, whereas the size and the dates keep their former values in that case.
HRESULT VNAttachFileInfo::LoadFromItem(IItemObj* item) {
  if (!item) return S_OK;
  parentHandle_ = BstrText(item, &IItemObj::GetParentHandle);
  LONG size = -1;
  if (SUCCEEDED(item->GetSize(&size))) size_ = size;
  comment_ = BstrText(item, &IItemObj::GetDescription);
  mimeTag_ = BstrText(item, &IItemObj::GetContentType);
  extension_ = ExtensionOfPath(BstrText(item, &IItemObj::GetContentFile));
  longName_ = BstrText(item, &IItemObj::GetDisplayName);
  // A display name "Report" with a content file ending in ".pdf" becomes "Report.pdf";
  // "Report.PDF" already matches and gets no second extension.
  if (!extension_.empty() && !EndsWithNoCase(longName_, extension_)) longName_ += extension_;

  HRESULT result = S_OK;
  if (extension_.empty()) {
    VNMAPIMessage* message = attachment_->Message();
    const bool serverDocument = message && message->GetFamily() == kFamilyDocument && message->HasServerId();
    // The item is fetched only when its own data gives no useful type and the message is a
    // document stored on the server. In other cases the extension comes from the MIME type at
    // hand, or stays empty.
    if ((mimeTag_.empty() || mimeTag_ == kMimeTypeOctetStream) && serverDocument) {
      LONG status = 0;
      result = item->Fetch(&status);
      // A failed fetch does not end the load: the extension and the dates are still filled in, and
      // the fetch's result is returned at the end.
      if (result == S_OK) mimeTag_ = BstrText(item, &IItemObj::GetContentType);
    }
    WCHAR extension[kExtensionChars] = {};
    if (!mimeTag_.empty() && MimeTypeToExtension(mimeTag_.c_str(), extension) == S_OK) extension_ = extension;
  }
  ReadItemFileTime(item, &IItemObj::GetCreationDate, &creationTime_);
  ReadItemFileTime(item, &IItemObj::GetModificationDate, &modificationTime_);
  ReadItemFileTime(item, &IItemObj::GetExpiryDate, &expiryTime_);
  return result;
}

HRESULT VNAttachFileInfo::SaveToItem(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  SetItemText(item, &IItemObj::SetDisplayName, attachment_->Descriptor().GetDisplayName());
  // The name the server keeps for the data; the content file the client fetches into stays
  // the item's own local path.
  SetItemText(item, &IItemObj::SetFileName, longName_.empty() ? shortName_ : longName_);
  SetItemText(item, &IItemObj::SetContentType, mimeTag_);
  // An unknown size is handed over as -1.
  item->SetSize(size_);
  SetItemDate(item, &IItemObj::SetCreationDate, creationTime_);
  SetItemDate(item, &IItemObj::SetModificationDate, modificationTime_);
  SetItemDate(item, &IItemObj::SetExpiryDate, expiryTime_);
  return S_OK;
}

void VNAttachFileInfo::CopyTo(VNAttachFileInfo& other) const {
  // Through the ANSI form, as the names have always been copied.
  other.longName_ = WideOfAnsi(AnsiOfWide(longName_));
  other.SetShortName(WideOfAnsi(AnsiOfWide(shortName_)));
  other.extension_ = WideOfAnsi(AnsiOfWide(extension_));
  other.comment_ = WideOfAnsi(AnsiOfWide(comment_));
  other.mimeTag_ = WideOfAnsi(AnsiOfWide(mimeTag_));
  // The binaries are copied in depth because each record frees its own. One that is missing here
  // is also removed from the target, so no old value remains beside the new names.
  if (attachTag_) {
    SetBinary(&other.attachTag_, *attachTag_);
  } else {
    FreeBinary(&other.attachTag_);
  }
  if (encoding_) {
    SetBinary(&other.encoding_, *encoding_);
  } else {
    FreeBinary(&other.encoding_);
  }
  other.size_ = size_;
  other.creationTime_ = creationTime_;
  other.modificationTime_ = modificationTime_;
  other.expiryTime_ = expiryTime_;
}

void VNAttachFileInfo::SetServerFileName(const std::u16string& name, size_t keep) {
  SetServerFileNameText(
      BuildServerFileName(attachment_->GetAttachNumber(), attachment_->GetAttachMethod(), name, extension_, keep));
}

HRESULT VNAttachFileInfo::MakeShortName(const std::u16string& name, std::u16string* out) const {
  return MakeShortFileName(name, attachment_->GetAttachNumber(), out);
}

// The sources are tried in a fixed order: embedded message, existing server file name or short
// name, OLE object, display name, and last an untitled name. An embedded message comes first and
// has its server file name rebuilt even if one exists.
HRESULT VNAttachFileInfo::PrepareUploadName(IItemObj* item) {
  const std::u16string displayName = attachment_->Descriptor().GetDisplayName();
  const LONG method = attachment_->GetAttachMethod();
  // The chosen name becomes the display name of the item passed in; without an item only the
  // record changes. SetItemFileName below addresses the held item instead.
  auto setItemName = [item](const std::u16string& name) {
    if (item) SetItemText(item, &IItemObj::SetDisplayName, name);
  };
  if (method == kAttachMethodEmbeddedMessage) {
    const std::u16string kMsg = u".msg";
    const size_t keep = displayName.size() > kMsg.size() && EndsWithNoCase(displayName, kMsg) ? kMsg.size() : 0;
    // An extension left from before would be written onto the end of an overlong name, so it is
    // cleared while the name is built and set to ".msg" afterwards.
    extension_.clear();
    SetServerFileName(displayName, keep);
    extension_ = kMsg;
    // Added after the name is built, because the cleaning would turn its dot into '_': "Hello" on
    // attachment 1 first gives "Attach-1_Hello", then "Attach-1_Hello.msg".
    if (keep == 0) SetServerFileNameText(serverFileName_ + kMsg);
    setItemName(serverFileName_);
    return 1;
  }
  if (serverFileName_.empty() && !shortName_.empty()) {
    // Needed before the next call, whose keep count is the extension's length; "notes.txt" on
    // attachment 4 then keeps its dot in "Attach-4_notes.txt".
    if (extension_.empty()) SetExtensionFromPath(shortName_);
    SetServerFileName(shortName_, extension_.size());
    SetItemFileName(serverFileName_);
  }
  if (!serverFileName_.empty()) {
    setItemName(serverFileName_);
    return 0;
  }
  if (method == kAttachMethodOle) {
    if (extension_.empty()) extension_ = kUnknownDataExtension;
    // An empty display name is replaced by the OLE default while the name is built, so attachment
    // 1 without a known extension ends up as "Attach-1_OLEOBJ_Untitled.dat".
    SetServerFileName(displayName, 0);
    SetServerFileNameText(serverFileName_ + extension_);
    setItemName(serverFileName_);
    if (item) {
      WString description;
      VNMAPIMessage* message = attachment_->Message();
      // An attachment without a message gets a description with an empty name.
      const std::u16string messageName = message ? message->Descriptor().GetDisplayName() : std::u16string();
      if (description.FormatResource(IDS_OLE_ATTACHMENT_DESCRIPTION, messageName.c_str()))
        SetItemText(item, &IItemObj::SetSummary, TextOf(description.GetText()));
    }
    return 1;
  }
  // The server file name stays empty on this path; EncodeUploadName then builds its text from the
  // attach number and the display name.
  if (!displayName.empty()) {
    setItemName(displayName);
    return 0;
  }
  // Reached only when there is no server file name, short name or display name. As with OLE data,
  // the extension is added after the cleaning so that its dot remains.
  if (extension_.empty()) extension_ = kUnknownDataExtension;
  WString untitled;
  untitled.FormatResource(IDS_UNTITLED);
  SetServerFileName(TextOf(untitled.GetText()), 0);
  SetServerFileNameText(serverFileName_ + extension_);
  setItemName(serverFileName_);
  return 1;
}
