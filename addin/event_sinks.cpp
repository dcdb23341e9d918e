/*
 * Connects reference-counted IDispatch objects to COM event sources and passes selected events to
 * one owner. A concrete sink gives the base its event interface and the DISPIDs it handles; Advise
 * then finds the matching connection point, and Invoke filters each call before it reaches
 * OnSinkEvent. Sinks also hold references to the objects their events concern, for the owner to
 * read back. Destructors disconnect before they release those objects. Every living sink counts as
 * a lock on the module.
 */
#include "addin/event_sinks.h"

#include <new>

#include "addin/addin_module.h"

namespace {

// The events each sink hands to its owner.
constexpr DISPID kItemOpen = 0xF466;
constexpr DISPID kItemReply = 0xF46C;
constexpr DISPID kItemWrite = 0xF002;
constexpr DISPID kApplicationEvents[] = {0xF006, 0xF007, 0xFB3E, 0xFB41, 0xFB42, 0xFB43, 0xFBA6};
constexpr DISPID kDocumentEvents[] = {0xF00A, 0xF00D, 0xFBAB, 0xFBAF, 0xFBB2, 0xFC8D};
constexpr DISPID kButtonClick = 1;
constexpr DISPID kNewInspector = 0xF001;

// Lets constructors take a reference inside their initializer lists; null passes through, and the
// matching destructors test for it.
template <class T>
T* AddRefed(T* object) {
  if (object != nullptr) object->AddRef();
  return object;
}

}  // namespace

const VARIANT* EventArgument(const DISPPARAMS& params, UINT index) {
  if (params.rgvarg == nullptr || index >= params.cArgs) return nullptr;
  // With cArgs 3, index 0 reads rgvarg[2] and index 2 reads rgvarg[0]. The range test above keeps
  // the unsigned subtraction from wrapping.
  return &params.rgvarg[params.cArgs - 1 - index];
}

EventSinkBase::EventSinkBase(SinkKind kind, REFIID eventInterface, std::initializer_list<DISPID> handled,
                             EventSinkOwner* owner)
    : kind_(kind), eventInterface_(eventInterface), owner_(owner) {
  for (DISPID member : handled) {
    // DISPIDs beyond kMaxHandled are dropped without a sign, and their events would then get
    // DISP_E_MEMBERNOTFOUND. The explorer sink already fills all eight places, so a ninth event
    // needs a larger array.
    if (handledCount_ < kMaxHandled) handled_[handledCount_++] = member;
  }
  AddinModule().Lock();
}

EventSinkBase::~EventSinkBase() {
  // Does nothing when a derived destructor has already disconnected; sinks without a destructor of
  // their own rely on this call.
  Unadvise();
  AddinModule().Unlock();
}

bool EventSinkBase::IsSupportedIID(REFIID iid) const {
  return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, eventInterface_);
}

HRESULT EventSinkBase::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Once the count has reached zero the destructor is running, and an interface handed out then
  // would point to a dying object.
  if (references_ == 0 || !IsSupportedIID(riid)) return E_NOINTERFACE;
  *object = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG EventSinkBase::AddRef() { return static_cast<ULONG>(++references_); }

ULONG EventSinkBase::Release() {
  // The new count is kept in a local because the object, with references_ in it, is gone after the
  // delete.
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT EventSinkBase::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT EventSinkBase::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT EventSinkBase::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

bool EventSinkBase::Handles(DISPID member) const {
  for (size_t i = 0; i < handledCount_; ++i) {
    if (handled_[i] == member) return true;
  }
  return false;
}

HRESULT EventSinkBase::Invoke(DISPID member, REFIID riid, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                              UINT*) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!Handles(member)) return DISP_E_MEMBERNOTFOUND;
  const DISPPARAMS none{};
  // Keeps the sink alive if the handler drops the last outside reference. The matching Release
  // below may delete the sink, so no member may be touched after it.
  AddRef();
  try {
    // The owner receives a reference, so null params are replaced by an empty set, for which
    // EventArgument answers null at any index.
    if (owner_ != nullptr) owner_->OnSinkEvent(kind_, this, member, params != nullptr ? *params : none);
  } catch (...) {
    // An event handler's failure stays in the add-in: Outlook gets S_OK.
  }
  Release();
  return S_OK;
}

