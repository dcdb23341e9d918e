/*
 * Keeps the properties of a MAPI object in a structured storage, one stream per property, named
 * after its tag. GetProps and SetProps call the object's processor around the values they handle,
 * while ReadProp, WriteProp and their plural forms go straight to the storage. Writes stay pending
 * until SaveChanges commits the object's storage and then, unless it may wait, the root. Storing a
 * string under one width removes the stream of the other. MAPIObject3 adds a file that receives an
 * image of the storage after a successful commit.
 */
#include "storekit/cache/cached_property_object.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_prop_copy.h"
#include "storekit/cache/cached_prop_open.h"
#include "storekit/cache/mirror_file_writes.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "platform/ole/memory_streams.h"
#include "platform/storage.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32.h"

namespace {

constexpr DWORD kReadStreamMode = STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr DWORD kWriteStreamMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kCreateStreamMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr ULONG kListFirstCapacity = 256;
constexpr ULONG kUnicodeFlag = MAPI_UNICODE;
// The largest record read back into memory at once (the record's own data limit).
constexpr ULONGLONG kMaxRecordBytes = 0x7FFF0000;
// An object's file is written with 32-bit sizes.
constexpr ULONGLONG kMaxStorageFileBytes = 0xFFFFFFFFull;
// An object's file read for what it kept, while others may hold it open.
constexpr DWORD kKeptFileReadMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;

constexpr ULONG PR_LAST_MODIFICATION_TIME_TAG = 0x30080040;
constexpr ULONG PR_INTERNET_CPID_TAG = 0x3FDE0003;
constexpr ULONG PR_MESSAGE_CODEPAGE_TAG = 0x3FFD0003;

// The ids whose typeless tags take a fixed type (the string rows follow MAPI_UNICODE).
constexpr USHORT kBinaryIds[] = {0x000B, 0x003B, 0x0041, 0x004F, 0x0C19, 0x0C1D, 0x0E09, 0x0FF6, 0x0FF9, 0x0FFA, 0x0FFB,
                                 0x0FFF, 0x1009, 0x1013, 0x300B, 0x3414, 0x35E0, 0x6670, 0x6F02, 0x6F04, 0x6F06};
constexpr USHORT kSysTimeIds[] = {0x0015, 0x0030, 0x0039, 0x0060, 0x0061, 0x0E06, 0x1082, 0x3007, 0x3008, 0x6709};
constexpr USHORT kLongIds[] = {0x0017, 0x002E, 0x0036, 0x0062, 0x0E07, 0x0E08, 0x0E17, 0x0E2B, 0x0EA2,
                               0x0FF4, 0x0FF7, 0x0FFE, 0x1080, 0x1081, 0x1090, 0x1095, 0x1096, 0x1097,
                               0x340D, 0x35DF, 0x3601, 0x3FF1, 0x5902, 0x5909, 0x65C6, 0x6E01};
constexpr USHORT kBooleanIds[] = {0x0E1B, 0x0E1F, 0x7D01, 0x850E};
constexpr USHORT kStringIds[] = {0x001A, 0x0037, 0x003D, 0x0042, 0x0049, 0x0050, 0x005A, 0x0064, 0x0065,
                                 0x0070, 0x007D, 0x0C1A, 0x0C1E, 0x0C1F, 0x0E1D, 0x0E28, 0x0E29, 0x1000,
                                 0x1035, 0x1039, 0x3001, 0x3004, 0x3613, 0x6644, 0x6707};
constexpr USHORT kMultiStringIds[] = {0x0072, 0x0073, 0x0074, 0x0E02, 0x0E03, 0x0E04};

template <size_t N>
bool IdIn(const USHORT (&ids)[N], ULONG id) {
  for (USHORT known : ids)
    if (known == id) return true;
  return false;
}

bool IsStringType(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

// Such entries carry nothing that could be stored; the writers pass them over without reporting a
// problem.
bool IsSkippedValue(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  return PROP_ID(value.ulPropTag) == 0 || type == PT_UNSPECIFIED || type == PT_ERROR;
}

// A stored record answers for the stream it sits in only when its tag is that stream's
// tag (zero counts as the stream's); the two string widths stand for each other.
bool RecordMatchesStream(ULONG recordTag, ULONG streamTag) {
  if (recordTag == 0 || recordTag == streamTag) return true;
  // In the stream of 0x0037001F a record tagged 0x0037001E is accepted, one tagged 0x00370102 is
  // not.
  if (PROP_ID(recordTag) != PROP_ID(streamTag)) return false;
  return IsStringType(PROP_TYPE(recordTag)) && IsStringType(PROP_TYPE(streamTag));
}

bool IsNotFoundError(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_ERROR && value.Value.err == MAPI_E_NOT_FOUND;
}

bool HasErrorValue(const MAPIPropValues& values) {
  for (ULONG i = 0; i < values.Count(); ++i)
    if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) return true;
  return false;
}

// Reads a record whose tag field is 0 again as a record of `tag`, which decides how its
// data is laid out.
HRESULT ReadRecordAsTag(IStream* stream, ULONG tag, SPropValue** value) {
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // At least four bytes are needed because the tag is laid over them below; the upper limit also
  // keeps the size within the ULONG that Read takes.
  if (stat.cbSize.QuadPart < sizeof(ULONG) || stat.cbSize.QuadPart > kMaxRecordBytes) return MAPI_E_CORRUPT_DATA;
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  if (FAILED(hr = stream->Seek(start, STREAM_SEEK_SET, nullptr))) return hr;
  ULONG read = 0;
  hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  if (FAILED(hr)) return hr;
  if (read != bytes.size()) return MAPI_E_CORRUPT_DATA;
  // Only the copy in memory gets the tag; the stream keeps its 0.
  std::memcpy(bytes.data(), &tag, sizeof tag);
  return ParsePropValueRecord(bytes.data(), read, value);
}

}  // namespace

