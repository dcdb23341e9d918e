/*
 * Keeps one registration with the notification object and turns its pending notices into changes
 * on open folders. ProcessChanges obtains the object, creating and registering it on demand,
 * fetches the list for this subscriber id, and passes each notice to ApplyNotice, which finds the
 * folder through the store and either removes it or queues a note. Notices that ApplyNotice
 * accepts are acknowledged; the rest stay pending. SetStore has to come before ProcessChanges,
 * while Open and Close need no store. The free functions at the end are separate: they post a
 * server's removal through a notice object whose slot the caller owns.
 */
#include "server/server_event_channel.h"

#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "platform/mapi/base/errors.h"
#include "platform/win32.h"
#include "state/global_options.h"
#include "server/object_handles.h"
#include "server/server_link_store.h"
#include "server/store_server_link.h"
#include "support/interface_refs.h"
#include "support/lock_order.h"
#include "support/narrow_strings.h"
#include "vnclient/notifications.h"
#include "vnclient/server.h"

namespace {

constexpr ULONG kNoticeIdValue = 1;
constexpr ULONG kRefreshedNoteValue = 1;
constexpr int kSubscriberDraws = 16;
// The posted server notice's layout.
constexpr size_t kNoticeSizeOffset = 0;
constexpr size_t kNoticeClassOffset = 4;
constexpr size_t kNoticeOneOffset = 8;
constexpr size_t kNoticeZeroOffset = 12;
constexpr size_t kNoticeFirstValueOffset = 16;
constexpr size_t kNoticeSecondValueOffset = 20;

bool ChangeNoticesOn() { return (CurrentOptions()->OptionWord2 & kOptions2SubscribeChangeNotices) != 0; }

// Ids handed out while the module is loaded, so that no two channels ever share one. A
// static object, not a heap one: the module is unloaded when its last user frees it, and a
// set held only by the unloaded module's pointer would be lost.
OrderedMutex<LockLevel::kEventChannelIds> g_subscriberMutex;
// Callers hold g_subscriberMutex while they touch the set. Nothing erases from it, so an id stays
// taken even after its channel has closed.
std::set<ULONG>& IssuedSubscribers() {
  static std::set<ULONG> issued;
  return issued;
}

// Copies bytes instead of storing through a cast pointer, because the BYTE buffer has no alignment
// promise for T. Callers spell T out, which fixes the field's width in the layout.
template <class T>
void PutValue(BYTE* notice, size_t offset, T value) {
  std::memcpy(notice + offset, &value, sizeof value);
}

// A removed folder leaves its parent's count, the cache and the parent's tables.
bool ApplyRemoval(ServerChangeFolder* folder) {
  if (folder == nullptr) return false;
  HeldRef<ServerChangeFolder> parent;
  // A top folder has no parent, so it is refused here, before anything has been changed.
  if (FAILED(folder->GetParentFolder(parent.out())) || parent.get() == nullptr) return false;
  parent.get()->AdjustSubfolderCount(-1);
  folder->DeleteCachedObject();
  // Sent last, so that a table reading the parent in response finds the lowered count and no
  // cached child.
  parent.get()->BroadcastChange(kRemovalBroadcastFlags);
  return true;
}

}  // namespace

// The flags are compared whole, not bit by bit, so a value that equals none of the constants gives
// 0. A rename counts for an item but gives 0 for a folder.
int RefreshedNoteKind(LONG flags, bool childIsFolder) {
  using namespace vnclient;
  if (childIsFolder) {
    if (flags == kChangeModified || flags == kChangeMoved || flags == kChangeContent) return kNoteFolderChanged;
    if (flags == kChangeAdded) return kNoteFolderAdded;
    if (flags == kChangeRemoved) return kNoteFolderRemoved;
    return 0;
  }
  if (flags == kChangeModified || flags == kChangeMoved || flags == kChangeRenamed || flags == kChangeContent)
    return kNoteItemChanged;
  if (flags == kChangeAdded) return kNoteItemAdded;
  if (flags == kChangeRemoved) return kNoteItemRemoved;
  return 0;
}

ULONG NewSubscriberId() {
  // Shared by all callers and drawn from only under the lock, since the standard library makes no
  // promise for unsynchronized calls on one generator.
  static std::random_device entropy;
  std::lock_guard lock(g_subscriberMutex);
  for (;;) {
    const ULONG id = static_cast<ULONG>(entropy());
    // insert reports false in `second` for an id already in the set, and the loop then draws
    // again, as it does for 0.
    if (id != 0 && IssuedSubscribers().insert(id).second) return id;
  }
}

