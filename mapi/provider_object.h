// What the tables reach of a provider object (a folder, message, attachment or recipient of
// the store) behind a row: its identity through IID_ProviderObject, and for messages the
// private message interface with the fields the row property provider, the row collection
// and the row cache read. The object classes implement these; the tables hold rows only as
// IMAPIProp and ask for these interfaces.
#pragma once

#include "platform/mapi.h"
#include "provider/server_object_base.h"
#include "provider/vncms_interfaces.h"

// Hands out the provider object itself, with a reference added.
inline constexpr IID IID_ProviderObject = {0x334BE755, 0xA334, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x90}};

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
// is not a provider object.
VNMAPICommon* GetProviderObject(IUnknown* row);
// The message behind a row, with a reference the caller releases; null when it is none.
VNMapiMessageRow* GetRowMessageObject(IUnknown* row);