// Properties are found only by this spelling: ten characters, padded with zeros, with capital hex
// digits. Tag 0x0037001E gives "0x0037001E", and the array must also hold the terminator.
void MakePropStreamName(ULONG tag, WCHAR (&name)[kPropStreamNameChars]) {
  char narrow[kPropStreamNameChars];
  std::snprintf(narrow, sizeof narrow, "0x%08X", static_cast<unsigned>(tag));
  for (size_t i = 0; i < kPropStreamNameChars; ++i) name[i] = static_cast<WCHAR>(narrow[i]);
}

// Accepts one to eight hex digits of either case after a lower-case 0x, and sets the tag only on
// success. Short names pass too: "0x1F" gives tag 0x0000001F, whose id is 0, and ListPropTags then
// drops it.
bool ParsePropStreamName(const WCHAR* name, ULONG* tag) {
  if (!name || name[0] != u'0' || name[1] != u'x') return false;
  ULONG value = 0;
  size_t digits = 0;
  for (const WCHAR* at = name + 2; *at; ++at, ++digits) {
    int digit;
    if (*at >= u'0' && *at <= u'9') digit = *at - u'0';
    else if (*at >= u'A' && *at <= u'F') digit = *at - u'A' + 10;
    else if (*at >= u'a' && *at <= u'f') digit = *at - u'a' + 10;
    else return false;
    if (digits == 8) return false;
    value = (value << 4) | static_cast<ULONG>(digit);
  }
  if (!digits) return false;
  *tag = value;
  return true;
}

// An empty path gives the object the store's type. Storage and root are held by reference until
// the destructor; the store pointer gets no AddRef here.
MAPIObject::MAPIObject(const char* nameOrPath, IStorage* storage, IStorage* root, MAPICacheStore* store,
                       int readOnly)
    : storage_(storage), root_(root), store_(store) {
  MAPIObjectStorePath path(nameOrPath);
  objectNumber_ = LeadingObjectNumber(path.GetPath());
  objectType_ = path.GetPath()[0] ? path.GetObjectType() : kObjectTypeStore;
  wideMessageNumber_ = WideMessageNumberOfMember(path.GetPath());
  if (storage_) storage_->AddRef();
  if (root_) root_->AddRef();
  if (readOnly) stateFlags_ |= kCachedObjectReadOnly;
}

MAPIObject::~MAPIObject() {
  if (storage_) storage_->Release();
  if (root_) root_->Release();
}

bool MAPIObject::KeptFileTime(ULONG, FILETIME*) { return false; }

HRESULT MAPIObject::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  if (error) *error = nullptr;
  return MAPI_E_NOT_FOUND;
}

// The root may wait when the caller says so outright, or when the save is flagged as one of
// fetched values and the cache root allows it. Without a store there is no cache root, so the
// second case answers false.
bool MAPIObject::RootCommitMayWait(ULONG flags) const {
  if (flags & kSaveLeaveRootUncommitted) return true;
  if (!(flags & kSaveFetchedValues)) return false;
  StoreCacheRoot* cacheRoot = store_ ? store_->GetCacheRoot() : nullptr;
  return cacheRoot && cacheRoot->FetchedValuesMayWait();
}

