// The add-in's event sinks: small IDispatch objects, one per outgoing event interface of
// Outlook or Office, that connect themselves to a source's connection point and hand the
// events they handle to their owner, the add-in object. Used on Outlook's thread only; only
// the module's lock count is shared with other threads.
#pragma once

#include <initializer_list>

#include "platform/ole.h"
#include "vnoutlook/object_model_ids.h"

// Which sink an event came through.
enum class SinkKind {
  kApplication,
  kExplorer,
  kItem,
  kItemDocument,
  kItemBulletinTopic,
  kItemBulletinReply,
  kCommandBarButton,
  kInspectors,
};

class EventSinkBase;

// What the sinks forward to: the add-in object. A handler may throw; the sink drops it.
class EventSinkOwner {
 public:
  virtual void OnSinkEvent(SinkKind kind, EventSinkBase* sink, DISPID member, const DISPPARAMS& params) = 0;

 protected:
  ~EventSinkOwner() = default;
};

// The argument `index` (0 the first) of an event: DISPPARAMS lists them last first. Null
// when there are fewer arguments.
const VARIANT* EventArgument(const DISPPARAMS& params, UINT index);

// MyIDispatchEventSinkImpl and MyIDispatchEventSinkAdviseImpl in one: the reference count,
// the module lock, IDispatch, and the connection to one source.
class EventSinkBase : public IDispatch {
 public:
  EventSinkBase(const EventSinkBase&) = delete;
  EventSinkBase& operator=(const EventSinkBase&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  // DISP_E_UNKNOWNINTERFACE for a riid other than IID_NULL, DISP_E_MEMBERNOTFOUND for an
  // event the sink does not handle, else S_OK whatever the owner's handler did. The sink
  // holds a reference of its own while the handler runs: a handler may unadvise and release
  // the sink it was called through.
  HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override;

  // Connects to source's connection point of the event interface: true when connected.
  bool Advise(IUnknown* source);
  // Disconnects when connected; nothing otherwise. Failures are recorded, never raised.
  void Unadvise();

  bool IsSupportedIID(REFIID iid) const;
  const IID& EventInterface() const { return eventInterface_; }
  SinkKind Kind() const { return kind_; }
  HRESULT LastAdviseResult() const { return lastResult_; }
  DWORD Cookie() const { return cookie_; }
  EventSinkOwner* Owner() const { return owner_; }

 protected:
  EventSinkBase(SinkKind kind, REFIID eventInterface, std::initializer_list<DISPID> handled, EventSinkOwner* owner);
  // Unadvises; raises nothing. The module's lock count goes down.
  virtual ~EventSinkBase();

 private:
  bool Handles(DISPID member) const;

  static constexpr size_t kMaxHandled = 8;
  LONG references_ = 1;
  SinkKind kind_;
  IID eventInterface_;
  DISPID handled_[kMaxHandled] = {};
  size_t handledCount_ = 0;
  EventSinkOwner* owner_;  // not referenced: the owner outlives its sinks' connections
  HRESULT lastResult_ = S_OK;
  DWORD cookie_ = 0;
  IConnectionPoint* point_ = nullptr;
};

// The concrete sinks. Each is made with a reference count of 1 (the creator's) by its
// Create, which answers null when out of memory.
class ApplicationEventHandler final : public EventSinkBase {
 public:
  static ApplicationEventHandler* Create(EventSinkOwner* owner);

 private:
  explicit ApplicationEventHandler(EventSinkOwner* owner);
};

class ExplorerEventHandler final : public EventSinkBase {
 public:
  static ExplorerEventHandler* Create(EventSinkOwner* owner);

 private:
  explicit ExplorerEventHandler(EventSinkOwner* owner);
};

class InspectorsEventHandler final : public EventSinkBase {
 public:
  static InspectorsEventHandler* Create(EventSinkOwner* owner);
  // The bulletin remembered between a reply and its inspector (referenced, or none).
  void SetRememberedBulletin(IDispatch* bulletin);
  IDispatch* RememberedBulletin() const { return bulletin_; }

 private:
  explicit InspectorsEventHandler(EventSinkOwner* owner);
  ~InspectorsEventHandler() override;
  IDispatch* bulletin_ = nullptr;
};

// A sink on one Outlook item; the document, bulletin-topic and bulletin-reply kinds handle
// other events of the same interface.
class ItemEventHandler : public EventSinkBase {
 public:
  enum class Variant { kPlain, kDocument, kBulletinTopic, kBulletinReply };
  // item and, for a bulletin reply, the reply post and the bulletin's client item object,
  // are referenced by the sink.
  static ItemEventHandler* Create(Variant variant, IDispatch* item, EventSinkOwner* owner,
                                  IDispatch* replyPost = nullptr,
                                  IUnknown* bulletinItem = nullptr);

  IDispatch* Item() const { return item_; }
  IDispatch* ReplyPost() const { return replyPost_; }
  IUnknown* BulletinItem() const { return bulletinItem_; }
  bool preview = false;
  bool locked = false;

 private:
  ItemEventHandler(Variant variant, IDispatch* item, EventSinkOwner* owner, IDispatch* replyPost,
                   IUnknown* bulletinItem);
  ~ItemEventHandler() override;
  IDispatch* item_;
  IDispatch* replyPost_;
  IUnknown* bulletinItem_;
};

class CommandBarButtonEventHandler final : public EventSinkBase {
 public:
  // Kind 0: the folder properties button, the only kind made.
  static constexpr LONG kPropertiesButton = 0;
  static CommandBarButtonEventHandler* Create(IDispatch* folder, LONG buttonKind, EventSinkOwner* owner);

  IDispatch* Folder() const { return folder_; }
  LONG ButtonKind() const { return buttonKind_; }

 private:
  CommandBarButtonEventHandler(IDispatch* folder, LONG buttonKind, EventSinkOwner* owner);
  ~CommandBarButtonEventHandler() override;
  IDispatch* folder_;
  LONG buttonKind_;
};
