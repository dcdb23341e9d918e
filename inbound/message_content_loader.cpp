/*
 * Answers property reads of a message from its record or from values fetched earlier, and queues
 * what neither holds so that one load can fetch it together. GetProp and GetBodyProp put an error
 * value in the caller's output for a queued tag; LoadProps then empties the queue into loaded_,
 * and asking again finds the value there. LoadProps chooses the source: an opened message where
 * there is one, otherwise a PROPFIND, with bodies made from a stored RTF where the item has one.
 * New values are gathered in a second set that replaces loaded_ once complete, so pointers from
 * FindLoaded and FindLoadedId do not outlive a load.
 */
#include "inbound/message_content_loader.h"

#include <algorithm>

#include "inbound/message_item_record.h"
#include "inbound/message_members.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "storekit/server_object_base.h"
#include "server/item_prop_record.h"
#include "server/object_handles.h"
#include "platform/msxml.h"

namespace {

bool IsTextOrBinaryType(ULONG type) { return type == PT_UNICODE || type == PT_STRING8 || type == PT_BINARY; }

}  // namespace

MessageContentLoader::MessageContentLoader(VNMAPICommon* owner, MessageItemRecord* record)
    : owner_(owner), record_(record) {}

MessageContentLoader::~MessageContentLoader() { ReleaseOpenedMessages(); }

void MessageContentLoader::ReleaseOpenedMessages() {
  ReleaseAndClear(contentMessage_);
  ReleaseAndClear(nativeMessage_);
  nativeMessageHandle_.clear();
}

// The flag is set before the record is read, so a record without a list is not searched again
// until Reset. An empty list gives 1, which is a success code too: callers must compare with S_OK,
// not use SUCCEEDED.
HRESULT MessageContentLoader::LoadNamedPropTags() {
  if (!namedTagsLoaded_) {
    namedTagsLoaded_ = true;
    const WCHAR* text = nullptr;
    if (record_ && record_->GetRecord() &&
        ItemPropRecord::GetNamedString(record_->GetRecord(), kServerNameTagList, &text) == S_OK && text)
      namedTags_ = ParseServerTagList(text);
  }
  return namedTags_.empty() ? 1 : S_OK;
}

// A list already held wins over the given text. The flag also keeps LoadNamedPropTags from reading
// the record afterwards, even when the text yields no tags.
void MessageContentLoader::AdoptNamedTags(const std::u16string& text) {
  namedTagsLoaded_ = true;
  if (namedTags_.empty()) namedTags_ = ParseServerTagList(text);
}

bool MessageContentLoader::NamedTagsContain(ULONG tag) const {
  for (ULONG listed : namedTags_) {
    if (listed == tag) return true;
    // Text and binary types stand for one another: a property listed as PT_UNICODE is found when
    // asked as PT_STRING8, but one listed as PT_LONG is not.
    if (PROP_ID(listed) == PROP_ID(tag) && IsTextOrBinaryType(PROP_TYPE(listed)) && IsTextOrBinaryType(PROP_TYPE(tag)))
      return true;
  }
  return false;
}

bool MessageContentLoader::NamedTagsContainId(ULONG tag) const {
  for (ULONG listed : namedTags_)
    if (PROP_ID(listed) == PROP_ID(tag)) return true;
  return false;
}

const SPropValue* MessageContentLoader::FindLoaded(ULONG tag) const {
  if (!loaded_) return nullptr;
  const int at = loaded_->FindTag(tag);
  return at < 0 ? nullptr : &(*loaded_)[static_cast<ULONG>(at)];
}

// Matches by id whatever the type, passing over error entries, so a value that came back as an
// error does not count as loaded.
const SPropValue* MessageContentLoader::FindLoadedId(ULONG tag) const {
  for (ULONG i = 0; loaded_ && i < loaded_->Count(); ++i)
    if (PROP_ID((*loaded_)[i].ulPropTag) == PROP_ID(tag) && PROP_TYPE((*loaded_)[i].ulPropTag) != PT_ERROR)
      return &(*loaded_)[i];
  return nullptr;
}

namespace {

// The forms of a message body: one written makes the others stale.
constexpr ULONG kBodyIds[] = {PROP_ID(PR_BODY_W), PROP_ID(PR_RTF_COMPRESSED), PROP_ID(PR_HTML)};

bool IsBodyId(ULONG id) {
  for (const ULONG body : kBodyIds)
    if (id == body) return true;
  return false;
}

}  // namespace