HRESULT MAPIObject::CommitStorages(ULONG flags) {
  // No yield between the commits (nor before each stream in SetProps): the callers hold the
  // store's lock and the storage its own, so a thread given the processor here would only
  // wait for them.
  IStorage* storage = Storage();
  if (!storage) return E_UNEXPECTED;
  // The object's storage must be committed first: a nested storage passes its changes to its
  // parent only then, and a root commit before it would write the old state.
  HRESULT hr = storage->Commit(0);
  if (FAILED(hr)) return hr;
  StoreCacheRoot* cacheRoot = store_ ? store_->GetCacheRoot() : nullptr;
  if (RootCommitMayWait(flags)) {
    if (cacheRoot) cacheRoot->CountUncommitted(root_);
  } else if (root_) {
    // What the cache root counted stays counted until the root's own commit clears it.
    hr = root_->Commit(0);
  }
  if (flags == KEEP_OPEN_READONLY) stateFlags_ |= kCachedObjectReadOnly;
  return hr;
}

HRESULT MAPIObject::SaveChanges(ULONG flags) {
  if (IsReadOnly()) return E_ACCESSDENIED;
  if (!Storage()) return E_UNEXPECTED;
  return CommitStorages(flags);
}

// Gives a typeless tag its type, first from the fixed tables, then from what is stored. Tag
// 0x00370000 becomes 0x0037001F with MAPI_UNICODE and 0x0037001E without. A tag that neither
// source knows is returned still typeless.
ULONG MAPIObject::ResolvePropType(ULONG tag, ULONG flags) {
  if (PROP_TYPE(tag) != PT_UNSPECIFIED) return tag;
  const ULONG id = PROP_ID(tag);
  const bool unicode = (flags & kUnicodeFlag) != 0;
  if (IdIn(kBinaryIds, id)) return CHANGE_PROP_TYPE(tag, PT_BINARY);
  if (IdIn(kSysTimeIds, id)) return CHANGE_PROP_TYPE(tag, PT_SYSTIME);
  if (IdIn(kLongIds, id)) return CHANGE_PROP_TYPE(tag, PT_LONG);
  if (IdIn(kBooleanIds, id)) return CHANGE_PROP_TYPE(tag, PT_BOOLEAN);
  if (IdIn(kStringIds, id)) return CHANGE_PROP_TYPE(tag, unicode ? PT_UNICODE : PT_STRING8);
  if (IdIn(kMultiStringIds, id)) return CHANGE_PROP_TYPE(tag, unicode ? PT_MV_UNICODE : PT_MV_STRING8);
  ULONG type = PT_UNSPECIFIED;
  // A storage not yet made is empty: no stored type, and none is made to learn it.
  if (storage_ && FindStoredPropType(id, &type) == 0) return CHANGE_PROP_TYPE(tag, type);
  return tag;
}

// Reports trouble in two ways. When the stream cannot be opened, nothing is appended and the error
// is returned, so the caller can try the other width. When the record is unreadable or belongs to
// another tag, an error value is appended in its place. A good value appears under asTag, which
// may differ from the tag it is stored under.
HRESULT MAPIObject::AppendStoredValue(ULONG tag, ULONG asTag, MAPIPropValues& values) {
  IStream* stream = nullptr;
  const HRESULT opened = OpenPropStream(tag, kReadStreamMode, &stream);
  if (FAILED(opened)) return opened;
  SPropValue* value = nullptr;
  HRESULT read = ReadPropValueStream(stream, &value);
  // A tag field of 0 tells nothing about the data's layout, so the record is parsed again with the
  // stream's tag.
  if (SUCCEEDED(read) && value && value->ulPropTag == 0) {
    MAPIFreeBuffer(value);
    value = nullptr;
    read = ReadRecordAsTag(stream, tag, &value);
  }
  stream->Release();
  HRESULT hr;
  if (FAILED(read) || !value || PROP_TYPE(value->ulPropTag) == PT_ERROR ||
      !RecordMatchesStream(value->ulPropTag, tag)) {
    hr = values.AddErrorValue(asTag);
  } else {
    // Strings go through the string adders because asTag may have the other width; everything else
    // is copied under the new tag.
    const ULONG storedType = PROP_TYPE(value->ulPropTag);
    if (storedType == PT_STRING8) {
      hr = values.AddStringA(asTag, value->Value.lpszA);
    } else if (storedType == PT_UNICODE) {
      hr = values.AddStringW(asTag, value->Value.lpszW);
    } else {
      value->ulPropTag = asTag;
      hr = values.AddValueCopy(*value);
    }
  }
  MAPIFreeBuffer(value);
  return hr;
}

