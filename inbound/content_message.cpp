// The content message of an item that is itself a stored mail file: the file downloaded into
// the cache's item folder, opened as a standalone message, and the values the message asked
// for copied from it into the loader.
#include <algorithm>
#include <string>
#include <vector>

#include "inbound/body_properties.h"
#include "inbound/mail_file_message.h"
#include "inbound/message_content_loader.h"
#include "inbound/message_file_in_memory.h"
#include "inbound/reply_recipients.h"
#include "support/ole_holders.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/cache/standalone_messages.h"
#include "storekit/server_object_base.h"
#include "support/data_folders.h"
#include "support/outlook_automation.h"
#include "server/object_descriptor.h"
#include "support/interface_refs.h"
#include "support/narrow_strings.h"
#include "support/system_strings.h"
#include "vnclient/item.h"

namespace {

constexpr const WCHAR* kInternetMailExtension = u".eml";
constexpr ULONG kOptionContentWriteMask = vnclient::kOptionsSet | vnclient::kOptionContentWrite;
// Named properties: the file maps their names to ids of its own.


// The tag in the other string width; 0 for other types.
ULONG OtherWidthOf(ULONG tag) {
  // Only the type half of the tag changes. CopyOneValue takes the 0 for other types as a sign that
  // no second read is worth trying.
  if (PROP_TYPE(tag) == PT_UNICODE) return CHANGE_PROP_TYPE(tag, PT_STRING8);
  if (PROP_TYPE(tag) == PT_STRING8) return CHANGE_PROP_TYPE(tag, PT_UNICODE);
  return 0;
}

// One value of the message read again: as a stream when GetProps found it too large, in the
// other string width when the message holds it only so. The value as read otherwise.
HRESULT CopyOneValue(IMessage* message, const SPropValue& read, ULONG asked, MAPIPropValues& into) {
  // GetProps reports a value too large for its buffer as PT_ERROR with MAPI_E_NOT_ENOUGH_MEMORY in
  // its slot. The stream is opened under the asked tag, because the tag in read no longer has the
  // real type. When the stream cannot be opened or added, control falls through to the last line,
  // which passes the error value on.
  if (PROP_TYPE(read.ulPropTag) == PT_ERROR && read.Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
    IStream* stream = nullptr;
    if (SUCCEEDED(message->OpenProperty(asked, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream))) &&
        stream) {
      const HRESULT added = into.AddFromStream(asked, stream);
      stream->Release();
      if (SUCCEEDED(added)) return added;
    }
  }
  if (PROP_TYPE(read.ulPropTag) == PT_ERROR && read.Value.err == MAPI_E_NOT_FOUND && OtherWidthOf(asked)) {
    SizedSPropTagArray(1, other) = {1, {OtherWidthOf(asked)}};
    ULONG count = 0;
    LPSPropValue found = nullptr;
    const HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&other), 0, &count, &found);
    // GetProps can succeed and still return a PT_ERROR slot, so the tag is compared before the
    // string pointer is used.
    if (SUCCEEDED(hr) && count == 1 && found[0].ulPropTag == other.aulPropTag[0]) {
      SPropValue converted{};
      converted.ulPropTag = asked;
      std::u16string wide;
      std::string narrow;
      if (PROP_TYPE(asked) == PT_UNICODE) {
        wide = WideOfAnsi(found[0].Value.lpszA ? found[0].Value.lpszA : "");
        converted.Value.lpszW = wide.data();
      } else {
        narrow = AnsiOfWide(found[0].Value.lpszW ? found[0].Value.lpszW : u"");
        converted.Value.lpszA = narrow.data();
      }
      // converted points into the local wide or narrow string, so the value has to be added before
      // this block ends.
      const HRESULT added = into.AddValueCopy(converted);
      MAPIFreeBuffer(found);
      return added;
    }
    MAPIFreeBuffer(found);
  }
  return into.AddValueCopy(read);
}

constexpr LONG kCodePageUtf8 = 65001;
// The HTML body in the order it is looked for: bytes, 8-bit text, Unicode text.
constexpr ULONG kHtmlBodyTags[] = {PR_HTML, PROP_TAG(PT_STRING8, PROP_ID(PR_HTML)), PROP_TAG(PT_UNICODE, PROP_ID(PR_HTML))};

// The message's code page of its Internet text (PR_INTERNET_CPID); 0 when it has none.
LONG InternetCodePageOf(IMessage* message) {
  LPSPropValue cpid = nullptr;
  LONG codePage = 0;
  if (HrGetOneProp(message, PR_INTERNET_CPID, &cpid) == S_OK && cpid) codePage = cpid->Value.l;
  MAPIFreeBuffer(cpid);
  return codePage;
}

}  // namespace

