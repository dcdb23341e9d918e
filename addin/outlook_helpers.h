// Calls into Outlook's object model that reach the provider's private folder and message
// interfaces behind Outlook's objects, and the few Outlook lookups the add-in shares. On
// Outlook's thread only.
#pragma once

#include "platform/mapi.h"
#include "platform/ole.h"
#include "storekit/vncms_interfaces.h"

inline constexpr const WCHAR* kDocumentMessageClass = u"IPM.Document";
// Outlook's answer when no object is there to ask.
inline constexpr HRESULT kNoOutlookObject = 1;
// GetUpperUserName's buffer.
inline constexpr size_t kUpperUserNameBytes = 32;

// The dispatch object a call answered (AddRef'd), or null; the value is cleared.
IDispatch* TakeDispatch(VARIANT& value);
// The object's MAPIOBJECT property as IUnknown (AddRef'd); the call's failure, or
// E_NOINTERFACE when it answers no object.
HRESULT GetMapiObject(IDispatch* object, IUnknown** mapiObject);
// The Outlook folder's MAPIOBJECT asked for IVNMapiFolder: E_UNEXPECTED when it does not
// answer it; the MAPIOBJECT read's failure when that fails.
HRESULT GetVnMapiFolder(IDispatch* folder, IVNMapiFolder** vnFolder);
// The item's provider message. messageClass "IPM.Document": only the document item
// interface; another class: only the mail item interface; none: mail, document, post and
// appointment item in that order. A message Outlook holds outside the provider is opened
// again through the explorer's current provider folder by its PR_ENTRYID.
HRESULT GetVnMapiMessage(IDispatch* item, IDispatch* explorer, IVNMapiMessage** message,
                         const WCHAR* messageClass = nullptr);
// 1 without an Application; else Outlook's answer (the object AddRef'd).
HRESULT GetActiveExplorer(IDispatch* application, IDispatch** explorer);
HRESULT GetInspectors(IDispatch* application, IDispatch** inspectors);
// The Windows user name in upper case, at most 32 bytes, zero-filled first.
void GetUpperUserName(char (&buffer)[kUpperUserNameBytes]);

template <class T>
void ReleaseAndClear(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}
