// VNMAPIAttachment's property hooks (computed, filled-in, checked and absorbed values, the
// opening of the data, copies) and the notifications of the value views.
#include <cstring>

#include "folders/folder_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/attachments/attachment_data_link.h"
#include "messages/message_object.h"
#include "server/folder_descriptor.h"
#include "server/object_handles.h"
#include "support/system_strings.h"
#include "vnclient/item.h"

namespace {

// The most data bytes a read of PR_ATTACH_DATA_BIN copies into a value.
constexpr ULONG kMaxDataValueBytes = 0x7FFF0000;

// In MAPI a missing property comes back as a value of type PT_ERROR whose err field carries the
// code, so the type has to match before err may be read at all. Other errors, such as a refused
// access, are not "not found" and are left alone by the fillers below.
bool IsNotFound(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_ERROR && value.Value.err == MAPI_E_NOT_FOUND;
}

// Replaces the last value by a text in the string type asked for.
HRESULT ReplaceLastWithText(MAPIPropValues& values, ULONG tag, const std::u16string& text) {
  SPropValue value{};
  // The value only points at its text, so narrow lives at function scope: declared inside the else
  // branch it would be destroyed before SetValueAt reads it.
  std::string narrow;
  if (PROP_TYPE(tag) == PT_UNICODE) {
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<WCHAR*>(text.c_str());
  } else {
    narrow = AnsiOfWide(text);
    // Any type but PT_UNICODE is answered as PT_STRING8, so a request with PT_UNSPECIFIED gets a
    // narrow string.
    value.ulPropTag = PROP_TAG(PT_STRING8, PROP_ID(tag));
    value.Value.lpszA = narrow.data();
  }
  // The list must hold at least one value, as Count() - 1 would wrap round on an empty one.
  // AfterReadProp checks this before it calls a filler.
  return values.SetValueAt(values.Count() - 1, value);
}

// Turns a string value of either type into wide text; a null pointer or a value of another type
// gives an empty text. The utf8 flag matters for PT_STRING8 only: AfterReadProp passes true for
// the file names and false for the MIME tag.
std::u16string TextOfValue(const SPropValue& value, bool utf8) {
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) return value.Value.lpszW ? value.Value.lpszW : u"";
  if (PROP_TYPE(value.ulPropTag) != PT_STRING8 || !value.Value.lpszA) return std::u16string();
  if (!utf8) return WideOfAnsi(value.Value.lpszA);
  Utf8Text decoded(value.Value.lpszA);
  return decoded.GetWide();
}

// The attachment's hooks pass on to this processor what they do not settle themselves. A missing
// message, or one without a folder store, gives null, which the hooks answer with kNotHandled.
MAPIPropProcessor* StoreHooksOf(VNMAPIMessage* message) {
  VNFolderStore* store = message ? message->GetFolderStore() : nullptr;
  return store ? store->GetStorePropProcessor() : nullptr;
}

}  // namespace

HRESULT VNMAPIAttachment::AddPropTags(ULONG, MAPIPropTagArray2& tags, MAPIObject*) {
  return VNAttachFileInfo::AddPropTags(tags);
}

// Asks the file record first and the store's processor second. The record is asked for an
// attachment object or for no object at all; an object of another type goes straight to the
// store's hooks.
HRESULT VNMAPIAttachment::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  if (!object || object->ObjectType() == MAPI_ATTACH) {
    const ULONG before = values.Count();
    const HRESULT answer = fileInfo_.ComputeProp(tag, &values);
    // kHandled alone does not prove that a value was added. Without the comparison with the
    // earlier count, the last value could be the answer to some other property.
    if (answer == kHandled && values.Count() > before) {
      // A value the record does not know yet is the cache's to answer.
      if (!IsNotFound(values[values.Count() - 1])) return kHandled;
      // The not-found entry is taken off before the store's hooks run, so that the same property
      // cannot end up with two entries in the list.
      values.RemoveLast();
    } else if (FAILED(answer)) {
      return answer;
    }
  }
  MAPIPropProcessor* storeHooks = StoreHooksOf(message_);
  return storeHooks ? storeHooks->ComputeProp(tag, values, object) : kNotHandled;
}

