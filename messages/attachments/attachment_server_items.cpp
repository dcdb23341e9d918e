// VNMAPIAttachment and the server: its server item (its own, the document's, or a new child
// of the message's item), the local file its data is fetched into, and the names an upload
// gives it.
#include <memory>
#include <vector>

#include "support/ole_holders.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_values.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_object.h"
#include "store/msg_store.h"
#include "support/file_name_text.h"
#include "support/system_strings.h"
#include "support/utf8_text.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kAttachmentClass = u"attachment";
// Below this server version a new attachment item finds its handle in the server list.
constexpr ULONG kServerVersionOwnAttachmentHandles = 0x40001;
// Below this server version Office Open XML content is uploaded as plain bytes.
constexpr ULONG kServerVersionOpenXmlTypes = 0x60000;
// The dot belongs to each entry, so the record's Extension() has to carry it as well for a match.
// The comparison ignores case: ".DOCX" matches the first entry.
constexpr const WCHAR* kOpenXmlExtensions[] = {u".docx", u".xlsx", u".pptx"};

ULONG ServerVersionOf(MAPICacheStore* store) {
  auto* msgStore = dynamic_cast<VNMAPIMsgStore*>(store);
  // A null store, or one of another class, counts as version 0. That lies below both limits above,
  // so the behaviour for older servers is chosen.
  return msgStore ? msgStore->ServerLink().GetServerVersion() : 0;
}

// The UTF-8 bytes of a name as a system string of those bytes, each widened through the
// ANSI code page (the way the client takes a server file name).
std::u16string Utf8BytesAsText(const std::u16string& name) {
  char* utf8 = nullptr;
  WideToUtf8New(name.c_str(), &utf8);
  if (!utf8) return std::u16string();
  // Each UTF-8 byte becomes a character of its own: "é" is the bytes C3 A9, which code page 1252
  // turns into the two characters "Ã©".
  std::u16string widened = WideOfAnsi(utf8);
  delete[] utf8;
  return widened;
}

}  // namespace

// Gives the caller an item to release. An attachment with a server object is opened by its handle;
// one without becomes a new child of the message's item. A server document's attachment first
// takes over the document's reference. On failure *item stays null.
HRESULT VNMAPIAttachment::NewServerItem(IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!message_) return E_UNEXPECTED;
  if (!HasOwnServerObject() && message_->GetFamily() == kFamilyDocument && message_->HasServerId()) {
    // The data of a server document is the document itself.
    VNObjectDescriptorMessage& document = message_->Descriptor();
    // The reference and identity stay in this attachment's descriptor. HasOwnServerObject is asked
    // again right after this block, so the two checks must keep their order.
    descriptor_.SetServerReference(document.GetServerReference());
    descriptor_.SetServerIdentity(document.GetTypeCode(), document.GetBaseTypeCode(), document.GetObjectId());
  }
  if (HasOwnServerObject()) {
    IServerObject* server = nullptr;
    HRESULT hr = message_->GetServerObject(&server);
    // A success without an object is turned into a failure, here and at the calls below, so that
    // *item can be used after any success.
    if (FAILED(hr) || !server) return FAILED(hr) ? hr : E_UNEXPECTED;
    const std::u16string handle = WideOfAnsi(descriptor_.GetServerReference());
    OwnedBstr handleText(handle.c_str());
    IItemObj* opened = nullptr;
    hr = server->OpenItem(handleText.Get(), &opened);
    server->Release();
    if (FAILED(hr) || !opened) return FAILED(hr) ? hr : E_NOINTERFACE;
    OwnedBstr parent(fileInfo_.ParentHandle().c_str());
    opened->SetParentHandle(parent.Get());
    *item = opened;
    return S_OK;
  }
  std::u16string title = descriptor_.GetDisplayName();
  if (title.empty() && !fileInfo_.ServerFileName().empty()) {
    // With no display name, the title comes from the server file name, less its prefix where
    // SkipAttachPrefix finds one. It is kept as the display name, so later calls arrive at the
    // same title.
    const WCHAR* stripped = SkipAttachPrefix(fileInfo_.ServerFileName().c_str());
    title = stripped ? stripped : fileInfo_.ServerFileName();
    descriptor_.SetDisplayName(title);
  }
  if (title.empty()) return E_POINTER;
  IItemObj* messageItem = nullptr;
  HRESULT hr = message_->NewServerItem(&messageItem);
  if (FAILED(hr) || !messageItem) return FAILED(hr) ? hr : E_NOINTERFACE;
  OwnedBstr className(kAttachmentClass);
  IItemObj* child = nullptr;
  hr = messageItem->CreateChild(className.Get(), &child);
  // The message's item was needed only to create the child and is released before the result is
  // looked at, which covers the failing path too.
  messageItem->Release();
  if (FAILED(hr) || !child) return FAILED(hr) ? hr : E_NOINTERFACE;
  OwnedBstr displayName(title.c_str());
  child->SetDisplayName(displayName.Get());
  // The two sources are passed differently: a title goes as it is, a server file name as its UTF-8
  // bytes, each widened to a character.
  const std::u16string fileName =
      fileInfo_.ServerFileName().empty() ? title : Utf8BytesAsText(fileInfo_.ServerFileName());
  OwnedBstr fileNameText(fileName.c_str());
  child->SetFileName(fileNameText.Get());
  *item = child;
  return S_OK;
}

HRESULT VNMAPIAttachment::NewServerItemWithProps(IItemObj** item) {
  const HRESULT hr = NewServerItem(item);
  if (FAILED(hr)) return hr;
  // The record's values can be written only once the item exists. The caller owns the item, as
  // with NewServerItem.
  fileInfo_.SaveToItem(*item);
  return S_OK;
}

