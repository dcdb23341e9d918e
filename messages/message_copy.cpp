// Copies of a message: the property list and names an event is copied with, the values a
// server message completes before it is copied, and what a provider message takes from its
// source after a storage copy.
#include <cstring>
#include <vector>

#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_copy_lists.h"
#include "messages/message_object.h"
#include "server/object_handles.h"

namespace {

// The values an event copy never takes.
constexpr ULONG kNeverCopiedFromEvents[] = {PR_MESSAGE_FLAGS, PR_MSG_STATUS, PR_MESSAGE_SIZE, PR_HASATTACH};
// The fixed message tags a server message computes before it is copied.
constexpr ULONG kCompletedBeforeCopy[] = {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_SUBJECT_W,
                                          PR_CONVERSATION_TOPIC_W, PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W,
                                          PR_SENT_REPRESENTING_NAME_W, PR_DISPLAY_TO_W, PR_DISPLAY_CC_W,
                                          PR_HASATTACH, PR_IMPORTANCE, PR_SENSITIVITY, PR_RTF_COMPRESSED};

bool IsEvent(const VNObjectDescriptorMessage& descriptor) { return descriptor.GetBaseTypeCode() == kTypeEvent; }

}  // namespace

MAPICacheCopyTarget* VNMAPIMessage::GetCacheCopyTarget() { return this; }

HRESULT VNMAPIMessage::OpenCacheObjectForWriting(MAPIObject** object) {
  if (!object) return E_POINTER;
  return OpenCached(FALSE, false, object);
}

HRESULT VNMAPIMessage::SaveOrLoadIdentity(MAPIObject* object, ULONG flags) {
  return descriptor_.SaveOrLoadIdentity(object, flags);
}

void VNMAPIMessage::MarkPropsWritten(const SPropTagArray* before, const SPropTagArray* after) {
  if (!after) return;
  for (ULONG i = 0; i < after->cValues; ++i) {
    const ULONG tag = after->aulPropTag[i];
    if (before && FindTagInArray(tag, before) >= 0) continue;
    itemData_.MarkPropWritten(tag);
  }
}

HRESULT VNMAPIMessage::GetCopyPropList(ULONG flags, SPropTagArray** tags, IUnknown*, MAPIObject*) {
  if (!IsEvent(descriptor_)) return kNotHandled;
  return AllocEventCopyTags((flags & MAPI_UNICODE) != 0, tags);
}

HRESULT VNMAPIMessage::FilterCopyProps(const SPropTagArray*, MAPIPropValues& values, IUnknown*, MAPIObject*) {
  if (!IsEvent(descriptor_)) return kNotHandled;
  if (values.FindTag(PR_RTF_COMPRESSED) < 0) values.NullOutPropId(PR_RTF_IN_SYNC);
  for (ULONG tag : kNeverCopiedFromEvents) values.NullOutPropId(tag);
  values.RemoveType(PT_NULL);
  return kNotHandled;
}

HRESULT VNMAPIMessage::MapCopyNames(ULONG, const SPropTagArray* namedTags, ULONG* nameCount, MAPINAMEID*** names,
                                    IUnknown*, MAPIObject*) {
  if (!IsEvent(descriptor_)) return kNotHandled;
  if (!namedTags || !nameCount || !names) return E_INVALIDARG;
  const ULONG count = namedTags->cValues;
  const size_t bytes = count * (sizeof(MAPINAMEID*) + sizeof(MAPINAMEID));
  void* block = nullptr;
  if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(bytes ? bytes : 1), &block))) return E_OUTOFMEMORY;
  std::memset(block, 0, bytes ? bytes : 1);
  auto** pointers = static_cast<MAPINAMEID**>(block);
  auto* entries = reinterpret_cast<MAPINAMEID*>(pointers + count);
  for (ULONG i = 0; i < count; ++i) {
    MAPINAMEID& entry = entries[i];
    pointers[i] = &entry;
    const GUID* set = nullptr;
    ULONG kind = 0;
    LONG id = 0;
    const WCHAR* name = nullptr;
    // A tag of no list keeps an empty entry, so that the positions stay aligned.
    if (!EventCopyNameOf(namedTags->aulPropTag[i], &set, &kind, &id, &name)) continue;
    entry.lpguid = const_cast<GUID*>(set);
    entry.ulKind = kind;
    if (kind == MNID_ID) {
      entry.Kind.lID = id;
    } else {
      entry.Kind.lpwstrName = const_cast<WCHAR*>(name);
    }
  }
  *nameCount = count;
  *names = pointers;
  return S_OK;
}

HRESULT VNMAPIMessage::BeforeCopyInto(MAPIPropProcessor*, MAPIObject*, MAPIObject* object) {
  if (!HasServerId() || !object) return S_OK;
  MessageContentLoader& loader = itemData_.Loader();
  std::vector<ULONG> completed;
  if (loader.LoadNamedPropTags() != S_OK) {
    completed.assign(std::begin(kCompletedBeforeCopy), std::end(kCompletedBeforeCopy));
  } else {
    completed = loader.NamedTags();
  }
  MAPIPropValues values(static_cast<ULONG>(completed.size()));
  for (ULONG tag : completed) {
    const ULONG before = values.Count();
    const HRESULT answer = itemData_.ComputeProp(tag, &values, object);
    if (FAILED(answer) && answer != MAPI_E_NOT_FOUND && answer != E_NOTIMPL) return answer;
    // Values not known yet are not written.
    if (values.Count() > before && PROP_TYPE(values[values.Count() - 1].ulPropTag) == PT_ERROR) values.RemoveLast();
  }
  HRESULT hr = values.Count() ? object->WriteProps(values.Count(), values.Values()) : S_OK;
  if (SUCCEEDED(hr) && loader.HasPending()) {
    bool httpFailure = false;
    if (SUCCEEDED(loader.LoadProps(&httpFailure)) && loader.Loaded() && loader.Loaded()->Count())
      hr = object->WriteProps(loader.Loaded()->Count(), loader.Loaded()->Values());
    if (httpFailure) auxFlags_ |= kMsgAuxHttpFailure;
  }
  if (SUCCEEDED(hr)) hr = CommitCached(object);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT VNMAPIMessage::AfterCopyInto(MAPIPropProcessor* destination, MAPIObject*, MAPIObject*) {
  auto* target = dynamic_cast<VNMAPIMessage*>(destination);
  if (!target || target == this) return kNotHandled;
  descriptor_.CopyTo(target->descriptor_, false);
  itemData_.CopyTo(target->itemData_);
  // The storage copy carries the message's own properties only: its recipients and
  // attachments live in directories of their own (or come from the server) and follow here.
  const HRESULT copied = CopySubObjects(0, nullptr, nullptr, static_cast<IMessage*>(target), nullptr);
  return copied == kNotHandled ? S_OK : copied;
}