// Reads exactly the asked tag, with no processor and no fallback to the other string width. A
// missing stream gives one error value and a warning, not a failure, so callers must look at the
// value's type.
HRESULT MAPIObject::ReadProp(ULONG tag, MAPIPropValues& values) {
  if (!Storage()) return E_UNEXPECTED;
  const HRESULT hr = AppendStoredValue(tag, tag, values);
  if (hr == STG_E_FILENOTFOUND) {
    const HRESULT added = values.AddErrorValue(tag);
    return FAILED(added) ? added : MAPI_W_ERRORS_RETURNED;
  }
  if (FAILED(hr)) return hr;
  return IsNotFoundError(values[values.Count() - 1]) ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT MAPIObject::ReadProps(const SPropTagArray* tags, MAPIPropValues& values) {
  if (!tags) return E_INVALIDARG;
  if (!Storage()) return E_UNEXPECTED;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    const HRESULT hr = PROP_ID(tag) == 0 ? values.AddErrorValue(tag) : ReadProp(tag, values);
    if (FAILED(hr)) return hr;
  }
  return HasErrorValue(values) ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT MAPIObject::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  if (!count || !values) return E_INVALIDARG;
  *count = 0;
  *values = nullptr;
  if (!Storage()) return E_UNEXPECTED;
  return ReadPropsAnswer(tags, flags, false, count, values);
}

// Builds the answer tag by tag: the processor may supply the value, else it is read from the
// storage under the asked width, then under the other. A null tag array asks for all listed
// properties. Failures that are not simply a missing value can end the call, and then nothing is
// handed out.
HRESULT MAPIObject::ReadPropsAnswer(LPSPropTagArray tags, ULONG flags, bool typelessMissing, ULONG* count,
                                    LPSPropValue* values) {
  const bool allAsked = tags == nullptr;
  SPropTagArray* listed = nullptr;
  if (allAsked) {
    const HRESULT hr = GetPropList(flags, &listed);
    if (FAILED(hr)) return hr;
    tags = listed;
  }
  MAPIPropValues list(tags->cValues);
  // With no tags the loop never runs and this is the answer.
  HRESULT result = E_INVALIDARG;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = ResolvePropType(tags->aulPropTag[i], flags & kUnicodeFlag);
    if (PROP_ID(tag) == 0 || (typelessMissing && PROP_TYPE(tag) == PT_UNSPECIFIED)) {
      result = list.AddErrorValue(tag);
      if (FAILED(result)) break;
      result = S_OK;
      continue;
    }
    if (processor_) {
      // kHandled means the hook has dealt with the tag; MAPI_E_NOT_FOUND only means it has no
      // value, and the storage is tried. Any other failure ends the whole call.
      const HRESULT computed = processor_->ComputeProp(tag, list, this);
      if (computed == MAPIPropProcessor::kHandled) {
        result = S_OK;
        continue;
      }
      if (FAILED(computed) && computed != MAPI_E_NOT_FOUND) {
        result = computed;
        break;
      }
    }
    const ULONG before = list.Count();
    // A storage not yet made is empty: its values are missing without making it.
    result = storage_ ? AppendStoredValue(tag, tag, list) : STG_E_FILENOTFOUND;
    if (result == STG_E_FILENOTFOUND && storage_ && IsStringType(PROP_TYPE(tag))) {
      // The text is read from the other width's stream and answered under the asked tag: a request
      // for 0x0037001F can be met from 0x0037001E.
      result = AppendStoredValue(OtherStringWidth(tag), tag, list);
    }
    if (list.Count() == before) {
      const HRESULT added = list.AddErrorValue(tag);
      if (FAILED(added)) {
        result = added;
        break;
      }
      // A missing value is a normal answer. Other errors stay in result and end the call unless
      // the processor's next hook replaces them.
      if (result == STG_E_FILENOTFOUND || result == MAPI_E_NOT_FOUND) result = S_OK;
    }
    if (processor_) {
      const HRESULT after = processor_->AfterReadProp(tag, list, this);
      if (after == MAPIPropProcessor::kHandled) continue;
      result = after;
    }
    if (FAILED(result)) break;
    // When everything was asked for, a listed property that turns out to have no value is left out
    // rather than answered with an error.
    if (allAsked && list.Count() > before && IsNotFoundError(list[list.Count() - 1])) list.RemoveLast();
  }
  if (SUCCEEDED(result) && processor_) {
    const HRESULT after = processor_->AfterGetProps(tags, list, this);
    if (FAILED(after)) result = after;
  }
  if (listed) MAPIFreeBuffer(listed);
  if (FAILED(result)) return result;
  // Must be asked before Detach, which hands the values over to the caller.
  const bool errors = HasErrorValue(list);
  list.Detach(count, values);
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT MAPIObject::ListPropTags(SPropTagArray** tags) {
  if (!tags) return E_INVALIDARG;
  *tags = nullptr;
  IStorage* storage = Storage();
  if (!storage) return E_UNEXPECTED;
  MAPIPropTagList list(kListFirstCapacity);
  IEnumSTATSTG* elements = nullptr;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, &elements);
  if (FAILED(hr)) return hr;
  STATSTG element{};
  ULONG fetched = 0;
  while (elements->Next(1, &element, &fetched) == S_OK && fetched) {
    ULONG tag = 0;
    if (ParsePropStreamName(element.pwcsName, &tag) && PROP_ID(tag) && PROP_TYPE(tag) != PT_ERROR) {
      hr = list.Append(tag);
    }
    // The enumerator allocates each name for its caller, so it is freed before the error check can
    // leave the loop.
    CoTaskMemFree(element.pwcsName);
    if (FAILED(hr)) break;
  }
  elements->Release();
  if (FAILED(hr)) return hr;
  list.Detach(tags);
  return S_OK;
}

