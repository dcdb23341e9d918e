// A message copied into a foreign message (a .msg file, another store's message): its
// recipients and attachments follow as the destination's own rows and attachments.
#include "messages/message_object.h"
#include "platform/mapi/rtf/rtf.h"

namespace {

constexpr ULONG kRecipientsId = PROP_ID(PR_MESSAGE_RECIPIENTS);
constexpr ULONG kAttachmentsId = PROP_ID(PR_MESSAGE_ATTACHMENTS);

bool ExcludesTag(const SPropTagArray* tags, ULONG tag) {
  for (ULONG i = 0; tags && i < tags->cValues; ++i)
    if (tags->aulPropTag[i] == tag) return true;
  return false;
}

bool HasPlainBody(IMessage* message) {
  SizedSPropTagArray(1, body) = {1, {PR_BODY_W}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&body), MAPI_UNICODE, &count, &values);
  // A body too large to hand over whole is there all the same.
  const bool present = SUCCEEDED(hr) && count == 1 && values &&
                       (PROP_TYPE(values[0].ulPropTag) != PT_ERROR || values[0].Value.err == MAPI_E_NOT_ENOUGH_MEMORY);
  MAPIFreeBuffer(values);
  return present;
}

}  // namespace

HRESULT VNMAPIMessage::CopySubObjects(ULONG excludedCount, const IID* excludedInterfaces,
                                      const SPropTagArray* excludedTags, IUnknown* destination, MAPIObject*) {
  for (ULONG i = 0; i < excludedCount && excludedInterfaces; ++i)
    if (IsEqualIID(excludedInterfaces[i], IID_IMessage)) return kNotHandled;
  IMessage* target = nullptr;
  if (!destination || FAILED(destination->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&target))) || !target)
    return kNotHandled;
  HRESULT hr = S_OK;
  // A destination given the RTF alone takes its text from it; a text copied with it is what
  // this message answers (a weblog entry's summary line, which the RTF's HTML has not) and
  // stays.
  if (!ExcludesTag(excludedTags, PR_BODY_W) && !HasPlainBody(target)) {
    BOOL updated = FALSE;
    RTFSync(target, RTF_SYNC_RTF_CHANGED, &updated);
  }
  if (!ExcludesTag(excludedTags, PR_MESSAGE_RECIPIENTS)) hr = CopyRecipientsTo(target);
  // A message without recipients copies its attachments all the same.
  if ((SUCCEEDED(hr) || hr == MAPI_E_NOT_FOUND) && !ExcludesTag(excludedTags, PR_MESSAGE_ATTACHMENTS))
    hr = CopyAttachmentsTo(target);
  target->Release();
  return hr;
}

HRESULT VNMAPIMessage::CopyObjectProp(ULONG tag, IUnknown* destination, ULONG flags, MAPIObject*) {
  const ULONG id = PROP_ID(tag);
  if (id != kRecipientsId && id != kAttachmentsId) return kHandled;
  IMessage* target = nullptr;
  if (!destination || FAILED(destination->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&target))) || !target)
    return kNotHandled;
  HRESULT hr = id == kRecipientsId ? CopyRecipientsTo(target) : CopyAttachmentsTo(target);
  target->Release();
  // A move takes the rows or attachments away: what was moved leaves this message's cache.
  if (SUCCEEDED(hr) && (flags & MAPI_MOVE)) hr = RemoveStoredChildren(id == kRecipientsId ? MAPI_MAILUSER : MAPI_ATTACH);
  return hr;
}
