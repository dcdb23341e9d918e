// What the tables reach of a provider object (a folder, message, attachment or recipient of
// the store) behind a row: its identity through IID_ProviderObject, and for messages the
// private message interface with the fields the row property provider, the row collection
// and the row cache read. The object classes implement these; the tables hold rows only as
// IMAPIProp and ask for these interfaces.
#pragma once

#include "platform/mapi.h"
#include "storekit/server_object_base.h"
#include "storekit/vncms_interfaces.h"

// Answered by provider objects of this module with their IProviderObject, with a reference
// added.
inline constexpr IID IID_ProviderObject = {0x334BE755, 0xA334, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x90}};

// The in-process way from a COM object back to the provider object it is. Any object may
// answer the identifier (another provider's, another copy of this library, anything MAPI
// hands back), so the pointer it answers is never cast: GetProviderObject first makes sure it
// is this module's own implementation, and only then asks it for the object.
struct IProviderObject : public IUnknown {
  // The provider object; no reference is added (the caller holds the interface's).
  virtual VNMAPICommon* GetSelf() = 0;
};

// The IProviderObject of one provider object, held as a member of it: it shares the object's
// reference count and hands every other identifier to the object's own QueryInterface, so
// the object keeps one COM identity.
class ProviderObjectInterface final : public IProviderObject {
 public:
  ProviderObjectInterface(VNMAPICommon& self, IUnknown& identity) : self_(&self), identity_(&identity) {}
  ProviderObjectInterface(const ProviderObjectInterface&) = delete;
  ProviderObjectInterface& operator=(const ProviderObjectInterface&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  VNMAPICommon* GetSelf() override;

  // The interface as QueryInterface hands it out (the caller adds the reference).
  IProviderObject* Get() { return this; }
  // Answers IID_ProviderObject: the interface with a reference added.
  HRESULT Hand(void** object);

  // Whether an interface pointer is this module's ProviderObjectInterface. Only the pointer's
  // method table is read; nothing in the object is called.
  static bool IsOwnInterface(const IUnknown* answered);

 private:
  // The probe that shows this module's method table; it stands for no object.
  ProviderObjectInterface() = default;

  VNMAPICommon* self_ = nullptr;
  IUnknown* identity_ = nullptr;
};

// The instance key of every provider object is this long.
constexpr ULONG kInstanceKeySize = 16;

// The provider message as the tables read it. The accessors read the message's own fields,
// its descriptor's store of computed values and its item data; they are called in-process
// only, so they stay behind the published interface's own methods, which other modules call
// by slot.
struct VNMapiMessageRow : public IVNMapiMessage {
  // The 4-byte record number of the descriptor's record key.
  virtual ULONG GetObjectNumber() = 0;
  // The message's row in its folder's contents row cache; -1 when it has none.
  virtual LONG GetCacheSlot() = 0;
  virtual void SetCacheSlot(LONG slot) = 0;
  // Sets the slot and answers the one held before, in one step: a row cache's reorder moves
  // the slot of every row.
  virtual LONG ExchangeCacheSlot(LONG slot) {
    const LONG held = GetCacheSlot();
    SetCacheSlot(slot);
    return held;
  }

  // Texts of the message: null or empty when it has none.
  virtual const WCHAR* GetMessageClassText() = 0;
  virtual const WCHAR* GetSubjectText() = 0;
  // The parent name the message carries itself; null when it carries none.
  virtual const WCHAR* GetOwnParentName() = 0;
  // The display name of the parent folder; null without a parent folder.
  virtual const WCHAR* GetParentFolderName() = 0;
  // Zero when unset.
  virtual FILETIME GetDeliveryTime() = 0;
  // -1 when unknown.
  virtual LONG GetMessageSize() = 0;

  // The descriptor's store of computed values: found by exact tag (null when absent); a set
  // replaces the value of the same tag or adds a copy, and fails when the store is full.
  virtual const SPropValue* FindExtraProp(ULONG tag) = 0;
  virtual HRESULT SetExtraProp(const SPropValue& value) = 0;
  // The descriptor's subject without its reply or forward prefix; null when there is none.
  virtual const WCHAR* GetNormalizedSubject() = 0;

  // The item data's getters: 0 when the value was computed into the descriptor's store,
  // non-zero when it cannot be (1 without server data, E_NOTIMPL for kinds it does not serve).
  virtual HRESULT GetDefaultedProp(ULONG tag) = 0;
  virtual HRESULT GetPostedDate(ULONG tag) = 0;
  virtual HRESULT GetSenderName(ULONG tag) = 0;
  virtual HRESULT GetDisplayTo(ULONG tag) = 0;
  // Also remembers the date as the message's delivery time.
  virtual HRESULT GetReceivedDate(ULONG tag) = 0;
  virtual HRESULT GetHasAttach(ULONG tag) = 0;
  virtual HRESULT GetCalendarProp(ULONG tag) = 0;
};

// The provider object behind a row, with a reference the caller releases; null when the row
// is not a provider object of this module (whatever it answers to IID_ProviderObject).
VNMAPICommon* GetProviderObject(IUnknown* row);
// The message behind a row, with a reference the caller releases; null when it is none.
VNMapiMessageRow* GetRowMessageObject(IUnknown* row);