// Takes the message from the first of three places: the one already held, the file already in the
// item folder, or a download to that same path. It needs an owner with a non-empty server handle.
// The caller releases the result.
HRESULT MessageContentLoader::OpenContentMessage(IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  if (!owner_) return E_UNEXPECTED;
  // The held message serves again only while internetMailFile_ is as it was when the message was
  // opened, since that flag picks both the file extension and the way the file is opened. The
  // caller gets a reference of its own beside the one contentMessage_ keeps.
  if (contentMessage_ && contentMessageInternetMail_ == internetMailFile_) {
    contentMessage_->AddRef();
    *message = contentMessage_;
    return S_OK;
  }
  ReleaseAndClear(contentMessage_);
  const char* handle = owner_->GetServerHandle();
  if (!handle || !*handle) return E_UNEXPECTED;
  const std::u16string handleText = WideOfAnsi(handle);
  WCHAR path[kPathChars] = {};
  HRESULT hr = MakeItemFilePath(handleText.c_str(), internetMailFile_ ? kInternetMailExtension : kMessageFileExtension,
                                path, 0, kCleanFileName, ITEM_FILE_MODE_LOGGED);
  if (FAILED(hr)) return hr;
  // A file already at the path is opened as it is, without a fetch. After DeleteContentFile has
  // removed it, the next call downloads it again.
  if (!FileExists(path)) {
    IItemObj* item = nullptr;
    hr = owner_->NewServerItemWithProps(&item);
    if (FAILED(hr)) return hr;
    if (!item) return E_UNEXPECTED;
    ULONG options = 0;
    OwnedVariant mask;
    V_VT(&mask.Get()) = VT_I4;
    V_I4(&mask.Get()) = static_cast<LONG>(kOptionContentWriteMask);
    item->GetOptions(mask.Get(), &options);
    OwnedBstr file(path);
    item->SetContentFile(file.Get());
    // Content transfer is set for the fetch when the item's options include content write, and
    // explicitly cleared otherwise. After FetchContent it is cleared in both cases. The target
    // file and the options have to be in place before the fetch starts.
    const ULONG transfer = (options & vnclient::kOptionContentWrite) ? vnclient::kOptionsSet : vnclient::kOptionsClear;
    item->SetOptions(transfer | vnclient::kOptionTransferContent);
    ItemSetFlagBits(item, kDownloadFlagBits, kDownloadClearedFlags);
    // A failed download shows when the file cannot be opened.
    LONG status = 0;
    item->FetchContent(vnclient::kContentRead, &status);
    item->SetOptions(vnclient::kOptionsClear | vnclient::kOptionTransferContent);
    item->Release();
  }
  MAPICacheStore* store = owner_->GetStore();
  MAPIMsgSession* session = store ? store->GetMsgSession() : nullptr;
  if (!session) return E_UNEXPECTED;
  // An Internet mail file is converted by the desktop client's MIME mail object.
  hr = internetMailFile_ ? ConvertMailFileToMessage(*session, path, message)
                         : OpenMessageFileInMemory(*session, path, message);
  if (FAILED(hr) || !*message) return hr;
  contentMessage_ = *message;
  contentMessage_->AddRef();
  contentMessageInternetMail_ = internetMailFile_;
  return hr;
}

// Answers the queued requests from the content message. contentLoadRunning_ turns away a call that
// arrives while a load is still under way, with E_PENDING and without touching the requests.
HRESULT MessageContentLoader::LoadPropsFromContentMessage() {
  if (contentLoadRunning_) return E_PENDING;
  contentLoadRunning_ = true;
  IMessage* message = nullptr;
  HRESULT hr = OpenContentMessage(&message);
  if (SUCCEEDED(hr)) {
    hr = CopyPropsFromMessage(message);
    message->Release();
  }
  // The requests are dropped whether the load worked or not, so a failed one is not tried again
  // unless it is queued anew. The flag must be reset on this path too, or each later load would
  // answer E_PENDING.
  requests_.clear();
  contentLoadRunning_ = false;
  return hr;
}