// Forgetting one body form forgets all three and the images. With a subject, PR_HTML and PR_BODY_W
// loaded, forgetting PR_BODY_W leaves kept at 1, and the subject alone is copied into the new set.
void MessageContentLoader::ForgetLoadedId(ULONG tag) {
  if (!loaded_) return;
  const ULONG id = PROP_ID(tag);
  if (IsBodyId(id)) images_.clear();
  auto forgotten = [&](ULONG other) { return PROP_ID(other) == id || (IsBodyId(id) && IsBodyId(PROP_ID(other))); };
  ULONG kept = 0;
  for (ULONG i = 0; i < loaded_->Count(); ++i) kept += forgotten((*loaded_)[i].ulPropTag) ? 0 : 1;
  if (kept == loaded_->Count()) return;
  auto rest = std::make_unique<MAPIPropValues>(kept);
  for (ULONG i = 0; i < loaded_->Count(); ++i) {
    if (forgotten((*loaded_)[i].ulPropTag)) continue;
    if (FAILED(rest->AddValueCopy((*loaded_)[i]))) {
      // Out of memory: the whole loaded content goes, to be loaded again when asked for.
      loaded_->Clear();
      return;
    }
  }
  loaded_ = std::move(rest);
}

// Copies the held values into a set with room for `more` further ones: 3 held and 2 more give room
// for 5. loaded_ itself is untouched, so a caller that fails later can drop the copy and keep the
// old values.
HRESULT MessageContentLoader::GrowLoaded(ULONG more, std::unique_ptr<MAPIPropValues>* grown) const {
  const ULONG held = loaded_ ? loaded_->Count() : 0;
  auto fresh = std::make_unique<MAPIPropValues>(held + more);
  // A set of size zero may have no array, so a null one means lack of memory only when room was
  // asked for.
  if (held + more && !fresh->Values()) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < held; ++i) {
    const HRESULT hr = fresh->AddValueCopy((*loaded_)[i]);
    if (FAILED(hr)) return hr;
  }
  *grown = std::move(fresh);
  return S_OK;
}

// The first request for a tag wins: a later one with another name, kind or option is ignored until
// the queue is emptied. The whole tag is compared, so two types of one property queue separately.
void MessageContentLoader::RequestNamed(ULONG tag, const WCHAR* name, ULONG kind, ULONG option) {
  for (const Request& request : requests_)
    if (request.tag == tag) return;
  requests_.push_back(Request{tag, name ? std::u16string(name) : std::u16string(), kind, option});
}

void MessageContentLoader::RequestTag(ULONG tag) { RequestNamed(tag, nullptr, 0); }

// When the value has to be queued, the result is that of adding the error entry, so a success code
// does not mean the value was found; `pending` tells the two apart.
HRESULT MessageContentLoader::GetProp(ULONG tag, const WCHAR* name, MAPIPropValues& out, ULONG option,
                                      bool* pending) {
  if (pending) *pending = false;
  if (record_) {
    const HRESULT fromRecord = record_->GetProp(tag, name, out, option);
    if (fromRecord != kItemRecordNoValue) return fromRecord;
  }
  if (const SPropValue* loaded = FindLoaded(tag)) return out.AddValueCopy(*loaded);
  // The server's text is read later as the record's would be now.
  RequestNamed(tag, name, 0, option);
  if (pending) *pending = true;
  return out.AddErrorValue(tag);
}

// Differs from GetProp in what is queued: the body kind goes with the request, while the record is
// always read with the plain option.
HRESULT MessageContentLoader::GetBodyProp(ULONG tag, ULONG kind, const WCHAR* name, MAPIPropValues& out,
                                          bool* pending) {
  if (pending) *pending = false;
  if (record_) {
    const HRESULT fromRecord = record_->GetProp(tag, name, out, kRecordOptionPlain);
    if (fromRecord != kItemRecordNoValue) return fromRecord;
  }
  if (const SPropValue* loaded = FindLoaded(tag)) return out.AddValueCopy(*loaded);
  RequestNamed(tag, name, kind);
  if (pending) *pending = true;
  return out.AddErrorValue(tag);
}

bool MessageContentLoader::IsKindBody(const Request& request) const {
  return hasBodyFacts_ && request.kind == kFetchKindPlainBody && request.name == u"description" &&
         (request.tag == PR_RTF_COMPRESSED || PROP_ID(request.tag) == PROP_ID(PR_BODY_W));
}