HRESULT VNMAPIAttachment::BuildTempFilePath() {
  // The path is made from the message's server handle and the attachment number, so a message
  // without a handle has no temporary path and the call fails.
  const char* handle = message_ ? message_->GetServerHandle() : nullptr;
  if (!handle || !store_) return E_POINTER;
  std::u16string path;
  const HRESULT hr = MakeAttachmentTempPath(handle, GetAttachNumber(), &path);
  if (FAILED(hr)) return hr;
  return fileInfo_.SetPath(path);
}

// Makes the server item and ties it to the local file that takes its content. The caller owns
// *item on success; if the path cannot be made, the item is released here and *item stays null.
HRESULT VNMAPIAttachment::PrepareLocalFile(IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  IItemObj* made = nullptr;
  HRESULT hr = NewServerItem(&made);
  if (FAILED(hr)) return hr;
  // The path is made in the item folder and logged there when the file is new, once.
  hr = BuildTempFilePath();
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  OwnedBstr path(fileInfo_.Path().c_str());
  made->SetContentFile(path.Get());
  // An unknown server version reads as 0 and therefore takes this way as well.
  if (!HasOwnServerObject() && ServerVersionOf(store_) < kServerVersionOwnAttachmentHandles)
    BindToServerAttachment(made);
  *item = made;
  return S_OK;
}

// Searches the message's server attachments for the sought file name, ignoring case. The first
// match ends the search; without one, item and descriptor stay as they were.
void VNMAPIAttachment::BindToServerAttachment(IItemObj* item) {
  const std::u16string sought =
      fileInfo_.ServerFileName().empty() ? descriptor_.GetDisplayName() : fileInfo_.ServerFileName();
  std::vector<std::unique_ptr<MAPIPropValues>> members;
  if (!message_ || sought.empty() || FAILED(message_->LoadServerMembers(PR_MESSAGE_ATTACHMENTS, &members))) return;
  for (const auto& member : members) {
    const int nameAt = member->FindTag(kPropServerFileNameW);
    const int handleAt = member->FindTag(kAttachServerHandleTag);
    // Members lacking either the name or the handle are passed over, as both are needed for a
    // match.
    if (nameAt < 0 || handleAt < 0) continue;
    const SPropValue& name = (*member)[static_cast<ULONG>(nameAt)];
    const SPropValue& handle = (*member)[static_cast<ULONG>(handleAt)];
    if (!name.Value.lpszW || !handle.Value.lpszA || _wcsicmp(name.Value.lpszW, sought.c_str()) != 0) continue;
    const std::u16string handleText = WideOfAnsi(handle.Value.lpszA);
    OwnedBstr handleBstr(handleText.c_str());
    item->SetHandle(handleBstr.Get());
    LONG type = 0, base = 0;
    ULONG objectId = 0;
    item->GetClassCode(&type);
    item->GetBaseClassCode(&base);
    item->GetObjectId(&objectId);
    // The handle is kept in the descriptor too, as the reference by which NewServerItem opens an
    // attachment's own server object.
    descriptor_.SetServerReference(handle.Value.lpszA);
    descriptor_.SetServerIdentity(type, base, objectId);
    return;
  }
}

// The answer of PrepareUploadName steers the rest: at 1 the server file name is stored and the
// method ends, at 0 the steps below follow, and anything else is returned as it came.
HRESULT VNMAPIAttachment::ApplyUploadName(IItemObj* item, MAPIObject* cached) {
  const HRESULT prepared = fileInfo_.PrepareUploadName(item);
  SPropValue value{};
  value.ulPropTag = kPropServerFileNameW;
  // The pointer is taken after PrepareUploadName, which works on the same record, and is good only
  // while the record's name stays unchanged.
  value.Value.lpszW = const_cast<WCHAR*>(fileInfo_.ServerFileName().c_str());
  auto store = [&]() -> HRESULT {
    // Without an open cached object the value goes through SetPropAndSave, which opens one for
    // itself.
    if (!cached) return SetPropAndSave(value);
    HRESULT hr = cached->SetProps(1, &value, nullptr);
    if (SUCCEEDED(hr)) hr = cached->SaveChanges(KEEP_OPEN_READWRITE | kSaveLeaveRootUncommitted);
    return hr;
  };
  if (prepared == 1) return store();
  if (prepared != 0) return prepared;
  HRESULT result = S_OK;
  // At 0 the name is stored only if the cached object has none yet, so a stored name is not
  // overwritten.
  if (cached && !fileInfo_.ServerFileName().empty() && !cached->HasPropId(kPropServerFileNameW)) result = store();
  if (item && ServerVersionOf(store_) < kServerVersionOpenXmlTypes) {
    for (const WCHAR* extension : kOpenXmlExtensions) {
      if (_wcsicmp(fileInfo_.Extension().c_str(), extension) != 0) continue;
      OwnedBstr octets(kMimeTypeOctetStream);
      item->SetContentType(octets.Get());
    }
  }
  return result;
}

HRESULT VNMAPIAttachment::GetUploadName(std::string* out) {
  return EncodeUploadName(fileInfo_.ServerFileName(), GetAttachNumber(), descriptor_.GetDisplayName(), out);
}

bool VNMAPIAttachment::IsImageFile() const { return IsImageFileOf(fileInfo_.MimeTag(), fileInfo_.LongName()); }

bool VNMAPIAttachment::IsImage() const { return IsImageOf(fileInfo_.MimeTag(), fileInfo_.LongName()); }