ServerEventChannel::~ServerEventChannel() { Close(); }

HRESULT ServerEventChannel::Open() {
  // S_FALSE still passes a SUCCEEDED test, so a caller that must know whether it is subscribed
  // compares with S_OK.
  if (!ChangeNoticesOn()) return S_FALSE;
  if (object_ != nullptr) return S_OK;
  return CreateEventObject();
}

HRESULT ServerEventChannel::CreateEventObject() {
  INotificationObject* object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                                reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  if (object == nullptr) return E_NOINTERFACE;
  // An id once drawn is kept, also across Close, so a later object registers under the same
  // subscriber.
  if (subscriber_ != 0) {
    hr = object->Register(subscriber_, vnclient::kSubscribe, 0, 0);
  } else {
    // A fresh id that another program registered already is drawn again.
    for (int draw = 0; draw < kSubscriberDraws; ++draw) {
      subscriber_ = NewSubscriberId();
      hr = object->Register(subscriber_, vnclient::kSubscribe, 0, 0);
      // Only S_FALSE, the answer for an id in use, leads to another draw; success and real
      // failures both end the loop.
      if (hr != S_FALSE) break;
    }
  }
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  // The old object is given up only once the new one has registered, so a failure above leaves the
  // channel as it was.
  if (object_ != nullptr) object_->Release();
  object_ = object;
  return S_OK;
}

HRESULT ServerEventChannel::GetEventObject(INotificationObject** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const bool existed = object_ != nullptr;
  if (!existed) {
    const HRESULT hr = CreateEventObject();
    if (FAILED(hr)) return hr;
  }
  // This reference belongs to the caller; the channel keeps its own until Close.
  object_->AddRef();
  *object = object_;
  return existed ? S_FALSE : S_OK;
}

void ServerEventChannel::Close() {
  if (object_ == nullptr) return;
  INotificationObject* object = object_;
  // Cleared before the calls out, so a Close that re-enters during them returns at once and the
  // reference is released a single time.
  object_ = nullptr;
  object->Register(subscriber_, vnclient::kUnsubscribe, 0, 0);
  object->Release();
}

bool ServerEventChannel::ApplyNotice(INotificationObject* object, LONG value, BSTR url, HRESULT* lookup,
                                     bool* acted) {
  LONG kind = 0;
  LONG flags = 0;
  // The kind and flags are asked for with this channel's id; if that fails, the notice stays
  // unacknowledged.
  if (FAILED(object->GetNoticeKind(subscriber_, &kind, &flags, value, url))) return false;
  StoreServerLink& link = store_->GetServerLink();
  HeldRef<ServerChangeFolder> folder;
  AString container;
  AString child;
  switch (kind) {
    case vnclient::kNoticeObjectRemoved: {
      // No container or child text is needed here, because the value itself names the folder:
      // class code in the upper bits, object id in the lower. Only S_OK is a match; S_FALSE is
      // not.
      if (link.MatchServerUrl(url, nullptr, nullptr) != S_OK) return false;
      const ULONG code = static_cast<ULONG>(value) >> vnclient::kNoticeValueClassShift;
      *lookup = FindFolderByNumericHandle(*store_, static_cast<int>(code),
                                          static_cast<ULONG>(value) & vnclient::kNoticeValueIdMask, folder.out());
      if (SUCCEEDED(*lookup) && ApplyRemoval(folder.get())) *acted = true;
      break;
    }
    case vnclient::kNoticeObjectRemovedByHandle:
      if (link.MatchServerUrl(url, &container, &child) != S_OK) return false;
      *lookup = store_->FindFolderByHandle(container.GetTextOrEmpty(), folder.out());
      if (SUCCEEDED(*lookup) && ApplyRemoval(folder.get())) *acted = true;
      break;
    case vnclient::kNoticeContainerChanged: {
      if (link.MatchServerUrl(url, &container, &child) != S_OK) return false;
      // Has to run before the look-up: a bulletin's handle is replaced by its board's, and the
      // board is the folder that may be open.
      store_->ResolveTopicUpdateContainer(container);
      *lookup = store_->FindFolderByHandle(container.GetTextOrEmpty(), folder.out());
      if (SUCCEEDED(*lookup) && folder.get() != nullptr) {
        // The child's kind is judged from its handle text, so the child need not be open.
        const int note = RefreshedNoteKind(flags, IsFolderClassText(child.GetTextOrEmpty()) != 0);
        if (note != 0 &&
            SUCCEEDED(folder.get()->AddRefreshedFolderNote(child.GetTextOrEmpty(), kRefreshedNoteValue, note)))
          *acted = true;
      }
      break;
    }
    default:
      break;
  }
  // Reached also when the folder is not open, the look-up failed or the kind is unknown; the
  // notice is then acknowledged without any action.
  return true;
}