// Without a processor the stored list goes out as it is. Otherwise it is copied into a second
// array to which the processor may add tags, and the first is freed whether or not the copy
// worked.
HRESULT MAPIObject::GetPropList(ULONG flags, LPSPropTagArray* tags) {
  if (!tags) return E_INVALIDARG;
  *tags = nullptr;
  if (!Storage()) return E_UNEXPECTED;
  SPropTagArray* stored = nullptr;
  HRESULT hr = ListPropTags(&stored);
  if (FAILED(hr)) return hr;
  if (!processor_) {
    *tags = stored;
    return S_OK;
  }
  MAPIPropTagArray2 all;
  hr = all.AppendTags(stored);
  MAPIFreeBuffer(stored);
  if (FAILED(hr)) return hr;
  hr = processor_->AddPropTags(flags, all, this);
  if (FAILED(hr)) return hr;
  all.Detach(tags);
  return S_OK;
}

HRESULT MAPIObject::OpenPropStream(ULONG tag, DWORD mode, IStream** stream) {
  WCHAR name[kPropStreamNameChars];
  MakePropStreamName(tag, name);
  IStorage* storage = Storage();
  return storage ? storage->OpenStream(name, nullptr, mode, 0, stream) : E_UNEXPECTED;
}

// The result is ignored: a stream that does not exist is already what the caller wants.
void MAPIObject::DestroyPropStream(ULONG tag) {
  WCHAR name[kPropStreamNameChars];
  MakePropStreamName(tag, name);
  if (IStorage* storage = Storage()) storage->DestroyElement(name);
}

HRESULT MAPIObject::OpenStreamForWrite(ULONG tag, IStream** stream) {
  WCHAR name[kPropStreamNameChars];
  MakePropStreamName(tag, name);
  IStorage* storage = Storage();
  if (!storage) return E_UNEXPECTED;
  HRESULT hr = storage->OpenStream(name, nullptr, kWriteStreamMode, 0, stream);
  if (hr != STG_E_FILENOTFOUND) return hr;
  hr = storage->CreateStream(name, kCreateStreamMode, 0, 0, stream);
  if (SUCCEEDED(hr)) (*stream)->Commit(0);
  return hr;
}

