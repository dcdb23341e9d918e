// Reading and writing properties of messages and attachments on storage.
#include "mapi/msg/msg_prop_object.h"

#include <cstring>
#include <vector>

#include "mapi/msg/msg_format.h"
#include "mapi/msg/msg_property_stream.h"
#include "platform/mapi/base/tags.h"
#include "platform/win32/kernel/codepages.h"

namespace vn::msg {

namespace {

// Which string type the caller wants for a property asked without a type.
ULONG PreferredStringType(ULONG flags) { return (flags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8; }

// Strings are reported in the width the caller's flags ask for, whatever width is stored, and keep
// their multi-value flag: a stored PT_MV_STRING8 becomes PT_MV_UNICODE under MAPI_UNICODE. Other
// types pass unchanged.
ULONG ReportedTag(ULONG storedTag, ULONG flags) {
  const ULONG type = PROP_TYPE(storedTag);
  if (!IsStringType(type)) return storedTag;
  return CHANGE_PROP_TYPE(storedTag, PreferredStringType(flags) | (type & MV_FLAG));
}

// 8-bit and Unicode strings can stand in for each other, but a single value never matches a
// multi-value one.
bool StringTypesMatch(ULONG requested, ULONG stored) {
  return IsStringType(requested) && IsStringType(stored) && (requested & MV_FLAG) == (stored & MV_FLAG);
}

// The Windows ANSI code page of an Internet code page's language: a message's 8-bit strings
// are stored in that, whatever character set the mail arrived in. Windows code pages, the
// Unicode ones and those of no known language are taken as they are.
UINT WindowsCodePageOfInternetCodePage(UINT internet) {
  switch (internet) {
    case 20932:                    // JIS X 0208 double-byte
    case 50220:                    // ISO-2022-JP
    case 50221:                    // ISO-2022-JP with half-width Katakana
    case 50222:                    // ISO-2022-JP, JIS X 0201-1989
    case 51932: return 932;        // EUC-JP
    case 20936:                    // GB2312-80
    case 50227:                    // ISO-2022 Simplified Chinese
    case 51936:                    // EUC-CN
    case 52936:                    // HZ-GB2312
    case 54936: return 936;        // GB18030
    case 20949:                    // Korean Wansung
    case 50225:                    // ISO-2022-KR
    case 51949: return 949;        // EUC-KR
    case 50229:                    // ISO-2022 Traditional Chinese
    case 51950: return 950;        // EUC-TW
    case 20127:                    // US-ASCII
    case 28591:                    // ISO-8859-1
    case 28605: return 1252;       // ISO-8859-15
    case 28592: return 1250;       // ISO-8859-2
    case 20866:                    // KOI8-R
    case 21866:                    // KOI8-U
    case 28595: return 1251;       // ISO-8859-5
    case 28597: return 1253;       // ISO-8859-7
    case 28599: return 1254;       // ISO-8859-9
    case 28598:                    // ISO-8859-8 visual
    case 38598: return 1255;       // ISO-8859-8 logical
    case 28596: return 1256;       // ISO-8859-6
    case 28594:                    // ISO-8859-4
    case 28603: return 1257;       // ISO-8859-13
    default: return internet;
  }
}

// Tags with PT_UNSPECIFIED, PT_NULL or a PT_ERROR type name no value a caller can set.
bool IsSettableType(ULONG type) { return IsStorableType(type) && type != PT_OBJECT; }

// An empty list still gives an allocated array with cValues 0, not null. The output is written
// only on success, which DoGetNamesFromIDs relies on when it passes the caller's own tag pointer.
HRESULT AllocateTagArray(LPALLOCATEBUFFER allocate, const std::vector<ULONG>& tags, LPSPropTagArray* out) {
  void* block = nullptr;
  const SCODE sc = allocate(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(tags.size()))), &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<LPSPropTagArray>(block);
  array->cValues = static_cast<ULONG>(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) array->aulPropTag[i] = tags[i];
  *out = array;
  return S_OK;
}

}  // namespace

// No property is computed at this level. Setting, deleting and opening a stream for writing ask
// this first and refuse with MAPI_E_COMPUTED when it returns true.
bool MsgPropObject::IsComputed(ULONG) const { return false; }

// The message code page wins over the Internet one, and zero or negative values count as absent.
// With only PR_INTERNET_CPID 28592 present, the result is 1250; with neither, it is the system's
// ANSI code page.
UINT MsgPropObject::CodePage() const {
  const LONG message = props_.Long(PR_MESSAGE_CODEPAGE, 0);
  if (message > 0) return static_cast<UINT>(message);
  const LONG internet = props_.Long(PR_INTERNET_CPID, 0);
  return internet > 0 ? WindowsCodePageOfInternetCodePage(static_cast<UINT>(internet)) : CP_ACP;
}

// Refused items do not change the return value: the call succeeds, and the details reach only a
// caller that passed a problems pointer. That pointer stays null when nothing was refused.
HRESULT MsgPropObject::Problems(const std::vector<SPropProblem>& found, LPSPropProblemArray* problems) const {
  if (problems == nullptr) return S_OK;
  *problems = nullptr;
  if (found.empty()) return S_OK;
  void* block = nullptr;
  const SCODE sc = file_->allocateBuffer(static_cast<ULONG>(CbNewSPropProblemArray(static_cast<ULONG>(found.size()))),
                                         &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<LPSPropProblemArray>(block);
  array->cProblem = static_cast<ULONG>(found.size());
  std::memcpy(array->aProblem, found.data(), found.size() * sizeof(SPropProblem));
  *problems = array;
  return S_OK;
}

// Data that doesn't fit in an SPropValue is allocated with allocateMore against the array, so
// freeing the array frees it all. At least one element is allocated, even for an empty set, so
// that the caller gets a buffer to free.
HRESULT MsgPropObject::AllocateValues(const MsgPropertySet& properties, ULONG* count, LPSPropValue* values) const {
  const size_t total = properties.Count();
  void* block = nullptr;
  SCODE sc = file_->allocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (total == 0 ? 1 : total)), &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<LPSPropValue>(block);
  size_t at = 0;
  for (const auto& [id, value] : properties.Values()) {
    sc = PropFromValue(value, file_->allocateMore, array, &array[at++]);
    if (FAILED(sc)) {
      file_->freeBuffer(array);
      return sc;
    }
  }
  *count = static_cast<ULONG>(total);
  *values = array;
  return S_OK;
}

// The result has one value for each wanted tag, in the same order. A property that can't be
// delivered keeps its place as a PT_ERROR value, and the call then returns MAPI_W_ERRORS_RETURNED.
// That is a success code, so callers must look at each value's type.
HRESULT MsgPropObject::DoGetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
  std::vector<ULONG> wanted;
  // Without a tag list, every stored property is returned, with string types already switched to
  // the width the flags ask for.
  if (tags == nullptr) {
    for (const auto& [id, value] : props_.Values()) wanted.push_back(ReportedTag(value.tag, flags));
  } else {
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  }
  void* block = nullptr;
  SCODE sc = file_->allocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())),
                                   &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<LPSPropValue>(block);
  bool errors = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const ULONG tag = wanted[i];
    const MsgValue* stored = props_.Find(PROP_ID(tag));
    const ULONG type = PROP_TYPE(tag);
    // A tag without a type takes the stored property's type, with strings again following the
    // flags. An explicit type is kept as asked.
    const ULONG target = type == PT_UNSPECIFIED ? PROP_TYPE(ReportedTag(stored ? stored->tag : tag, flags)) : type;
    sc = MAPI_E_NOT_FOUND;
    // Apart from the two string widths, types must match exactly. Asking for PT_I2 when PT_LONG is
    // stored gives MAPI_E_NOT_FOUND, not a converted number.
    if (stored != nullptr && (PROP_TYPE(stored->tag) == target || StringTypesMatch(target, PROP_TYPE(stored->tag)))) {
      sc = PropFromValue(ConvertStrings(*stored, target, CodePage()), file_->allocateMore, array, &array[i]);
      // Running out of memory ends the whole call. Other failures stay with their own property and
      // the loop goes on.
      if (sc == MAPI_E_NOT_ENOUGH_MEMORY) {
        file_->freeBuffer(array);
        return sc;
      }
    }
    // A conversion may also succeed and yield a PT_ERROR value, whose own code is then kept. The
    // failure test comes first because after a failure the array element may not have been filled
    // in.
    if (FAILED(sc) || PROP_TYPE(array[i].ulPropTag) == PT_ERROR) {
      errors = true;
      array[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
      array[i].dwAlignPad = 0;
      array[i].Value.err = FAILED(sc) ? sc : array[i].Value.err;
    }
  }
  *count = static_cast<ULONG>(wanted.size());
  *values = array;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Gives the same tags, in the same order, as DoGetProps without a tag list and with the same