HRESULT ServerEventChannel::ProcessChanges() {
  if (!ChangeNoticesOn()) return S_FALSE;
  if (store_ == nullptr) return E_UNEXPECTED;
  HeldRef<INotificationObject> object;
  // S_FALSE, meaning the object existed already, passes this test. The held reference keeps the
  // object alive through the loop even if the channel is closed meanwhile.
  if (FAILED(GetEventObject(object.out())) || !object) return E_NOTIMPL;
  INoticeList* list = nullptr;
  if (FAILED(object->FetchPending(subscriber_, kPendingNoticeMask, kPendingNoticeValue, &list)) || list == nullptr)
    return E_FAIL;
  LONG count = 0;
  list->GetCount(&count);
  HRESULT lookup = S_OK;
  bool acted = false;
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0;
    BSTR url = nullptr;
    if (FAILED(list->GetNotice(i, &value, &url))) continue;
    // `lookup` is overwritten by each notice that reaches a look-up, whereas `acted` stays true
    // once set.
    if (ApplyNotice(object.get(), value, url, &lookup, &acted))
      object->Acknowledge(subscriber_, 0, 0, value, url);
    SysFreeString(url);
  }
  list->Release();
  // The last look-up decides: if the first of two notices acts and the second finds no open
  // folder, the result is that second failure, not S_OK.
  if (FAILED(lookup)) return lookup;
  return count > 0 && acted ? S_OK : S_FALSE;
}

HRESULT CreateServerNoticeObject(IServerNotice** slot) {
  if (slot == nullptr) return E_POINTER;
  if (!(CurrentOptions()->OptionWord2 & kOptions2PostServerNoticeAtRemoval)) return S_FALSE;
  // A filled slot is reused, so the caller must start it at null and release it in the end.
  if (*slot != nullptr) return S_OK;
  return CoCreateInstance(CLSID_ServerNotice, nullptr, CLSCTX_INPROC_SERVER, IID_IServerNotice,
                          reinterpret_cast<void**>(slot));
}

HRESULT PostServerNotice(IServerNotice** slot, IServerObject* server) {
  if (CurrentOptions()->OptionWord2 & kOptions2SuppressServerNotices) return S_FALSE;
  HRESULT hr = CreateServerNoticeObject(slot);
  // Also stops on S_FALSE, when posting is not switched on and the slot may still be null.
  if (hr != S_OK) return hr;
  if (server == nullptr) return E_POINTER;
  // The whole notice is zeroed first: no byte of it carries this process's memory.
  BYTE notice[vnclient::kServerNoticeSize] = {};
  // Both start at 0, so a getter that writes nothing leaves 0 in the notice.
  ULONG serverId = 0;
  ULONG userNumber = 0;
  server->GetId(&serverId);
  server->GetUserNumber(&userNumber);
  // The size takes two bytes, and the class starts at offset 4, so bytes 2 and 3 remain zero.
  PutValue<uint16_t>(notice, kNoticeSizeOffset, static_cast<uint16_t>(vnclient::kServerNoticeSize));
  PutValue<int32_t>(notice, kNoticeClassOffset, kTypeServer);
  PutValue<int32_t>(notice, kNoticeOneOffset, static_cast<int32_t>(kNoticeIdValue));
  PutValue<int32_t>(notice, kNoticeZeroOffset, 0);
  PutValue<uint32_t>(notice, kNoticeFirstValueOffset, serverId);
  PutValue<uint32_t>(notice, kNoticeSecondValueOffset, userNumber);
  ULONG cookie = 0;
  hr = (*slot)->OpenPosting(&cookie);
  if (FAILED(hr)) return hr;
  // The posting is closed whether or not this succeeds, and the result returned is the one from
  // here.
  hr = (*slot)->PostNotice(notice, vnclient::kServerNoticeRemoved, cookie);
  (*slot)->ClosePosting(cookie);
  return hr;
}