// Replaces the not-found error at the end of the list by a name made from what else is known. The
// short name is derived from the long name, then the server file name, then the display name.
// Where no name can be made, S_OK is returned and the error value stays as the answer.
HRESULT VNMAPIAttachment::FillMissingName(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  if (PROP_ID(tag) == PROP_ID(PR_ATTACH_FILENAME_W)) {
    std::u16string name = fileInfo_.LongName();
    if (name.empty()) name = fileInfo_.ServerFileName();
    if (name.empty()) name = descriptor_.GetDisplayName();
    std::u16string shortName;
    if (FAILED(fileInfo_.MakeShortName(name, &shortName))) return S_OK;
    return ReplaceLastWithText(values, tag, shortName);
  }
  // PR_ATTACH_LONG_FILENAME: a short name stands for the long one.
  if (fileInfo_.ShortName().empty()) fileInfo_.SetShortName(ReadCachedText(object, PR_ATTACH_FILENAME_W));
  if (fileInfo_.ShortName().empty()) return S_OK;
  // The borrowed name is kept in the record as well, where later users of the long name, such as
  // IsImageFile, find it.
  fileInfo_.SetLongName(fileInfo_.ShortName());
  return ReplaceLastWithText(values, tag, fileInfo_.ShortName());
}

// Derives the MIME type from the file extension. Only a record with neither extension nor names is
// filled in first, from the cached short name, the server file name or the display name, in that
// order. A record that has a name but no extension stays as it is and gives an empty type.
HRESULT VNMAPIAttachment::FillMissingMimeTag(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  if (fileInfo_.Extension().empty() && fileInfo_.LongName().empty() && fileInfo_.ShortName().empty()) {
    std::u16string name = ReadCachedText(object, PR_ATTACH_FILENAME_W);
    if (name.empty()) name = fileInfo_.ServerFileName().empty() ? descriptor_.GetDisplayName() : fileInfo_.ServerFileName();
    fileInfo_.SetShortName(name);
    fileInfo_.SetExtensionFromPath(name);
  }
  std::u16string mimeTag;
  if (!fileInfo_.Extension().empty()) {
    mimeTag = ExtensionMimeLookup(fileInfo_.Extension().c_str());
    // The fixed type for signed mail is used only where the lookup knows none; the extension is
    // compared without regard to case.
    if (mimeTag.empty() && _wcsicmp(fileInfo_.Extension().c_str(), kSignedAttachmentExtension) == 0)
      mimeTag = kMimeTypeSignedMultipart;
  }
  // With no type found, the answer is an empty string in place of the error, whereas
  // FillMissingName leaves the error standing.
  return ReplaceLastWithText(values, tag, mimeTag);
}

// Reads the data by the path a caller's open would take: OpenPropertyHeld attaches this attachment
// as the processor, and the stream that comes back is copied into one PT_BINARY value. If no
// stream can be opened, the not-found error stays and S_OK is returned; a failing Stat, Read or
// SetValueAt is passed on to the reader.
HRESULT VNMAPIAttachment::FillMissingData(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  // Only a server message's data lives elsewhere than in the cache.
  if (!message_ || !message_->HasServerId()) return S_OK;
  IUnknown* opened = nullptr;
  if (FAILED(OpenPropertyHeld(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &opened, object)) || !opened) return S_OK;
  IStream* stream = nullptr;
  HRESULT hr = opened->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  opened->Release();
  if (FAILED(hr) || !stream) return S_OK;
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  // Data of more than 0x7FFF0000 bytes (2,147,418,112) is not copied. hr still holds the success
  // of Stat then, so the read goes on with the not-found error as its answer.
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart <= kMaxDataValueBytes) {
    std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    ULONG read = 0;
    // Empty data skips the read and still gives a value with cb 0, which lets a reader tell an
    // empty attachment from a missing one.
    hr = bytes.empty() ? S_OK : stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    if (SUCCEEDED(hr)) {
      SPropValue value{};
      value.ulPropTag = PROP_TAG(PT_BINARY, PROP_ID(tag));
      // The count actually read is used, as a stream may deliver fewer bytes than Stat reported.
      value.Value.bin.cb = read;
      value.Value.bin.lpb = reinterpret_cast<BYTE*>(bytes.data());
      hr = values.SetValueAt(values.Count() - 1, value);
    }
  }
  stream->Release();
  return hr;
}

