/*
 * Turns a server item into a message whose text, HTML and RTF bodies are generated when they are
 * opened. BeforeOpenProperty diverts those tags to BuildBodyStream, which fetches the server item,
 * asks the virtual AppendBodyNote for leading text and passes both to BuildSummaryBodyStream. A
 * posted message differs in its state flags and in that note. DisplayItemSummary runs the whole
 * life of a summary: temporary folder, load, display, removal from the cache, release.
 */
#include "messages/pages/summary_message.h"

#include <new>

#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/vnclient.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/message_save.h"
#include "messages/pages/summary_bodies.h"
#include "messages/pages/summary_item_reads.h"
#include "messages/pages/summary_strings.h"
#include "store/msg_store.h"
#include "store/outlook_folder_url.h"
#include "state/service_settings.h"
#include "server/container_lineage.h"
#include "support/interface_refs.h"
#include "support/outlook_automation.h"


namespace {

constexpr ULONG kSummaryFlags = kMsgSummary | kMsgReadOnly;  // 33
constexpr ULONG kPostedFlags = kMsgNotification;             // 16

// RTF is matched by the whole tag, the other two by property id alone, so the type doesn't matter:
// 0x1000001E and 0x1000001F both count as the text body.
bool IsGeneratedBody(ULONG tag) {
  return tag == PR_RTF_COMPRESSED || PROP_ID(tag) == kSummaryBodyId || PROP_ID(tag) == kSummaryHtmlId;
}

// The user is told that the summary about to be shown may be incomplete: the item's data
// could not be fetched (the server's code and the item's name).
void NotifyItemDataNotRetrieved(VNMAPIMessage& message, LONG status) {
  VNMAPIMsgStore* store = MessageStoreOf(message);
  // Without a store there is nobody to notify, and the summary goes on silently.
  if (!store) return;
  store->Notifier().Notify(IDS_ITEM_DATA_NOT_RETRIEVED, static_cast<int>(status),
                           message.Descriptor().GetDisplayName().c_str());
  store->Release();
}

}  // namespace

VNMAPISummaryMessage::VNMAPISummaryMessage(VNMAPIFolder* folder) : VNMAPISummaryMessage(folder, kSummaryFlags) {}

// The public constructors end here, so a posted message adds 16 in place of the summary's 33.
VNMAPISummaryMessage::VNMAPISummaryMessage(VNMAPIFolder* folder, ULONG stateFlags) : VNMAPIMessage(folder) {
  AddStateFlags(stateFlags);
}

// Clears the one bit and keeps the rest. Both ways of opening call it after the base load, so a
// bit set during that load is cleared too.
void VNMAPISummaryMessage::StopTracking() {
  Descriptor().SetFlags(Descriptor().GetFlags() & ~kDescriptorTracking);
}

HRESULT VNMAPISummaryMessage::OpenFromCacheEntry(const BYTE* entryId, ULONG flags) {
  const HRESULT result = VNMAPIMessage::OpenFromCacheEntry(entryId, flags);
  if (SUCCEEDED(result)) StopTracking();
  return result;
}

HRESULT VNMAPISummaryMessage::LoadFromServerItem(IItemObj* item, MAPIDirectory* directory,
                                                 MAPITableRowCache* rowCache) {
  if (item) {
    // Read before the base load, so the GetParentHandle overrides already answer with this path
    // while the load runs.
    containerPath_ = ReadItemText(item, &IItemObj::GetParentHandle);
    containerPathA_.assign(containerPath_.begin(), containerPath_.end());
  }
  const HRESULT result = VNMAPIMessage::LoadFromServerItem(item, directory, rowCache);
  if (FAILED(result)) return result;
  AddStateFlags(kMsgNew);
  StopTracking();
  return result;
}

HRESULT VNMAPISummaryMessage::AddPropTags(ULONG flags, MAPIPropTagArray2& tags, MAPIObject* object) {
  const HRESULT hr = VNMAPIMessage::AddPropTags(flags, tags, object);
  // AddTagIfNew keeps the tag from being listed twice when the base has already added it.
  return FAILED(hr) ? hr : tags.AddTagIfNew(PR_INTERNET_CPID);
}

HRESULT VNMAPISummaryMessage::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  // The HTML bodies are UTF-8: the message says so to whoever renders them, loaded from its
  // item or opened from the cache (a posted message of the Inbox) alike.
  if (tag == PR_INTERNET_CPID && (!object || object->ObjectType() == MAPI_MESSAGE)) {
    const HRESULT added = values.AddNumber(tag, static_cast<LONG>(kSummaryHtmlCodePage));
    return FAILED(added) ? added : kHandled;
  }
  return VNMAPIMessage::ComputeProp(tag, values, object);
}

// The base answers while no path has been read, as after OpenFromCacheEntry, which sets none.
// Otherwise the pointer is into the message's own string and is good only until the next
// LoadFromServerItem.
const char* VNMAPISummaryMessage::GetParentHandleA() {
  return containerPathA_.empty() ? VNMAPIMessage::GetParentHandleA() : containerPathA_.c_str();
}

const WCHAR* VNMAPISummaryMessage::GetParentHandleW() {
  return containerPath_.empty() ? VNMAPIMessage::GetParentHandleW() : containerPath_.c_str();
}

HRESULT VNMAPISummaryMessage::OpenAttachmentDirectory(ULONG, MAPIDirectory** directory) {
  if (directory) *directory = nullptr;
  return STG_E_FILENOTFOUND;
}

