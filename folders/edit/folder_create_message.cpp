// CreateMessage: an associated message in the local cache with MAPI_ASSOCIATED; otherwise, in
// a server collection, the drag-and-drop mode and, once per folder object, the access-list
// check; the new message carries the mode for its upload.
#include "folders/edit/folder_checkin.h"

#include <new>

#include "folders/folder_object.h"
#include "messages/associated_message.h"
#include "messages/message_object.h"
#include "messages/new_message.h"
#include "state/global_options.h"
#include "state/service_settings.h"
#include "support/registry_keys.h"

namespace {

constexpr const WCHAR* kCheckAclSetting = u"CreateMessage.CheckAcl";

}  // namespace

HRESULT VNMAPIFolder::CreateMessageBody(LPCIID lpInterface, ULONG flags, LPMESSAGE* message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  // Associated messages live only in the local cache: no check-in, no access check.
  if (flags & MAPI_ASSOCIATED) {
    VNMAPIAssociatedMessage* associated = nullptr;
    HRESULT hr = CreateAssociatedMessage(&associated);
    if (FAILED(hr)) return hr;
    hr = static_cast<IMessage*>(associated)->QueryInterface(lpInterface ? *lpInterface : IID_IMessage,
                                                            reinterpret_cast<void**>(message));
    associated->Release();
    return hr;
  }
  ULONG mode = 0;
  if (GetKind() >= kFolderKindCollection) {
    const HRESULT started = StartCheckin(false, flags, &mode);
    if (FAILED(started)) return started;
    if (mode == kFolderFlagCheckinMode) {
      checkinActive_ = true;
      SetCheckinControlBits(kCheckinDialogRunning);
    } else if (mode == kFolderFlagUploadMode) {
      SetCheckinControlBits(kCheckinUploadRunning);
    }
    if (!(flags_ & kFolderFlagAccessChecked)) {
      flags_ |= kFolderFlagAccessChecked;
      VNClientRegistryKey settings(kServiceSettingsSection);
      if (settings.QueryDword(kCheckAclSetting, 1) != 0 && UserHasCreateRight() == 0) flags_ |= kFolderFlagNoCreateRight;
    }
    if (flags_ & kFolderFlagNoCreateRight) return E_ACCESSDENIED;
  }
  // Server folders make messages whose commit goes to the server or the upload queue; the
  // posted-items folder makes its own kind of message, whose bodies show the item it names.
  VNMAPIMessage* created = GetKind() >= kFolderKindCollection
                               ? new (std::nothrow) VNMAPIMessageNew(this, mode == kFolderFlagUploadMode)
                               : NewMessageObject();
  if (!created) return E_OUTOFMEMORY;
  HRESULT hr = created->CreateCacheEntry();
  if (SUCCEEDED(hr)) {
    if (mode == kFolderFlagCheckinMode) created->AddAuxFlags(kNewMessageCheckin);
    if (mode == kFolderFlagUploadMode) created->AddAuxFlags(kNewMessageUpload);
    hr = created->QueryInterface(lpInterface ? *lpInterface : IID_IMessage, reinterpret_cast<void**>(message));
  }
  static_cast<IMessage*>(created)->Release();
  return hr;
}