// Copies what is requested and not yet loaded. Plain and named tags go separate ways, because a
// named id has to be translated to the file's own id before it can be read.
HRESULT MessageContentLoader::CopyPropsFromMessage(IMessage* message) {
  if (!message) return E_INVALIDARG;
  std::vector<ULONG> tags;
  std::vector<ULONG> namedTags;
  for (const Request& request : requests_) {
    if (FindLoaded(request.tag)) continue;
    (IsNamedPropTag(request.tag) ? namedTags : tags).push_back(request.tag);
  }
  if (tags.empty() && namedTags.empty()) return S_OK;
  std::unique_ptr<MAPIPropValues> grown;
  HRESULT hr = GrowLoaded(static_cast<ULONG>(tags.size() + namedTags.size()), &grown);
  if (FAILED(hr)) return hr;
  if (!tags.empty()) hr = CopyPlainProps(message, tags, *grown);
  if (SUCCEEDED(hr) && !namedTags.empty()) hr = CopyNamedProps(message, namedTags, *grown);
  if (FAILED(hr)) return hr;
  // The grown set replaces loaded_ only after both copies succeeded; an earlier failure leaves the
  // loaded values as they were.
  loaded_ = std::move(grown);
  return S_OK;
}

HRESULT MessageContentLoader::CopyPlainProps(IMessage* message, const std::vector<ULONG>& tags,
                                             MAPIPropValues& into) {
  // An SPropTagArray is a ULONG count followed by the tags, so a ULONG vector with the count in
  // front can be passed as one. Two tags give {2, tag0, tag1}.
  std::vector<ULONG> array(1 + tags.size());
  array[0] = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), array.begin() + 1);
  ULONG count = 0;
  LPSPropValue read = nullptr;
  HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(array.data()), 0, &count, &read);
  if (FAILED(hr)) return hr;
  LPMAPISUP support = owner_ ? owner_->GetSupport() : nullptr;
  for (ULONG i = 0; SUCCEEDED(hr) && i < count && i < tags.size(); ++i) {
    // Each value is first gathered in a set of its own, so that its final tag is known before it
    // is merged into the target.
    MAPIPropValues one(1);
    const bool missing = PROP_TYPE(read[i].ulPropTag) == PT_ERROR && read[i].Value.err == MAPI_E_NOT_FOUND;
    bool built = false;
    if (missing && PROP_ID(tags[i]) == PROP_ID(PR_RTF_COMPRESSED)) {
      built = SUCCEEDED(BuildRtfBody(message, one));
    } else if (missing && IsReplyRecipientTag(tags[i])) {
      // A file without reply recipients is answered by the one rule: its sender alone.
      built = SUCCEEDED(AddReplyRecipientsOfFile(message, support, tags[i], one));
    }
    // When building the RTF or the reply recipients fails, the slot is still handled as an
    // ordinary value. An empty set then means there is nothing to merge.
    if (!built) {
      hr = CopyOneValue(message, read[i], tags[i], one);
      if (FAILED(hr) || one.Count() == 0) continue;
    }
    // A tag already in the target is overwritten in place, so this loop adds no second entry for
    // it.
    const int held = into.FindTag(one[0].ulPropTag);
    hr = held >= 0 ? into.SetValueAt(static_cast<ULONG>(held), one[0]) : into.AddValueCopy(one[0]);
  }
  MAPIFreeBuffer(read);
  // GetProps returns a success code other than S_OK when some slots hold errors; callers see S_OK
  // for that.
  return FAILED(hr) ? hr : S_OK;
}

// Makes the compressed RTF body a file lacks. The first HTML form that opens as a stream is used;
// without one, a message file falls back to its plain body. On the HTML path images_ is filled as
// well, for linking the pictures later.
HRESULT MessageContentLoader::BuildRtfBody(IMessage* message, MAPIPropValues& into) {
  MAPICacheStore* store = owner_ ? owner_->GetStore() : nullptr;
  MAPIMsgSession* session = store ? store->GetMsgSession() : nullptr;
  HeldRef<IStream> html;
  ULONG htmlTag = 0;
  HRESULT hr = MAPI_E_NOT_FOUND;
  for (const ULONG tag : kHtmlBodyTags) {
    hr = message->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(html.out()));
    if (SUCCEEDED(hr)) {
      htmlTag = tag;
      break;
    }
  }
  if (htmlTag != 0) {
    BString text;
    if (PROP_TYPE(htmlTag) == PT_UNICODE) {
      hr = text.ReadStream(html.get(), 1);
    } else {
      // The 8-bit HTML is in the code page the message declares for its Internet text.
      AString bytes;
      hr = bytes.ReadStream(html.get());
      if (SUCCEEDED(hr)) {
        // UTF-8 is tried only when the declared code page is 65001. Another code page, none at
        // all, or bytes that AssignUtf8 does not accept go to AssignAnsiN instead, and only its
        // failure ends the build.
        const bool utf8 = InternetCodePageOf(message) == kCodePageUtf8 &&
                          text.AssignUtf8(bytes.GetTextOrEmpty(), static_cast<int64_t>(bytes.GetLength()));
        if (!utf8 && !text.AssignAnsiN(bytes.GetTextOrEmpty(), static_cast<int64_t>(bytes.GetLength())))
          hr = E_OUTOFMEMORY;
      }
    }
    if (FAILED(hr)) return hr;
    BSTR wide = text.GetBstr();
    // Its image references are linked to the attachments once those are open.
    images_.clear();
    // The length comes from the BSTR itself, and a null BSTR becomes an empty view.
    return AddBodyAsRtf(into, std::u16string_view(wide, wide ? SysStringLen(wide) : 0), u"text/html", 0, &images_);
  }
  // Without HTML a message file gives the RTF of its plain body; an Internet mail's plain
  // body is no source.
  if (hr != MAPI_E_NOT_FOUND || internetMailFile_ || !session) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
  HeldRef<IStream> plain;
  BString text;
  hr = message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(plain.out()));
  if (SUCCEEDED(hr)) {
    // The second argument follows the stream's width: 1 for the Unicode body, 0 for the 8-bit one
    // below.
    hr = text.ReadStream(plain.get(), 1);
  } else {
    hr = message->OpenProperty(PR_BODY_A, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(plain.out()));
    if (SUCCEEDED(hr)) hr = text.ReadStream(plain.get(), 0);
  }
  if (FAILED(hr)) return hr;
  BSTR wide = text.GetBstr();
  return AddBodyAsRtf(into, std::u16string_view(wide, wide ? SysStringLen(wide) : 0), u"text/plain");
}

