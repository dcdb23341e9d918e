// The native rendition of a mail item: the ".msg" copy of the Outlook message the server keeps
// beside the mail, downloaded once into the cache's item folder under the rendition's handle
// and opened as a standalone message, from which the loader takes values and attachments.
#include <string>

#include "inbound/message_content_loader.h"
#include "inbound/message_file_in_memory.h"
#include "inbound/message_members.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/cache/standalone_messages.h"
#include "storekit/server_object_base.h"
#include "server/object_descriptor.h"
#include "support/data_folders.h"
#include "support/outlook_automation.h"
#include "vnclient/item.h"

namespace {

constexpr const WCHAR* kNativeRenditionName = u"nativemessage";

}  // namespace

HRESULT MessageContentLoader::GetNativeMessageHandle(MAPIPropValues& values) {
  if (!nativeHandle_.empty()) return values.AddStringA(kNativeRenditionHandleTag, AnsiOfWide(nativeHandle_).c_str());
  if (!owner_) return E_UNEXPECTED;
  MAPIObject* cached = nullptr;
  HRESULT hr = owner_->OpenCacheObject(TRUE, &cached);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, tags) = {1, {kNativeRenditionHandleTag}};
  hr = cached->ReadProps(reinterpret_cast<const SPropTagArray*>(&tags), values);
  cached->Release();
  if (SUCCEEDED(hr) && values.Count() && PROP_TYPE(values[values.Count() - 1].ulPropTag) == PT_ERROR)
    return MAPI_W_ERRORS_RETURNED;
  return hr;
}

HRESULT MessageContentLoader::SetNativeMessageHandle(const std::u16string& handle) {
  if (handle.empty()) return E_INVALIDARG;
  nativeHandle_ = handle;
  nativeRendition_ = true;
  if (!owner_) return S_OK;
  MAPIObject* cached = nullptr;
  HRESULT hr = owner_->OpenCacheObject(TRUE, &cached);
  if (FAILED(hr)) return hr;
  const std::string narrow = AnsiOfWide(handle);
  SPropValue value{};
  value.ulPropTag = kNativeRenditionHandleTag;
  value.Value.lpszA = const_cast<char*>(narrow.c_str());
  hr = cached->WriteProps(1, &value);
  // A memory-mode object of a record-only entry kept the handle as it wrote it.
  if (SUCCEEDED(hr) && !cached->WritesAreKept()) hr = cached->SaveChanges(KEEP_OPEN_READWRITE);
  // An object of no entry (a memory-mode entry with a stored image) keeps nothing: the loader
  // holds the handle for this message alone.
  if (hr == E_NOTIMPL) hr = S_OK;
  cached->Release();
  return hr;
}

HRESULT MessageContentLoader::OpenNativeMessage(IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  if (!owner_) return E_UNEXPECTED;
  MAPIPropValues handleValue(1);
  const HRESULT read = GetNativeMessageHandle(handleValue);
  if (read != S_OK || handleValue.Count() == 0 || PROP_TYPE(handleValue[0].ulPropTag) != PT_STRING8 ||
      !handleValue[0].Value.lpszA || !*handleValue[0].Value.lpszA) {
    nativeRendition_ = false;
    return FAILED(read) && read != MAPI_E_NOT_FOUND ? E_UNEXPECTED : E_HANDLE;
  }
  const std::u16string handle = WideOfAnsi(handleValue[0].Value.lpszA);
  if (nativeMessage_ && nativeMessageHandle_ == handle) {
    nativeMessage_->AddRef();
    *message = nativeMessage_;
    return S_OK;
  }
  ReleaseAndClear(nativeMessage_);
  WCHAR path[kPathChars] = {};
  HRESULT hr = MakeItemFilePath(handle.c_str(), kMessageFileExtension, path, 0, kCleanFileName, ITEM_FILE_MODE_LOGGED);
  if (FAILED(hr)) return hr;
  if (IsRootPath(path) || !FileExists(path)) {
    IItemObj* item = nullptr;
    hr = owner_->NewServerItemWithProps(&item);
    if (FAILED(hr)) return hr;
    if (!item) return E_UNEXPECTED;
    OwnedBstr name(kNativeRenditionName);
    IItemObj* rendition = nullptr;
    hr = item->GetSubObject(name.Get(), &rendition);
    item->Release();
    if (FAILED(hr) || !rendition) {
      nativeRendition_ = false;
      return E_HANDLE;
    }
    OwnedBstr handleText(handle.c_str());
    rendition->SetHandle(handleText.Get());
    OwnedBstr file(path);
    rendition->SetContentFile(file.Get());
    ItemSetFlagBits(rendition, kDownloadFlagBits, kDownloadClearedFlags);
    // A failed download shows when the file cannot be opened.
    LONG status = 0;
    rendition->FetchContent(vnclient::kContentRead, &status);
    rendition->Release();
  }
  MAPICacheStore* store = owner_->GetStore();
  MAPIMsgSession* session = store ? store->GetMsgSession() : nullptr;
  if (!session) return E_UNEXPECTED;
  hr = OpenMessageFileInMemory(*session, path, message);
  // A file that is no compound file is no rendition.
  if (hr == STG_E_FILEALREADYEXISTS) {
    nativeRendition_ = false;
    return E_HANDLE;
  }
  if (FAILED(hr) || !*message) return hr;
  nativeMessage_ = *message;
  nativeMessage_->AddRef();
  nativeMessageHandle_ = handle;
  return hr;
}

HRESULT MessageContentLoader::LoadPropsFromNativeMessage() {
  IMessage* message = nullptr;
  HRESULT hr = OpenNativeMessage(&message);
  if (hr == E_HANDLE) return hr;
  if (SUCCEEDED(hr)) {
    hr = CopyPropsFromMessage(message);
    message->Release();
  }
  requests_.clear();
  return hr;
}

HRESULT MessageContentLoader::LoadAttachmentsFromNativeMessage(VNInstancePropOuterPropList& list) {
  IMessage* message = nullptr;
  const HRESULT hr = OpenNativeMessage(&message);
  if (FAILED(hr)) return hr;
  const HRESULT added = AddAttachmentsFromMessage(message, list);
  message->Release();
  return added;
}