// S_OK means a load took place, 1 that there was nothing to ask for, so a caller gains nothing by
// reading again after 1.
HRESULT MessageContentLoader::LoadProps(bool* httpFailure) {
  if (httpFailure) *httpFailure = false;
  if (requests_.empty()) return 1;
  if (!owner_) return E_UNEXPECTED;
  // A stored mail file holds the whole message: nothing is asked of the server one by one.
  if (storedMailFile_) return LoadPropsFromContentMessage();
  // So does a mail's native rendition, once it is known (recorded in the cached object).
  if (!nativeRendition_ && owner_->GetServerTypeCode() == static_cast<ULONG>(kTypeMailMessage)) {
    MAPIPropValues recorded(1);
    if (GetNativeMessageHandle(recorded) == S_OK) nativeRendition_ = true;
  }
  if (nativeRendition_) {
    const HRESULT native = LoadPropsFromNativeMessage();
    // Only E_HANDLE goes on to the PROPFIND; any other result, failures included, ends the load
    // here.
    if (native != E_HANDLE) return native;
  }
  const bool listed = LoadNamedPropTags() == S_OK;
  const bool mail = IsMail();
  // A mail's stored RTF body: its RTF comes with the other values, its bodies from the RTF.
  ULONG storedBody = 0;
  ULONG storedHtml = 0;
  const bool storedRtfBody = mail && StoredRtfSize() != 0 && TakeStoredRtfBodyRequests(&storedBody, &storedHtml);
  if (mail) NameMailRequests();
  // Nothing the server could answer: no value of the item's own and no field asked by name.
  const bool anyNamed = std::any_of(requests_.begin(), requests_.end(), [](const Request& r) { return !r.name.empty(); });
  if (!listed && !anyNamed && !storedRtfBody) {
    requests_.clear();
    return 1;
  }
  // The body forms a stored RTF makes, when the item lists it without its size.
  ULONG derivedBody = 0;
  ULONG derivedHtml = 0;
  // The tags are noted now because the queue is emptied before the bodies are derived at the end.
  // The first tag asked of each form is kept.
  if (HasStoredRtf())
    for (const Request& request : requests_) {
      if (PROP_ID(request.tag) == PROP_ID(PR_BODY_W) && !derivedBody) derivedBody = request.tag;
      if (PROP_ID(request.tag) == PROP_ID(PR_HTML) && !derivedHtml) derivedHtml = request.tag;
    }
  DropAbsentRequests();
  // Nothing left that the PROPFIND would name (values the item does not keep): no request.
  const bool storedRtf = HasStoredRtf();
  // One request that would be asked is enough to keep the whole queue.
  if (std::none_of(requests_.begin(), requests_.end(), [&](const Request& r) { return IsAsked(r, storedRtf); }))
    requests_.clear();
  HRESULT hr = S_OK;
  const bool asking = !requests_.empty();
  if (asking) {
    HeldRef<IXMLDOMDocument> document;
    hr = PropfindQueued(document.out(), httpFailure);
    std::unique_ptr<MAPIPropValues> grown;
    if (SUCCEEDED(hr)) hr = GrowLoaded(static_cast<ULONG>(requests_.size()) + DisplayListRoom(), &grown);
    HeldRef<IXMLDOMElement> root;
    if (SUCCEEDED(hr)) hr = document->get_documentElement(root.out());
    if (SUCCEEDED(hr) && !root) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = WalkReply(root.get(), *grown);
    if (SUCCEEDED(hr)) loaded_ = std::move(grown);
    // Must come after loaded_ is replaced, since it looks there for what was answered, and before
    // the queue is cleared, since it walks the requests.
    if (SUCCEEDED(hr)) NoteAbsentRequests();
    // Cleared after a failure as well, so a failed value is fetched again only if a reader asks
    // for it anew.
    requests_.clear();
  }
  if (SUCCEEDED(hr) && storedRtfBody) hr = LoadStoredRtfBody(storedBody, storedHtml);
  if (SUCCEEDED(hr) && (derivedBody || derivedHtml)) DeriveFromLoadedRtf(derivedBody, derivedHtml);
  if (FAILED(hr)) return hr;
  return asking || storedRtfBody ? S_OK : 1;
}

// Returns to the state before any load, so the tag list is read again and names noted as absent
// may be asked once more. The record and nativeRendition_ stay as they are.
void MessageContentLoader::Reset() {
  requests_.clear();
  loaded_.reset();
  namedTags_.clear();
  namedTagsLoaded_ = false;
  namedTagAdditions_ = 0;
  deferredBody_ = false;
  attachmentList_.reset();
  images_.clear();
  readingSetAsked_ = false;
  absentTags_.clear();
  absentNames_.clear();
  replyContentType_.clear();
  replyNames_.clear();
  ReleaseOpenedMessages();
}

// The values are added after those the other loader holds, in a fresh set handed over only when
// every copy succeeded; on failure the other keeps what it had.
HRESULT MessageContentLoader::CopyLoadedTo(MessageContentLoader& other) const {
  if (&other == this || !loaded_) return S_OK;
  std::unique_ptr<MAPIPropValues> copy;
  HRESULT hr = other.GrowLoaded(loaded_->Count(), &copy);
  for (ULONG i = 0; SUCCEEDED(hr) && i < loaded_->Count(); ++i) hr = copy->AddValueCopy((*loaded_)[i]);
  if (SUCCEEDED(hr)) other.loaded_ = std::move(copy);
  return hr;
}
