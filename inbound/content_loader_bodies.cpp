// The content loader's stored RTF bodies: a mail whose compressed RTF the upload kept on the
// server answers its RTF from there and its HTML and plain bodies from that RTF, never from
// the server's "body" text.
#include "inbound/body_properties.h"
#include "inbound/client_data_numbers.h"
#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"
#include "server/server_prop_names.h"
#include "storekit/cache/cache_store.h"
#include "storekit/server_object_base.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "platform/msxml.h"

namespace {

// The record's client data key of a stored RTF body's size.
constexpr const WCHAR* kStoredRtfSizeKey = u"PrRtfSize";
// The server's count of a mail's attachments.
constexpr const WCHAR* kStoredRtfAttachmentCountName = u"getattachmentcount";

bool IsPlainBodyTag(ULONG tag) { return PROP_ID(tag) == PROP_ID(PR_BODY_W); }
bool IsHtmlBodyTag(ULONG tag) { return PROP_ID(tag) == PROP_ID(PR_HTML); }

}  // namespace

LONG MessageContentLoader::StoredRtfSize() const {
  LONG size = 0;
  if (!record_ || !record_->GetRecord() || FindClientDataNumber(record_->GetRecord(), kStoredRtfSizeKey, &size) != S_OK)
    return 0;
  return size;
}

bool MessageContentLoader::TakeStoredRtfBodyRequests(ULONG* bodyTag, ULONG* htmlTag) {
  *bodyTag = 0;
  *htmlTag = 0;
  bool any = false;
  std::vector<Request> rest;
  rest.reserve(requests_.size() + 1);
  for (const Request& request : requests_) {
    if (request.tag == PR_RTF_COMPRESSED) {
      any = true;
    } else if (IsPlainBodyTag(request.tag)) {
      // PR_BODY_W when both widths are asked for.
      if (!*bodyTag || PROP_TYPE(request.tag) == PT_UNICODE) *bodyTag = request.tag;
      any = true;
    } else if (IsHtmlBodyTag(request.tag)) {
      if (!*htmlTag || request.tag == PR_HTML) *htmlTag = request.tag;
      any = true;
    } else {
      rest.push_back(request);
    }
  }
  if (!any) return false;
  if (!FindLoaded(PR_RTF_COMPRESSED))
    rest.push_back(Request{PR_RTF_COMPRESSED, ServerPropNameOfTag(PR_RTF_COMPRESSED), 0, kRecordOptionPlain});
  requests_ = std::move(rest);
  return true;
}

HRESULT MessageContentLoader::DeriveFromLoadedRtf(ULONG plainTag, ULONG htmlTag) {
  const SPropValue* rtf = FindLoaded(PR_RTF_COMPRESSED);
  if (!rtf || (!plainTag && !htmlTag)) return 1;
  MAPICacheStore* store = owner_ ? owner_->GetStore() : nullptr;
  MAPIMsgSession* session = store ? store->GetMsgSession() : nullptr;
  std::unique_ptr<MAPIPropValues> grown;
  HRESULT hr = GrowLoaded(2, &grown);
  if (FAILED(hr)) return hr;
  hr = DeriveBodiesFromCompressedRtf(*grown, session, rtf->Value.bin.lpb, rtf->Value.bin.cb, plainTag, htmlTag);
  // A body whose derivation failed is left out; the others stay.
  loaded_ = std::move(grown);
  return hr;
}

void MessageContentLoader::CollectStoredRtfImages() {
  int32_t attachments = 0;
  // Only a mail known to have attachments has pictures to link.
  if (!images_.empty() || !record_ || !record_->GetRecord() ||
      ItemPropRecord::GetNamedInt(record_->GetRecord(), kStoredRtfAttachmentCountName, &attachments) != S_OK ||
      attachments <= 0)
    return;
  const SPropValue* rtf = FindLoaded(PR_RTF_COMPRESSED);
  // A kept body whose pictures cannot be listed still answers; they stay unlinked.
  if (rtf && CollectImageSourcesFromRtf(rtf->Value.bin.lpb, rtf->Value.bin.cb, &images_) != S_OK) images_.clear();
}

HRESULT MessageContentLoader::LoadStoredRtfBody(ULONG bodyTag, ULONG htmlTag) {
  deferredBody_ = false;
  if (StoredRtfSize() == 0) return 1;
  if (!FindLoaded(PR_RTF_COMPRESSED)) {
    HeldRef<IXMLDOMElement> element;
    HRESULT hr = FetchServerProp(ServerPropNameOfTag(PR_RTF_COMPRESSED), element.out());
    if (FAILED(hr)) return hr;
    OwnedBstr text;
    hr = element->get_text(text.Out());
    if (FAILED(hr)) return hr;
    std::unique_ptr<MAPIPropValues> grown;
    hr = GrowLoaded(1, &grown);
    if (FAILED(hr)) return hr;
    // The server keeps the compressed bytes as hexadecimal text; anything else is no RTF.
    hr = AddRecordText(PR_RTF_COMPRESSED, text.Get() ? text.Get() : u"", kRecordOptionPlain, *grown);
    if (hr == kItemRecordNoValue) return MAPI_E_CORRUPT_DATA;
    if (FAILED(hr)) return hr;
    loaded_ = std::move(grown);
  }
  CollectStoredRtfImages();
  if (!bodyTag && !htmlTag) return S_OK;
  if (!htmlTag) {
    deferredBody_ = true;
    return S_OK;
  }
  // The RTF is what was stored: an HTML that does not derive from it leaves the load intact.
  DeriveFromLoadedRtf(0, htmlTag);
  return S_OK;
}