// Works on the last value in the list, the one just read. A not-found answer is replaced from
// other sources; a real one is taken into the file record, but only into a field that is still
// empty, so nothing already known is overwritten. The store's hooks run last and see the list as
// changed here, unless a filler failed.
HRESULT VNMAPIAttachment::AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  if (object && object->ObjectType() == MAPI_ATTACH && values.Count()) {
    const SPropValue& read = values[values.Count() - 1];
    const ULONG id = PROP_ID(tag);
    HRESULT filled = S_OK;
    if (IsNotFound(read)) {
      // Names and the MIME tag are matched by property id, so a request in either string type is
      // served. The data is matched by its full tag, because PR_ATTACH_DATA_OBJ has the same id
      // with another type.
      if (id == PROP_ID(PR_ATTACH_FILENAME_W) || id == PROP_ID(PR_ATTACH_LONG_FILENAME_W)) {
        filled = FillMissingName(tag, values, object);
      } else if (id == PROP_ID(PR_ATTACH_MIME_TAG_W)) {
        filled = FillMissingMimeTag(tag, values, object);
      } else if (tag == PR_ATTACH_DATA_BIN || tag == PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_ATTACH_DATA_BIN))) {
        filled = FillMissingData(tag, values, object);
      }
    } else if (id == PROP_ID(PR_ATTACH_MIME_TAG_W) && fileInfo_.MimeTag().empty()) {
      fileInfo_.SetMimeTag(TextOfValue(read, false));
    } else if (id == PROP_ID(PR_ATTACH_FILENAME_W) && fileInfo_.ShortName().empty()) {
      fileInfo_.SetShortName(TextOfValue(read, true));
    } else if (id == PROP_ID(PR_ATTACH_LONG_FILENAME_W) && fileInfo_.LongName().empty()) {
      fileInfo_.SetLongName(TextOfValue(read, true));
    } else if (id == kPropIdServerFileName && fileInfo_.ServerFileName().empty()) {
      fileInfo_.SetServerFileNameText(TextOfValue(read, true));
    }
    if (FAILED(filled)) return filled;
  }
  MAPIPropProcessor* storeHooks = StoreHooksOf(message_);
  return storeHooks ? storeHooks->AfterReadProp(tag, values, object) : kNotHandled;
}

// Checks one value before it is written. A refusal is a problem entry for this index together with
// kHandled, so it concerns this value alone and not the others of the same call. What passes the
// checks here is still shown to the descriptor.
HRESULT VNMAPIAttachment::BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems,
                                        MAPIObject* object) {
  const SPropValue& value = values[index];
  if (value.ulPropTag == PR_ENTRYID || value.ulPropTag == PR_ATTACH_DATA_OBJ) {
    problems.AddProblem(values, index, E_ACCESSDENIED);
    return kHandled;
  }
  // A path longer than the record's field is refused, never cut into another file's path.
  if (PROP_ID(value.ulPropTag) == PROP_ID(PR_ATTACH_LONG_PATHNAME_W)) {
    // The length is counted in characters of the value's own string type. A null pointer counts as
    // 0 and passes, and so does a path of exactly kAttachPathChars characters; one more is
    // refused.
    const size_t length = PROP_TYPE(value.ulPropTag) == PT_UNICODE
                              ? (value.Value.lpszW ? std::char_traits<char16_t>::length(value.Value.lpszW) : 0)
                              : (value.Value.lpszA ? std::strlen(value.Value.lpszA) : 0);
    if (length > kAttachPathChars) {
      problems.AddProblem(values, index, E_INVALIDARG);
      return kHandled;
    }
  }
  return descriptor_.CheckPropWrite(values, index, &problems, object, this) == kHandled ? kHandled : kNotHandled;
}

// Keeps the file record in step with the cache once a write has gone through. It only observes, so
// the answer is kNotHandled in every case, and a failed write changes nothing here.
HRESULT VNMAPIAttachment::AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems&,
                                       MAPIObject*) {
  if (FAILED(writeResult)) return kNotHandled;
  const SPropValue& value = values[index];
  if (value.ulPropTag == PR_ATTACH_DATA_BIN) {
    // StoreSizeAndTimes reads this flag to write the size again even if one is stored already. The
    // message is told at once, without waiting for SaveChanges.
    flags_ |= kAttachDataChanged;
    fileInfo_.SetSize(static_cast<LONG>(value.Value.bin.cb));
    TellMessageSaved();
  }
  fileInfo_.AbsorbProp(value);
  return kNotHandled;
}