// Failures of single values go into the problem array and the loop continues, with S_OK at the
// end. A failing hook, a corrupt or reverted storage, or a missing stream that cannot be created
// ends the call early, and values handled before that stay written.
HRESULT MAPIObject::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  IStorage* storage = Storage();
  if (!storage) return E_POINTER;
  if (IsReadOnly()) return MAPI_E_NO_ACCESS;
  if (count && !values) return E_INVALIDARG;
  MAPIPropProblems found(problems != nullptr);
  HRESULT last = S_OK;
  for (ULONG i = 0; i < count; ++i) {
    if (IsSkippedValue(values[i])) continue;
    if (processor_) {
      const HRESULT before = processor_->BeforeSetProp(values, i, found, this);
      if (before == MAPIPropProcessor::kHandled) continue;
      if (FAILED(before)) return before;
    }
    const ULONG tag = values[i].ulPropTag;
    WCHAR name[kPropStreamNameChars];
    MakePropStreamName(tag, name);
    IStream* stream = nullptr;
    HRESULT opened = storage->OpenStream(name, nullptr, kWriteStreamMode, 0, &stream);
    if (opened == STG_E_REVERTED || opened == STG_E_FILENOTFOUND) {
      const HRESULT reason = opened;
      opened = storage->CreateStream(name, kCreateStreamMode, 0, 0, &stream);
      if (SUCCEEDED(opened)) stream->Commit(0);
      else if (opened == STG_E_REVERTED || reason == STG_E_FILENOTFOUND) return opened;
    }
    if (FAILED(opened)) {
      found.AddProblem(values, i, E_ACCESSDENIED);
      if (opened == STG_E_DOCFILECORRUPT) return STG_E_DOCFILECORRUPT;
      last = opened;
      continue;
    }
    last = WritePropValueStream(stream, &values[i]);
    stream->Release();
    if (FAILED(last)) {
      // A half-written record could later be read back as the value, so the stream is removed.
      DestroyPropStream(tag);
      found.AddProblem(values, i, MAPI_E_COMPUTED);
    } else if (IsStringType(PROP_TYPE(tag))) {
      // The old width goes only after the new value is written, so a failed write does not lose
      // it.
      DestroyPropStream(OtherStringWidth(tag));
    }
    if (processor_) {
      const HRESULT after = processor_->AfterSetProp(values, i, last, found, this);
      if (FAILED(after)) return after;
      last = after;
    }
  }
  if (problems && found.Count()) found.Detach(problems);
  return S_OK;
}

// Deleting a property that is not stored counts as done, and no problem is reported. A string tag
// removes both widths, since GetProps would otherwise still find the other one.
HRESULT MAPIObject::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!Storage()) return E_UNEXPECTED;
  if (IsReadOnly()) return MAPI_E_NO_ACCESS;
  if (!tags) return E_INVALIDARG;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    if (PROP_ID(tag) == 0) continue;
    DestroyPropStream(tag);
    if (IsStringType(PROP_TYPE(tag))) DestroyPropStream(OtherStringWidth(tag));
  }
  return S_OK;
}

// Stores one value without hooks, read-only check or commit; it stays pending until a later
// SaveChanges.
HRESULT MAPIObject::WriteProp(const SPropValue& value) {
  IStream* stream = nullptr;
  HRESULT hr = OpenStreamForWrite(value.ulPropTag, &stream);
  if (FAILED(hr)) return hr;
  hr = WritePropValueStream(stream, &value);
  stream->Release();
  if (SUCCEEDED(hr) && IsStringType(PROP_TYPE(value.ulPropTag))) DestroyPropStream(OtherStringWidth(value.ulPropTag));
  return hr;
}

// Like WriteProp for many values, but it stops at the first record that fails to be written and
// removes that value's stream. Values before it stay written.
HRESULT MAPIObject::WriteProps(ULONG count, const SPropValue* values) {
  IStorage* storage = Storage();
  if (!storage) return E_UNEXPECTED;
  if (count && !values) return E_INVALIDARG;
  HRESULT last = S_OK;
  for (ULONG i = 0; i < count; ++i) {
    if (IsSkippedValue(values[i])) continue;
    const ULONG tag = values[i].ulPropTag;
    WCHAR name[kPropStreamNameChars];
    MakePropStreamName(tag, name);
    IStream* stream = nullptr;
    HRESULT hr = storage->OpenStream(name, nullptr, kWriteStreamMode, 0, &stream);
    if (hr == STG_E_FILENOTFOUND) {
      hr = storage->CreateStream(name, kCreateStreamMode, 0, 0, &stream);
      if (FAILED(hr)) return hr;
      stream->Commit(0);
    }
    if (FAILED(hr)) continue;  // a stream held elsewhere is passed over
    last = WritePropValueStream(stream, &values[i]);
    stream->Release();
    if (FAILED(last)) {
      DestroyPropStream(tag);
      return last;
    }
    if (IsStringType(PROP_TYPE(tag))) DestroyPropStream(OtherStringWidth(tag));
  }
  return last;
}