bool EventSinkBase::Advise(IUnknown* source) {
  if (source == nullptr) {
    lastResult_ = E_POINTER;
    return false;
  }
  IConnectionPointContainer* container = nullptr;
  lastResult_ = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(lastResult_) || container == nullptr) return false;
  IConnectionPoint* point = nullptr;
  // Asks for the point of this sink's own event interface; a source that does not offer it fails
  // here, and lastResult_ keeps the reason.
  lastResult_ = container->FindConnectionPoint(eventInterface_, &point);
  // The container is needed only for the search; the connection point carries its own reference.
  container->Release();
  if (FAILED(lastResult_) || point == nullptr) return false;
  DWORD cookie = 0;
  lastResult_ = point->Advise(static_cast<IDispatch*>(this), &cookie);
  // point_ and cookie_ are still untouched here, so a failed attempt leaves an earlier connection
  // recorded as it was.
  if (FAILED(lastResult_)) {
    point->Release();
    return false;
  }
  IConnectionPoint* previous = point_;
  // The reference from FindConnectionPoint passes to point_, and Unadvise gives it back.
  point_ = point;
  cookie_ = cookie;
  if (previous != nullptr) previous->Release();
  return true;
}

void EventSinkBase::Unadvise() {
  if (point_ == nullptr || cookie_ == 0) return;
  IConnectionPoint* point = point_;
  const DWORD cookie = cookie_;
  // The fields are cleared before calling out, so an Unadvise that comes in again during the call
  // finds nothing left to disconnect.
  point_ = nullptr;
  cookie_ = 0;
  try {
    lastResult_ = point->Unadvise(cookie);
    point->Release();
  } catch (...) {
    // The source went away meanwhile: the point is forgotten.
  }
}

// The array elements are spelled out because an initializer_list cannot be made from an array; an
// event added to kApplicationEvents must be added here too.
ApplicationEventHandler::ApplicationEventHandler(EventSinkOwner* owner)
    : EventSinkBase(SinkKind::kApplication, vnoutlook::DIID_ApplicationEvents,
                    {kApplicationEvents[0], kApplicationEvents[1], kApplicationEvents[2], kApplicationEvents[3],
                     kApplicationEvents[4], kApplicationEvents[5], kApplicationEvents[6]},
                    owner) {}

ApplicationEventHandler* ApplicationEventHandler::Create(EventSinkOwner* owner) {
  // When the allocation fails the constructor does not run, so null comes back with no module lock
  // taken. The other Create functions work the same way.
  return new (std::nothrow) ApplicationEventHandler(owner);
}

ExplorerEventHandler::ExplorerEventHandler(EventSinkOwner* owner)
    : EventSinkBase(SinkKind::kExplorer, vnoutlook::DIID_ExplorerEvents,
                    {0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF006, 0xF007, 0xF008}, owner) {}

ExplorerEventHandler* ExplorerEventHandler::Create(EventSinkOwner* owner) {
  return new (std::nothrow) ExplorerEventHandler(owner);
}

InspectorsEventHandler::InspectorsEventHandler(EventSinkOwner* owner)
    : EventSinkBase(SinkKind::kInspectors, vnoutlook::DIID_InspectorsEvents, {kNewInspector}, owner) {}

InspectorsEventHandler::~InspectorsEventHandler() {
  // Disconnects while the derived part still exists, so the remembered bulletin is released only
  // after the source has been told to stop sending events.
  Unadvise();
  if (bulletin_ != nullptr) bulletin_->Release();
}

InspectorsEventHandler* InspectorsEventHandler::Create(EventSinkOwner* owner) {
  return new (std::nothrow) InspectorsEventHandler(owner);
}

void InspectorsEventHandler::SetRememberedBulletin(IDispatch* bulletin) {
  IDispatch* previous = bulletin_;
  // The new reference is taken before the old one is dropped; setting the bulletin already held
  // could otherwise destroy it in between.
  bulletin_ = AddRefed(bulletin);
  if (previous != nullptr) previous->Release();
}