// Named ids differ between the store and the file, so each goes from store id to name to file id,
// is read under the file id and is stored under the store id again. Ids without a name or without
// a counterpart in the file are passed over.
HRESULT MessageContentLoader::CopyNamedProps(IMessage* message, const std::vector<ULONG>& tags,
                                             MAPIPropValues& into) {
  // The names of the store's ids, as the message's cached object maps them.
  MAPIObject* cached = nullptr;
  HRESULT hr = owner_ ? owner_->OpenCacheObject(TRUE, &cached) : E_UNEXPECTED;
  if (FAILED(hr) || !cached) return FAILED(hr) ? hr : E_UNEXPECTED;
  std::vector<ULONG> array(1 + tags.size());
  array[0] = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), array.begin() + 1);
  LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(array.data());
  ULONG nameCount = 0;
  LPMAPINAMEID* names = nullptr;
  hr = cached->GetNamesFromIDs(&asked, nullptr, 0, &nameCount, &names);
  cached->Release();
  if (FAILED(hr)) return hr;
  // An id the store has no name for stays without a value.
  std::vector<LPMAPINAMEID> known;
  // Remembers which entry of tags each known name came from, because leaving out nameless ids
  // shifts the positions.
  std::vector<size_t> knownAt;
  for (ULONG i = 0; names && i < nameCount && i < tags.size(); ++i) {
    if (!names[i]) continue;
    known.push_back(names[i]);
    knownAt.push_back(i);
  }
  LPSPropTagArray mapped = nullptr;
  // Without MAPI_CREATE the file makes no new ids; a name it does not know comes back with id 0.
  // The pointers in known lead into names, which therefore must not be freed before this call.
  if (!known.empty()) hr = message->GetIDsFromNames(static_cast<ULONG>(known.size()), known.data(), 0, &mapped);
  // Slot i + 1 belongs to tags[i], and PR_NULL holds the place of an id the file lacks, so the
  // answers of GetProps keep the order of tags. With three tags of which the second has no name,
  // knownAt is {0, 2} and the second mapped id goes to fileTags[3].
  std::vector<ULONG> fileTags(1 + tags.size(), PR_NULL);
  fileTags[0] = static_cast<ULONG>(tags.size());
  for (size_t k = 0; SUCCEEDED(hr) && mapped && k < knownAt.size() && k < mapped->cValues; ++k) {
    const ULONG id = PROP_ID(mapped->aulPropTag[k]);
    if (id != 0) fileTags[knownAt[k] + 1] = PROP_TAG(PROP_TYPE(tags[knownAt[k]]), id);
  }
  MAPIFreeBuffer(mapped);
  MAPIFreeBuffer(names);
  // A file that knows none of the names has nothing to give.
  if (hr == E_UNEXPECTED || known.empty()) return S_OK;
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  LPSPropValue read = nullptr;
  hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(fileTags.data()), 0, &count, &read);
  // A file that refuses the tag list counts as having no values, so the plain properties copied
  // before are still kept.
  if (hr == E_INVALIDARG) return S_OK;
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; SUCCEEDED(hr) && i < count && i < tags.size(); ++i) {
    if (fileTags[i + 1] == PR_NULL) continue;
    MAPIPropValues one(1);
    hr = CopyOneValue(message, read[i], fileTags[i + 1], one);
    if (FAILED(hr) || one.Count() == 0 || PROP_TYPE(one[0].ulPropTag) == PT_UNSPECIFIED) continue;
    // The file's id becomes the store's; the value keeps the type it came back with.
    SPropValue value = one[0];
    // If the store's id is 0x8005 and the file's is 0x8123, the value is read as 0x8123 and kept
    // as 0x8005.
    value.ulPropTag = PROP_TAG(PROP_TYPE(value.ulPropTag), PROP_ID(tags[i]));
    const int held = into.FindTag(value.ulPropTag);
    hr = held >= 0 ? into.SetValueAt(static_cast<ULONG>(held), value) : into.AddValueCopy(value);
  }
  MAPIFreeBuffer(read);
  return FAILED(hr) ? hr : S_OK;
}