// Replaces the content of a property that already exists: nothing is created here, so a missing
// stream comes back as STG_E_FILENOTFOUND.
HRESULT MAPIObject::WritePropFromStream(ULONG tag, ULONG byteCount, IStream* source) {
  if (!Storage()) return E_POINTER;
  IStream* stream = nullptr;
  HRESULT hr = OpenPropStream(tag, kWriteStreamMode, &stream);
  if (FAILED(hr)) return hr;
  hr = WritePropValueStreamFromStream(stream, byteCount, source);
  stream->Release();
  return hr;
}

HRESULT MAPIObject::WritePropFromBuffer(ULONG tag, ULONG byteCount, const BYTE* bytes) {
  if (!Storage()) return E_POINTER;
  // Object data is kept under the binary type, so 0x3701000D writes to the stream of 0x37010102.
  if (PROP_TYPE(tag) == PT_OBJECT) tag = CHANGE_PROP_TYPE(tag, PT_BINARY);
  IStream* stream = nullptr;
  HRESULT hr = OpenPropStream(tag, kWriteStreamMode, &stream);
  if (FAILED(hr)) return hr;
  hr = WritePropValueStreamFromBuffer(stream, byteCount, bytes);
  stream->Release();
  return hr;
}

// Returns 0 when found, and 1 when not or when the storage cannot be listed. Since 1 is a success
// code, callers compare with 0 and must not use SUCCEEDED. The first stream met with the id
// decides the type.
HRESULT MAPIObject::FindStoredPropType(ULONG propId, ULONG* type) {
  IStorage* storage = Storage();
  if (!storage) return E_POINTER;
  IEnumSTATSTG* elements = nullptr;
  if (FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return 1;
  HRESULT result = 1;
  STATSTG element{};
  ULONG fetched = 0;
  while (result == 1 && elements->Next(1, &element, &fetched) == S_OK && fetched) {
    ULONG tag = 0;
    if (ParsePropStreamName(element.pwcsName, &tag) && PROP_ID(tag) == propId) {
      if (type) *type = PROP_TYPE(tag);
      result = 0;
    }
    CoTaskMemFree(element.pwcsName);
  }
  elements->Release();
  return result;
}

// Compares ids only: with 0x0037001E stored, asking for 0x0037001F answers 1.
int MAPIObject::HasPropId(ULONG tag) {
  if (!Storage()) return 0;
  return FindStoredPropType(PROP_ID(tag), nullptr) == 0 ? 1 : 0;
}

HRESULT MAPIObject::DeleteLastModificationTime() {
  if (!Storage()) return E_POINTER;
  DestroyPropStream(PR_LAST_MODIFICATION_TIME_TAG);
  return S_OK;
}

ULONG MAPIObject::GetInternetCodePage() {
  if (!Storage()) return 0;
  // The order sets the preference, and 0 means neither could be read. Each round uses a fresh
  // list, so an error value left by the first read cannot be taken for the second answer.
  for (ULONG tag : {PR_INTERNET_CPID_TAG, PR_MESSAGE_CODEPAGE_TAG}) {
    MAPIPropValues value(1);
    if (ReadProp(tag, value) == S_OK && value.Count() == 1) return value[0].Value.ul;
  }
  return 0;
}

// The base object gets its storage in the constructor, so there is nothing to make. That storage
// may be null, which is why OpenCachedProperty checks Storage() as well.
int MAPIObject::EnsureStorage() { return 1; }

HRESULT MAPIObject::AttachEntry(MAPIEntry*, int) { return S_OK; }

MAPIEntry* MAPIObject::Entry() { return nullptr; }

HRESULT MAPIObject::OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* result) {
  return OpenCachedProperty(this, tag, iid, interfaceOptions, flags, result);
}

HRESULT MAPIObject::CopyTo(ULONG excludedIidCount, LPCIID excludedIids, LPSPropTagArray excludedTags, ULONG_PTR,
                           LPMAPIPROGRESS, LPCIID iid, LPVOID destination, ULONG flags,
                           LPSPropProblemArray* problems) {
  return CopyCachedObjectTo(this, excludedIidCount, excludedIids, excludedTags, iid, destination, flags, problems);
}

HRESULT MAPIObject::CopyProps(LPSPropTagArray tags, ULONG_PTR, LPMAPIPROGRESS, LPCIID iid, LPVOID destination,
                              ULONG flags, LPSPropProblemArray* problems) {
  return CopyCachedProps(this, tags, iid, destination, flags, problems);
}

MAPINameMapCache* MAPIObject::NameMapCache() const {
  return store_ && !wideMessageNumber_ ? store_->GetNameMapCache() : nullptr;
}

