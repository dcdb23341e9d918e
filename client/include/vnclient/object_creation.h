// The object-creation service of a server object and its check-in dialog for new
// containers. NewObject decides whether a new object needs the dialog: it is given a result
// object (an item collection holding the new object's item) and a kind with flags; an out
// value of 0 means the client has nothing more to ask. The dialog host has a settings object
// (owner window, context name) and a data object (the parent container's item and the
// result object); Run shows the dialog and reports its result code, or none.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IItemObj;

namespace vnclient {

// NewObject kinds and flags.
constexpr LONG kNewObjectContainer = 3;
constexpr LONG kNewObjectInteractive = 2;
constexpr LONG kNewObjectNoConfirmations = 0x10;

// The dialog's result codes.
constexpr LONG kCheckinAccepted = 2;
constexpr LONG kCheckinAcceptedAndOpened = 3;
constexpr LONG kCheckinCancelled = -1;
constexpr LONG kCheckinNothingDone = 0;

// The values of an item's creation check (IItemObj::CheckCreation).
constexpr LONG kCreationCheckContainer = 1;

}  // namespace vnclient

constexpr IID IID_IObjectCreationService = {0x5B0E7A41, 0x2C6D, 0x4F1E, {0x9A, 0x3B, 0x71, 0x0C, 0x4E, 0x28, 0xD5, 0x90}};
constexpr IID IID_ICheckinDialogHost = {0x5B0E7A42, 0x2C6D, 0x4F1E, {0x9A, 0x3B, 0x71, 0x0C, 0x4E, 0x28, 0xD5, 0x90}};
constexpr IID IID_IDialogSettings = {0x5B0E7A43, 0x2C6D, 0x4F1E, {0x9A, 0x3B, 0x71, 0x0C, 0x4E, 0x28, 0xD5, 0x90}};
constexpr IID IID_IDialogData = {0x5B0E7A44, 0x2C6D, 0x4F1E, {0x9A, 0x3B, 0x71, 0x0C, 0x4E, 0x28, 0xD5, 0x90}};

struct IDialogSettings : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContextName(BSTR context) = 0;
};

struct IDialogData : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetParentItem(IItemObj* parent) = 0;
  // The result object (IItemCollection) whose first item is the object being created.
  virtual HRESULT STDMETHODCALLTYPE SetResultObject(IUnknown* result) = 0;
};

struct ICheckinDialogHost : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetSettings(IDialogSettings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetData(IDialogData** data) = 0;
  // *result: VT_I4 with the result code, VT_EMPTY when the dialog reported none. With an
  // accepted result the name the user gave is the created object's display name.
  virtual HRESULT STDMETHODCALLTYPE Run(VARIANT* result) = 0;
};

struct IObjectCreationService : public IDispatch {
  // result: VT_DISPATCH of the result object.
  virtual HRESULT STDMETHODCALLTYPE NewObject(VARIANT result, LONG kind, LONG flags, LONG* answer) = 0;
  // The dialog of an operation ("NewObject", "DocCheckin").
  virtual HRESULT STDMETHODCALLTYPE GetDialog(BSTR operation, ICheckinDialogHost** dialog) = 0;
};