// flags.
HRESULT MsgPropObject::DoGetPropList(ULONG flags, LPSPropTagArray* tags) {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  *tags = nullptr;
  if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
  std::vector<ULONG> list;
  for (const auto& [id, value] : props_.Values()) list.push_back(ReportedTag(value.tag, flags));
  return AllocateTagArray(file_->allocateBuffer, list, tags);
}

// Each value is judged alone: a refused one is recorded with its index and the others are still
// stored. Only bad arguments or a read-only object stop the call before anything is changed.
HRESULT MsgPropObject::DoSetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (values == nullptr && count != 0) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::vector<SPropProblem> found;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG tag = values[i].ulPropTag;
    const ULONG id = PROP_ID(tag);
    SCODE problem = S_OK;
    MsgValue value;
    if (id == PROP_ID_NULL || id == PROP_ID_INVALID) {
      problem = MAPI_E_INVALID_PARAMETER;
    } else if (!IsSettableType(PROP_TYPE(tag))) {
      problem = MAPI_E_INVALID_TYPE;
    } else if (IsComputed(tag)) {
      problem = MAPI_E_COMPUTED;
    } else if (id >= kFirstNamedId && file_->names.NameFromId(id) == nullptr) {
      problem = MAPI_E_UNEXPECTED_ID;
    } else {
      problem = ValueFromProp(values[i], &value);
    }
    if (FAILED(problem)) {
      found.push_back(SPropProblem{i, tag, problem});
      continue;
    }
    // StoreStreamValue puts its bytes through the same trimming, so text has one stored form
    // whichever way it was written.
    TrimText(PROP_TYPE(tag), &value.data);
    for (Bytes& element : value.elements) TrimText(PROP_TYPE(tag), &element);
    props_.Put(std::move(value));
    modified_ = true;
  }
  return Problems(found, problems);
}

