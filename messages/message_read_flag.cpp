// IMessage::SetReadFlag: the read flag of a posted item's summary is kept in the cache and
// counted in its folder's unread count; other messages keep no read state of their own.
#include "folders/folder_changes.h"
#include "folders/folder_item_data.h"
#include "folders/folder_object.h"
#include "messages/message_object.h"

HRESULT VNMAPIMessage::SetReadFlag(ULONG ulFlags) {
  MessageLockScope lock(this);
  if (stateFlags_ & kMsgReadOnly) return E_ACCESSDENIED;
  const bool clear = (ulFlags & CLEAR_READ_FLAG) != 0;
  // Only a posted item's summary can be marked read; Outlook asks every message it shows, and
  // the others answer that nothing was to be done.
  const bool posted = (stateFlags_ & kMsgNotification) != 0;
  if (!clear && !posted) return S_OK;

  static const SizedSPropTagArray(1, kFlagsTag) = {1, {PR_MESSAGE_FLAGS}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // The flags the message shows: a server item's come from its item data, not the cache.
  HRESULT hr = GetPropsInternal(reinterpret_cast<const SPropTagArray*>(&kFlagsTag), 0, &count, &values, TRUE);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  LONG flags = (count == 1 && values[0].ulPropTag == PR_MESSAGE_FLAGS) ? values[0].Value.l : 0;
  MAPIFreeBuffer(values);
  const bool isRead = (flags & MSGFLAG_READ) != 0;
  if (clear == !isRead) return S_OK;
  flags = clear ? (flags & ~MSGFLAG_READ) : (flags | MSGFLAG_READ);
  const LONG unreadChange = clear ? 1 : -1;

  SPropValue written{};
  written.ulPropTag = PR_MESSAGE_FLAGS;
  written.Value.l = flags;
  hr = SetPropsInternal(1, &written, nullptr);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // The flags the message computes from its item data follow the stored value.
  itemData_.AbsorbWrittenProp(written);
  OnReadFlagChanged();
  if (posted && folder_) {
    FolderItemData& counts = folder_->ItemData();
    const LONG unread = counts.GetUnreadCount();
    if (unread >= 0) counts.SetUnreadCount(unread + unreadChange < 0 ? 0 : unread + unreadChange);
    folder_->BroadcastChange(folder_change::kContentsRowModified | folder_change::kContentCounts,
                             static_cast<IMessage*>(this), nullptr, nullptr);
  }
  return S_OK;
}