// Reads the tags straight into the caller's values, without looking at loaded_ or the queued
// requests.
HRESULT MessageContentLoader::CopyContentMessageProps(const SPropTagArray* tags, MAPIPropValues& values) {
  if (!tags) return E_INVALIDARG;
  IMessage* message = nullptr;
  HRESULT hr = OpenContentMessage(&message);
  if (FAILED(hr)) return hr;
  std::vector<ULONG> plain;
  bool named = false;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    if (IsNamedPropTag(tags->aulPropTag[i])) {
      named = true;
    } else {
      plain.push_back(tags->aulPropTag[i]);
    }
  }
  if (!plain.empty()) {
    std::vector<ULONG> array(1 + plain.size());
    array[0] = static_cast<ULONG>(plain.size());
    std::copy(plain.begin(), plain.end(), array.begin() + 1);
    ULONG count = 0;
    LPSPropValue read = nullptr;
    hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(array.data()), 0, &count, &read);
    for (ULONG i = 0; SUCCEEDED(hr) && i < count && i < plain.size(); ++i)
      hr = CopyOneValue(message, read[i], plain[i], values);
    MAPIFreeBuffer(read);
  }
  message->Release();
  if (FAILED(hr)) return hr;
  // Named tags are not read here. The plain values have already been added by then, so values can
  // be filled although the call returns a failure.
  return named ? E_NOTIMPL : S_OK;
}

// Answers from the loaded values first and reads the message only for a tag not found there; the
// value read is kept for the next call. The returned pointer belongs to loaded_, so it should not
// be held across calls that replace that set. A named tag is answered only if it is already
// loaded.
HRESULT MessageContentLoader::GetContentMessageValue(ULONG tag, const SPropValue** value) {
  if (!value) return E_POINTER;
  *value = FindLoaded(tag);
  if (*value) return S_OK;
  SizedSPropTagArray(1, one) = {1, {tag}};
  MAPIPropValues read(1);
  HRESULT hr = CopyContentMessageProps(reinterpret_cast<const SPropTagArray*>(&one), read);
  if (FAILED(hr)) return hr;
  if (read.Count() == 0) return MAPI_E_NOT_FOUND;
  std::unique_ptr<MAPIPropValues> grown;
  hr = GrowLoaded(1, &grown);
  if (SUCCEEDED(hr)) hr = grown->AddValueCopy(read[0]);
  if (FAILED(hr)) return hr;
  loaded_ = std::move(grown);
  *value = FindLoaded(read[0].ulPropTag);
  return *value ? S_OK : MAPI_E_NOT_FOUND;
}

// Builds the path exactly as OpenContentMessage does; the two must stay alike, or the wrong file
// is looked for. The result is 1, which FAILED() does not catch, when there is no handle, no file
// or the deletion does not succeed.
HRESULT MessageContentLoader::DeleteContentFile() {
  const char* handle = owner_ ? owner_->GetServerHandle() : nullptr;
  if (!handle || !*handle) return 1;
  const std::u16string handleText = WideOfAnsi(handle);
  WCHAR path[kPathChars] = {};
  const HRESULT hr = MakeItemFilePath(handleText.c_str(), internetMailFile_ ? kInternetMailExtension
                                                                           : kMessageFileExtension,
                                      path, 0, kCleanFileName, ITEM_FILE_MODE_LOGGED);
  if (FAILED(hr)) return hr;
  // The held message is let go even if the file turns out to be missing, so the next open cannot
  // answer from it.
  ReleaseAndClear(contentMessage_);
  return FileExists(path) && DeleteFileW(path) ? S_OK : 1;
}