// Only the id of a tag counts, so a property is removed even when the tag's type differs from the
// stored one. A tag listed twice is removed the first time and reported as MAPI_E_NOT_FOUND the
// second. Unlike in DoGetProps, a null list is an error and does not mean everything.
HRESULT MsgPropObject::DoDeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::vector<SPropProblem> found;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    if (IsComputed(tag)) {
      found.push_back(SPropProblem{i, tag, MAPI_E_COMPUTED});
    } else if (props_.Remove(PROP_ID(tag))) {
      modified_ = true;
    } else {
      found.push_back(SPropProblem{i, tag, MAPI_E_NOT_FOUND});
    }
  }
  return Problems(found, problems);
}

// The returned tags have type PT_UNSPECIFIED, because a name fixes only the id. A name that isn't
// found keeps its place as a PT_ERROR tag with a null id, so result i still belongs to name i.
HRESULT MsgPropObject::DoGetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  *tags = nullptr;
  if (flags & ~(MAPI_CREATE | MAPI_UNICODE)) return MAPI_E_UNKNOWN_FLAGS;
  const bool create = (flags & MAPI_CREATE) != 0;
  // Creating an id adds to the mapping shared by the whole file, so it needs write access even
  // though no property value changes yet.
  if (create && !writable_) return MAPI_E_NO_ACCESS;
  std::vector<ULONG> result;
  bool errors = false;
  // With no names given, the call lists every mapped id in ascending order and ignores
  // MAPI_CREATE.
  if (names == nullptr || count == 0) {
    for (ULONG id : file_->names.Ids()) result.push_back(PROP_TAG(PT_UNSPECIFIED, id));
    return AllocateTagArray(file_->allocateBuffer, result, tags);
  }
  for (ULONG i = 0; i < count; ++i) {
    const MAPINAMEID* name = names[i];
    if (name == nullptr || name->lpguid == nullptr) return MAPI_E_INVALID_PARAMETER;
    PropertyName key;
    key.guid = *name->lpguid;
    key.kind = name->ulKind;
    if (name->ulKind == MNID_ID) {
      key.id = name->Kind.lID;
    } else if (name->ulKind == MNID_STRING && name->Kind.lpwstrName != nullptr) {
      key.name = name->Kind.lpwstrName;
    } else {
      return MAPI_E_INVALID_PARAMETER;
    }
    ULONG id = 0;
    HRESULT hr;
    // The id is returned without touching the mapping: 0x0037 gives property 0x0037, while zero,
    // negative numbers and anything above MAX_PROP_ID_TAGGED are reported as not found.
    if (IsEqualGUID(key.guid, kPsMapi) && key.kind == MNID_ID) {
      // Names in PS_MAPI are the tagged properties themselves.
      hr = key.id > 0 && static_cast<ULONG>(key.id) <= MAX_PROP_ID_TAGGED ? S_OK : MAPI_E_NOT_FOUND;
      id = static_cast<ULONG>(key.id);
    } else {
      hr = file_->names.IdFromName(key, create, &id);
    }
    // A full id range ends the call at once, unlike an unknown name, which costs only its own
    // place in the result.
    if (hr == MAPI_E_NOT_ENOUGH_RESOURCES) return hr;
    errors |= FAILED(hr);
    result.push_back(FAILED(hr) ? PROP_TAG(PT_ERROR, PROP_ID_NULL) : PROP_TAG(PT_UNSPECIFIED, id));
  }
  const HRESULT hr = AllocateTagArray(file_->allocateBuffer, result, tags);
  if (FAILED(hr)) return hr;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// A null tag array asks for all mapped names, and the call then also hands back a new array with