namespace {

SinkKind ItemSinkKind(ItemEventHandler::Variant variant) {
  switch (variant) {
    case ItemEventHandler::Variant::kDocument:
      return SinkKind::kItemDocument;
    case ItemEventHandler::Variant::kBulletinTopic:
      return SinkKind::kItemBulletinTopic;
    case ItemEventHandler::Variant::kBulletinReply:
      return SinkKind::kItemBulletinReply;
    case ItemEventHandler::Variant::kPlain:
      break;
  }
  return SinkKind::kItem;
}

// An initializer_list does not own its elements. The static lists keep them alive after the
// return, until the base constructor copies them; a list built in the return statement would
// dangle.
std::initializer_list<DISPID> ItemSinkEvents(ItemEventHandler::Variant variant) {
  static constexpr std::initializer_list<DISPID> kPlain = {kItemOpen, kItemReply};
  static constexpr std::initializer_list<DISPID> kDocument = {kDocumentEvents[0], kDocumentEvents[1],
                                                              kDocumentEvents[2], kDocumentEvents[3],
                                                              kDocumentEvents[4], kDocumentEvents[5]};
  static constexpr std::initializer_list<DISPID> kTopic = {kItemReply};
  static constexpr std::initializer_list<DISPID> kReply = {kItemWrite};
  switch (variant) {
    case ItemEventHandler::Variant::kDocument:
      return kDocument;
    case ItemEventHandler::Variant::kBulletinTopic:
      return kTopic;
    case ItemEventHandler::Variant::kBulletinReply:
      return kReply;
    case ItemEventHandler::Variant::kPlain:
      break;
  }
  return kPlain;
}

}  // namespace

// The variant sets both the kind reported to the owner and the events let through: a topic sink
// forwards only kItemReply, a reply sink only kItemWrite. All variants listen on the same
// interface.
ItemEventHandler::ItemEventHandler(Variant variant, IDispatch* item, EventSinkOwner* owner, IDispatch* replyPost,
                                   IUnknown* bulletinItem)
    : EventSinkBase(ItemSinkKind(variant), vnoutlook::DIID_ItemEvents10, ItemSinkEvents(variant), owner),
      item_(AddRefed(item)),
      replyPost_(AddRefed(replyPost)),
      bulletinItem_(AddRefed(bulletinItem)) {}

ItemEventHandler::~ItemEventHandler() {
  Unadvise();
  // The casts bring the three pointers to one type for the loop. The reply post and bulletin item
  // default to null in Create, hence the test.
  for (IUnknown* held : {static_cast<IUnknown*>(item_), static_cast<IUnknown*>(replyPost_), bulletinItem_}) {
    if (held != nullptr) held->Release();
  }
}

ItemEventHandler* ItemEventHandler::Create(Variant variant, IDispatch* item, EventSinkOwner* owner,
                                           IDispatch* replyPost, IUnknown* bulletinItem) {
  return new (std::nothrow) ItemEventHandler(variant, item, owner, replyPost, bulletinItem);
}

// The button's click carries no folder of its own here, so the sink keeps the folder referenced
// for the handler to read through Folder().
CommandBarButtonEventHandler::CommandBarButtonEventHandler(IDispatch* folder, LONG buttonKind, EventSinkOwner* owner)
    : EventSinkBase(SinkKind::kCommandBarButton, vnoutlook::DIID_CommandBarButtonEvents, {kButtonClick}, owner),
      folder_(AddRefed(folder)),
      buttonKind_(buttonKind) {}

CommandBarButtonEventHandler::~CommandBarButtonEventHandler() {
  Unadvise();
  if (folder_ != nullptr) folder_->Release();
}

CommandBarButtonEventHandler* CommandBarButtonEventHandler::Create(IDispatch* folder, LONG buttonKind,
                                                                   EventSinkOwner* owner) {
  return new (std::nothrow) CommandBarButtonEventHandler(folder, buttonKind, owner);
}