// Decides whether an open of the data is served from the server or, with kNotHandled, left to the
// cache. The message file is tried first. After that, tag and attach method select the one
// interface that fits: IStream for PR_ATTACH_DATA_BIN, IStorage for an OLE object, IMessage for an
// embedded message. Only then is the local file prepared and wrapped.
HRESULT VNMAPIAttachment::BeforeOpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                                             IUnknown** result, MAPIObject*) {
  // Local data, new data and the data of deleted items are the cache's.
  if (!message_ || !message_->HasServerId() || (flags & MAPI_CREATE) ||
      message_->GetFolderKind() == kFolderKindWastebasket)
    return kNotHandled;
  // ---- The data held in a message file (attachment_data_message_file) ----
  if (tag == PR_ATTACH_DATA_BIN || PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ)) {
    const HRESULT fromFile = OpenMessageFileAttachmentData(*this, tag, iid, interfaceOptions, flags, result);
    // Only kAttachmentDataNotHandled lets the search go on; any other answer, a failure included,
    // is final.
    if (fromFile != kAttachmentDataNotHandled) return fromFile;
  }
  const LONG method = descriptor_.GetAttachMethod();
  const IID* wanted = nullptr;
  if (tag == PR_ATTACH_DATA_BIN) {
    wanted = &IID_IStream;
  } else if (PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) && method == kAttachMethodOle) {
    wanted = &IID_IStorage;
  } else if (PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) && method == kAttachMethodEmbeddedMessage) {
    wanted = &IID_IMessage;
  } else {
    return kNotHandled;
  }
  // The interface is checked before PrepareLocalFile, so a request that cannot be met does not
  // open or create a server item first.
  if (iid && !IsEqualIID(*iid, *wanted)) return E_NOINTERFACE;
  // A null iid is accepted for the stream only; for PR_ATTACH_DATA_OBJ the caller has to name the
  // interface.
  if (!iid && wanted != &IID_IStream) return E_NOINTERFACE;
  IItemObj* item = nullptr;
  const HRESULT prepared = PrepareLocalFile(&item);
  if (FAILED(prepared)) {
    // An event's own attachment without a server object keeps its cached value.
    if (prepared == E_INVALIDARG && method == kAttachMethodEmbeddedMessage && descriptor_.GetTypeCode() == 0 &&
        !HasOwnServerObject() && message_->Descriptor().GetTypeCode() == kTypeEvent)
      return kNotHandled;
    return RecordError(prepared, IDS_INTERNAL_ERROR);
  }
  // ---- The data wrappers over the local file (attachment_data_link) ----
  const HRESULT opened = OpenServerAttachmentData(*this, item, tag, flags, result);
  // PrepareLocalFile handed over a reference, which is given back here whether or not the open
  // succeeded.
  item->Release();
  return opened;
  // ---- end of the data wrappers ----
}

// Takes the descriptor's attachment fields and the file record over to the destination. A
// destination that is not an attachment, or is this very attachment, is not handled.
HRESULT VNMAPIAttachment::AfterCopyInto(MAPIPropProcessor* destination, MAPIObject*, MAPIObject*) {
  auto* target = dynamic_cast<VNMAPIAttachment*>(destination);
  if (!target || target == this) return kNotHandled;
  descriptor_.CopyAttachmentTo(target->descriptor_);
  fileInfo_.CopyTo(target->fileInfo_);
  // The copy's data is the destination's now: its message counts it as added or changed.
  target->flags_ |= kAttachDataChanged;
  return kHandled;
}

HRESULT VNMAPIAttachment::OpenCacheObjectForWriting(MAPIObject** object) {
  if (!object) return E_POINTER;
  // The object is opened without hooks, so what is written through it does not pass BeforeSetProp
  // and AfterSetProp.
  return OpenCached(false, false, object);
}

HRESULT VNMAPIAttachment::SaveOrLoadIdentity(MAPIObject* object, ULONG flags) {
  // The copy carried the source's identity: this attachment's own is written over it.
  return descriptor_.SaveOrLoadIdentity(object, flags);
}

namespace {

bool Excludes(ULONG count, const IID* excluded, const IID& iid) {
  // A null list excludes nothing, even if the count is above zero.
  for (ULONG i = 0; i < count && excluded; ++i)
    if (IsEqualIID(excluded[i], iid)) return true;
  return false;
}

}  // namespace