// their tags. Otherwise the caller's tags are answered one by one. The property set and the two
// filter flags apply only to the first case.
HRESULT MsgPropObject::DoGetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSetGuid, ULONG flags, ULONG* count,
                                         LPMAPINAMEID** names) {
  if (tags == nullptr || count == nullptr || names == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *names = nullptr;
  if (flags & ~(MAPI_NO_STRINGS | MAPI_NO_IDS)) return MAPI_E_UNKNOWN_FLAGS;
  std::vector<ULONG> ids;
  const bool all = *tags == nullptr;
  if (all) {
    for (ULONG id : file_->names.Ids()) {
      const PropertyName* name = file_->names.NameFromId(id);
      if (propSetGuid != nullptr && !IsEqualGUID(name->guid, *propSetGuid)) continue;
      if ((flags & MAPI_NO_STRINGS) && name->kind == MNID_STRING) continue;
      if ((flags & MAPI_NO_IDS) && name->kind == MNID_ID) continue;
      ids.push_back(PROP_TAG(PT_UNSPECIFIED, id));
    }
  } else {
    ids.assign((*tags)->aulPropTag, (*tags)->aulPropTag + (*tags)->cValues);
  }
  void* block = nullptr;
  SCODE sc = file_->allocateBuffer(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (ids.empty() ? 1 : ids.size())), &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<LPMAPINAMEID*>(block);
  bool errors = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    array[i] = nullptr;
    const ULONG id = PROP_ID(ids[i]);
    // Declared inside the loop, outside the condition below, because name may point at it until
    // the end of this pass.
    PropertyName tagged;
    const PropertyName* name = file_->names.NameFromId(id);
    // Ids in the tagged range are answered as numeric names in PS_MAPI, the reverse of what
    // DoGetIDsFromNames does: 0x0037 comes back as number 0x37 in that set.
    if (id != PROP_ID_NULL && id <= MAX_PROP_ID_TAGGED) {
      tagged.guid = kPsMapi;
      tagged.id = static_cast<LONG>(id);
      name = &tagged;
    }
    // An id without a name leaves a null entry and turns the result into a warning, so callers
    // must test each pointer.
    if (name == nullptr) {
      errors = true;
      continue;
    }
    void* entry = nullptr;
    // The GUID sits directly behind the MAPINAMEID in the same block, where lpguid will point.
    // Both this block and the string are tied to the array, so the caller frees only the array.
    sc = file_->allocateMore(sizeof(MAPINAMEID) + sizeof(GUID), array, &entry);
    if (SUCCEEDED(sc) && name->kind == MNID_STRING) {
      void* text = nullptr;
      sc = file_->allocateMore(static_cast<ULONG>((name->name.size() + 1) * sizeof(WCHAR)), array, &text);
      if (SUCCEEDED(sc)) {
        std::memcpy(text, name->name.c_str(), (name->name.size() + 1) * sizeof(WCHAR));
        static_cast<LPMAPINAMEID>(entry)->Kind.lpwstrName = static_cast<LPWSTR>(text);
      }
    }
    if (FAILED(sc)) {
      file_->freeBuffer(array);
      return sc;
    }
    auto* result = static_cast<LPMAPINAMEID>(entry);
    auto* guid = reinterpret_cast<LPGUID>(result + 1);
    *guid = name->guid;
    result->lpguid = guid;
    result->ulKind = name->kind;
    if (name->kind == MNID_ID) result->Kind.lID = name->id;
    array[i] = result;
  }
  // The tag array comes last. If it can't be allocated, the names are freed and the caller still
  // sees a zero count and null pointers.
  if (all) {
    const HRESULT hr = AllocateTagArray(file_->allocateBuffer, ids, tags);
    if (FAILED(hr)) {
      file_->freeBuffer(array);
      return hr;
    }
  }
  *count = static_cast<ULONG>(ids.size());
  *names = array;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Opens a binary or single string property as a stream. Reading works on a snapshot of the value,
// and written bytes come back through StoreStreamValue under the tag given here.
HRESULT MsgPropObject::DoOpenStream(ULONG tag, ULONG flags, IUnknown* owner, LPUNKNOWN* stream) {
  const ULONG type = PROP_TYPE(tag);
  if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // MAPI_BEST_ACCESS and MAPI_DEFERRED_ERRORS are accepted but change nothing here. Best access
  // without MAPI_MODIFY or MAPI_CREATE therefore gives a read-only stream.
  if (flags & ~(MAPI_CREATE | MAPI_MODIFY | MAPI_DEFERRED_ERRORS | MAPI_BEST_ACCESS | STREAM_APPEND)) {
    return MAPI_E_UNKNOWN_FLAGS;
  }
  const bool writing = (flags & (MAPI_CREATE | MAPI_MODIFY)) != 0;
  if (writing && !writable_) return MAPI_E_NO_ACCESS;
  if (writing && IsComputed(tag)) return MAPI_E_COMPUTED;
  Bytes converted;
  const Bytes* content = &converted;  // a created value starts empty
  const MsgValue* stored = props_.Find(PROP_ID(tag));
  // With MAPI_CREATE the stored value isn't consulted at all, so the stream starts empty even when
  // the property exists. Without it, the property must exist with the same type or the other
  // string width.
  if (!(flags & MAPI_CREATE)) {
    if (stored == nullptr) return MAPI_E_NOT_FOUND;
    if (PROP_TYPE(stored->tag) == type) {
      content = &stored->data;  // the stream takes its own copy
    } else if (StringTypesMatch(type, PROP_TYPE(stored->tag))) {
      // Only the stream's content is converted; the stored value keeps its type until the stream
      // writes back, which then stores it with the type of the opened tag.
      converted = ConvertStrings(*stored, type, CodePage()).data;
    } else {
      return MAPI_E_NOT_FOUND;
    }
  }
  PropertyStreamMode mode;
  mode.writable = writing;
  mode.created = (flags & MAPI_CREATE) != 0;
  mode.append = (flags & STREAM_APPEND) != 0;
  IStream* opened = nullptr;
  const HRESULT hr = CreatePropertyStream(this, owner, tag, *content, mode, &opened);
  *stream = opened;
  return hr;
}

// Takes the file's lock itself and checks again that the file is open and the object writable,
// since a stream can deliver its bytes long after it was opened. The bytes replace the whole
// value, they are not merged with it.
HRESULT MsgPropObject::StoreStreamValue(ULONG tag, Bytes bytes) {
  std::lock_guard<std::recursive_mutex> guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (!writable_) return MAPI_E_NO_ACCESS;
  MsgValue value;
  value.tag = tag;
  value.data = std::move(bytes);
  TrimText(PROP_TYPE(tag), &value.data);
  props_.Put(std::move(value));
  modified_ = true;
  return S_OK;
}

}  // namespace vn::msg