HRESULT VNMAPISummaryMessage::OpenRecipientDirectory(ULONG, MAPIDirectory** directory) {
  if (directory) *directory = nullptr;
  return STG_E_FILENOTFOUND;
}

HRESULT VNMAPISummaryMessage::BeforeOpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                                                 IUnknown** result, MAPIObject* object) {
  // A request with MAPI_CREATE goes to the base even for a body tag, because the generated stream
  // has nowhere to store what is written.
  if ((flags & MAPI_CREATE) || !IsGeneratedBody(tag))
    return VNMAPIMessage::BeforeOpenProperty(tag, iid, interfaceOptions, flags, result, object);
  const HRESULT built = BuildBodyStream(tag, iid, result);
  // Success becomes kHandled, the answer ComputeProp also gives for a value it has served itself.
  return FAILED(built) ? built : kHandled;
}

HRESULT VNMAPISummaryMessage::AppendBodyNote(ULONG, std::u16string* note) {
  note->clear();
  return S_OK;
}

// The item is fetched anew on each call, so the page follows the server's present data. A failing
// note stops the body; an empty one does not.
HRESULT VNMAPISummaryMessage::BuildBodyStream(ULONG tag, const IID* iid, IUnknown** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  HeldRef<IItemObj> item;
  HRESULT hr = NewServerItemWithProps(item.out());
  if (FAILED(hr)) return hr;
  if (!item) return E_FAIL;
  std::u16string note;
  hr = AppendBodyNote(tag, &note);
  if (FAILED(hr)) return hr;
  MAPICacheStore* store = GetStore();
  // The session stays null for a message without a store.
  MAPIMsgSession* session = store ? store->GetMsgSession() : nullptr;
  const int versionFlag = static_cast<int>(GetSettingCanQueryVersionComment());
  return BuildSummaryBodyStream(item.get(), Descriptor().GetBaseTypeCode(), tag, note, versionFlag, session, iid,
                                result);
}

HRESULT VNMAPISummaryMessage::Display() {
  IDispatch* item = nullptr;
  const HRESULT found = GetOutlookItemBody(&item);
  if (FAILED(found)) return found;
  if (!item) return S_OK;
  // The registration spans just the display call and is undone whether or not that call succeeds.
  RegisterOpenBody(0);
  const HRESULT shown = DispCallDisplay(item);
  UnregisterOpenBody();
  item->Release();
  return shown;
}

VNMAPIPostedMessage::VNMAPIPostedMessage(VNMAPIFolder* folder) : VNMAPISummaryMessage(folder, kPostedFlags) {}

// Goes from the item to its first container, from there to the container's lineage, and from the
// lineage to the folder address. A step that fails returns S_OK with the note empty, so the body
// still opens without it.
HRESULT VNMAPIPostedMessage::AppendBodyNote(ULONG tag, std::u16string* note) {
  note->clear();
  HeldRef<IItemObj> item;
  if (FAILED(NewServerItemWithProps(item.out())) || !item) return S_OK;
  HeldRef<IItemObj> source;
  if (FAILED(GetFirstContainer(item.get(), source.out())) || !source) return S_OK;
  VNMAPIMsgStore* store = MessageStoreOf(*this);
  if (!store) return S_OK;
  std::u16string url;
  HeldRef<IItemCollection> lineage;
  HRESULT found = FetchDocumentToMessage(store->ServerLink(), 0, source.get(), lineage.out());
  // A fetch that succeeds without a lineage leaves url empty, which the test after the release
  // catches.
  if (SUCCEEDED(found) && lineage) found = BuildOutlookFolderUrl(store->Config(), lineage.get(), &url);
  // Released before the results are looked at, so the returns below need no cleanup.
  store->Release();
  if (FAILED(found) || url.empty()) return S_OK;
  *note =
      tag == PR_RTF_COMPRESSED || PROP_ID(tag) == kSummaryHtmlId ? MakePostedNoteHtml(url) : MakePostedNoteText(url);
  return note->empty() ? E_OUTOFMEMORY : S_OK;
}

// The returned result is that of the preparation and the load; what Display answers is dropped.
HRESULT DisplayItemSummary(VNMAPIMessage* message) {
  if (!message || !message->GetFolderStore()) return E_INVALIDARG;
  // The summary is shown from a temporary top folder of the store: it belongs to no folder
  // the user sees, and its cached object goes when it has been shown.
  auto* topFolder = new (std::nothrow) VNMAPIFolder(message->GetFolderStore());
  if (!topFolder) return E_OUTOFMEMORY;
  HeldRef<IVNMapiFolder> topFolderRef(static_cast<IVNMapiFolder*>(topFolder));
  HRESULT hr = topFolder->OpenFromCacheEntry(nullptr);
  if (FAILED(hr)) return hr;
  HeldRef<IItemObj> item;
  hr = message->NewServerItemWithProps(item.out());
  if (FAILED(hr)) return hr;
  if (!item) return E_FAIL;
  // A failed fetch still shows the summary of what the message knows, after the notice.
  LONG status = 0;
  // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE also
  // brings the notice.
  if (item->Fetch(&status) != S_OK) NotifyItemDataNotRetrieved(*message, status);
  auto* summary = new (std::nothrow) VNMAPISummaryMessage(topFolder);
  if (!summary) return E_OUTOFMEMORY;
  hr = summary->LoadFromServerItem(item.get(), nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    summary->Display();
    // With its directory entry: in the memory cache the object lives in that entry.
    summary->DeleteOwnCachedObject();
  }
  // Reached after a failed load as well, so the summary is released on both paths, and after its
  // cached object has been deleted.
  static_cast<IMessage*>(summary)->Release();
  return hr;
}