// Copies the data by opening it on both sides: stream to stream for ATTACH_BY_VALUE, storage to
// storage for an OLE object, message to message for an embedded one. Other methods succeed without
// copying. CopyTo calls this too, with a null object, when the data is still on the server.
HRESULT VNMAPIAttachment::CopySubObjects(ULONG excludedCount, const IID* excludedInterfaces, const SPropTagArray*,
                                         IUnknown* destination, MAPIObject* object) {
  if (!destination || Excludes(excludedCount, excludedInterfaces, IID_IAttachment)) return kNotHandled;
  IAttach* target = nullptr;
  if (FAILED(destination->QueryInterface(IID_IAttachment, reinterpret_cast<void**>(&target))) || !target)
    return kNotHandled;
  // From here on the method has a single exit, so that target and the interfaces opened below are
  // released on failure as well.
  const LONG method = descriptor_.GetAttachMethod();
  HRESULT hr = S_OK;
  if (method == ATTACH_BY_VALUE) {
    IUnknown* opened = nullptr;
    // An object passed in is used as it stands; without one, OpenPropertyHeld opens the cached
    // object with this attachment's hooks, which can fetch the data from the server.
    hr = object ? object->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &opened)
                : OpenPropertyHeld(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &opened, nullptr);
    IUnknown* created = nullptr;
    if (SUCCEEDED(hr)) hr = target->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &created);
    if (SUCCEEDED(hr)) {
      auto* from = static_cast<IStream*>(opened);
      auto* to = static_cast<IStream*>(created);
      ULARGE_INTEGER most{};
      most.QuadPart = kMaxDataValueBytes;
      // The limit is only an upper bound, as CopyTo stops at the end of the source. The casts
      // above rest on IID_IStream having been asked for in both opens.
      hr = from->CopyTo(to, most, nullptr, nullptr);
      if (SUCCEEDED(hr)) hr = to->Commit(STGC_DEFAULT);
    }
    if (created) created->Release();
    if (opened) opened->Release();
    // An attachment without data copies nothing.
    if (hr == MAPI_E_NOT_FOUND) hr = S_OK;
  } else if (method == kAttachMethodOle || method == kAttachMethodEmbeddedMessage) {
    const bool storage = method == kAttachMethodOle;
    const IID& iid = storage ? IID_IStorage : IID_IMessage;
    IUnknown* opened = nullptr;
    hr = OpenPropertyHeld(PR_ATTACH_DATA_OBJ, &iid, 0, 0, &opened, object);
    IUnknown* created = nullptr;
    // A missing embedded message still opens the target, so that an empty message can be made
    // there. A missing OLE storage does not, and ends as E_FAIL below.
    if (SUCCEEDED(hr) || (!storage && hr == MAPI_E_NOT_FOUND)) {
      const HRESULT made = target->OpenProperty(PR_ATTACH_DATA_OBJ, &iid, 0, MAPI_CREATE | MAPI_MODIFY, &created);
      if (FAILED(made)) hr = made;
    }
    if (created && storage && opened) {
      hr = static_cast<IStorage*>(opened)->CopyTo(0, nullptr, nullptr, static_cast<IStorage*>(created));
      if (SUCCEEDED(hr)) hr = static_cast<IStorage*>(created)->Commit(STGC_DEFAULT);
    } else if (created && !storage) {
      // A source without an embedded message gives an empty one.
      hr = opened ? static_cast<IMessage*>(opened)->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, created, 0,
                                                          nullptr)
                  : S_OK;
      if (SUCCEEDED(hr)) hr = static_cast<IMessage*>(created)->SaveChanges(KEEP_OPEN_READWRITE);
    } else if (FAILED(hr)) {
      // An open that failed in this branch is reported as E_FAIL, while the by-value branch
      // returns its own code.
      hr = E_FAIL;
    }
    if (created) created->Release();
    if (opened) opened->Release();
  }
  target->Release();
  return hr;
}

// ---- Notifications ----------------------------------------------------------------------------

void VNMAPIAttachment::AfterDataWritten(ULONG size, HRESULT result) {
  // Common end of the three notifications below. A failure is only recorded: size and flag keep
  // their state, so StoreSizeAndTimes does not store a size for data that was not written.
  if (FAILED(result)) {
    RecordError(result, IDS_INTERNAL_ERROR);
    return;
  }
  fileInfo_.SetSize(static_cast<LONG>(size));
  flags_ |= kAttachDataChanged;
}

void VNMAPIAttachment::OnStreamCommitted(MAPIPropValueStream2*, ULONG size, ULONG, HRESULT result) {
  AfterDataWritten(size, result);
}

void VNMAPIAttachment::OnStorageCommitted(MAPIPropValueStorage2*, ULONG size, ULONG, HRESULT result) {
  AfterDataWritten(size, result);
}

void VNMAPIAttachment::OnMessageSaved(MAPIPropValueMessage2*, ULONG size, ULONG, HRESULT result) {
  AfterDataWritten(size, result);
}

void VNMAPIAttachment::OnAttachStreamCommitted(IStream*, ULONG, HRESULT result) {
  if (FAILED(result)) {
    RecordError(result, IDS_INTERNAL_ERROR);
    return;
  }
  // Unlike AfterDataWritten, this leaves the record's size as it was and only marks the data as
  // changed.
  flags_ |= kAttachDataChanged;
  // The edit lies in the temp file only: no later open of the data fetches over it.
  if (message_) message_->MarkAttachmentDataEdited(GetAttachNumber());
}

void VNMAPIAttachment::OnAttachStreamReleased(IStream*, bool openedForWriting, bool committed) {
  // The document stays locked for the write that never came; the message unlocks it.
  if (openedForWriting && !committed && message_) message_->AddStateFlags(kMsgLockedForEdit);
}