HRESULT MAPIObject::GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propertySet, ULONG flags, ULONG* count,
                                    LPMAPINAMEID** names) {
  const NameMapOwner owner{this, objectNumber_, objectType_, processor_, NameMapCache()};
  MAPINameIdMaps maps(&owner, tags ? *tags : nullptr, propertySet, 0, nullptr);
  return maps.GetNamesFromIDs(flags, tags, count, names);
}

// Without MAPI_CREATE names are only looked up. With it, the number of ids newly made is added to
// namesCreated_, which sums them over successful calls.
HRESULT MAPIObject::GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  const NameMapOwner owner{this, objectNumber_, objectType_, processor_, NameMapCache()};
  MAPINameIdMaps maps(&owner, nullptr, nullptr, count, names);
  if (!(flags & MAPI_CREATE)) return maps.GetIDsFromNames(tags, nullptr);
  ULONG created = 0;
  const HRESULT hr = maps.GetIDsFromNamesAlloc(tags, &created);
  if (SUCCEEDED(hr)) namesCreated_ += static_cast<LONG>(created);
  return hr;
}

// Copies the storage into a fresh compound file in memory and returns its bytes. The image is
// cleared first, so a failure after that leaves it empty.
HRESULT MakeStorageFileImage(IStorage* storage, std::vector<BYTE>* image) {
  if (!storage || !image) return E_INVALIDARG;
  image->clear();
  IStorage* file = nullptr;
  ILockBytes* lockBytes = nullptr;
  HRESULT hr = CreateDocfileOnMemory(&file, &lockBytes);
  if (FAILED(hr)) return hr;
  hr = storage->CopyTo(0, nullptr, nullptr, file);
  if (SUCCEEDED(hr)) hr = file->Commit(STGC_DEFAULT);
  file->Release();
  STATSTG stat{};
  // The memory block can be larger than the file, so the size comes from Stat and not from the
  // block.
  if (SUCCEEDED(hr)) hr = lockBytes->Stat(&stat, STATFLAG_NONAME);
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart > kMaxStorageFileBytes) hr = STG_E_MEDIUMFULL;
  HGLOBAL block = nullptr;
  if (SUCCEEDED(hr)) hr = GetHGlobalFromILockBytes(lockBytes, &block);
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart) {
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(block));
    if (bytes) {
      image->assign(bytes, bytes + stat.cbSize.QuadPart);
      GlobalUnlock(block);
    } else {
      hr = E_OUTOFMEMORY;
    }
  }
  // The block belongs to lockBytes, so this comes only after the bytes are copied.
  lockBytes->Release();
  return hr;
}

MAPIObject3::MAPIObject3(const WCHAR* filePath, const char* name, IStorage* storage, IStorage* root,
                         MAPICacheStore* store, int readOnly)
    : MAPIObject(name, storage, root, store, readOnly), filePath_(filePath ? filePath : u"") {}

// Looks up a time in the object's file on disk, not in the open storage, whose value may differ by
// now. Only PT_SYSTIME tags are answered; any failure gives false and leaves the time untouched.
bool MAPIObject3::KeptFileTime(ULONG tag, FILETIME* time) {
  if (!time || PROP_TYPE(tag) != PT_SYSTIME || filePath_.empty()) return false;
  IStorage* file = nullptr;
  if (FAILED(StgOpenStorage(filePath_.c_str(), nullptr, kKeptFileReadMode, nullptr, 0, &file))) return false;
  // Read through an object of its own over the file: the same records, checked the same way.
  auto* kept = new (std::nothrow) MAPIObject("", file, nullptr, nullptr, 1);
  // The new object holds its own reference from its constructor; if it could not be made, this
  // closes the file.
  file->Release();
  if (!kept) return false;
  MAPIPropValues values(1);
  // The warning ReadProp gives for a missing value is also a success code, so the result is
  // compared with S_OK; the tag comparison refuses an error value.
  const bool found = kept->ReadProp(tag, values) == S_OK && values.Count() == 1 && values[0].ulPropTag == tag;
  if (found) *time = values[0].Value.ft;
  kept->Release();
  return found;
}

// The commit comes first so that the image shows the committed state. If the file cannot be
// written, that error is returned although the base class has already committed.
HRESULT MAPIObject3::SaveChanges(ULONG flags) {
  const HRESULT hr = MAPIObject::SaveChanges(flags);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> image;
  HRESULT written = MakeStorageFileImage(Storage(), &image);
  if (SUCCEEDED(written)) written = WriteMirrorFile(store_, filePath_.c_str(), kSideFileSuffix, std::move(image));
  return FAILED(written) ? written : hr;
}
