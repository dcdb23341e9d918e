// The provider's published interfaces: the private COM interfaces of its store, folders and
// messages, which the add-in and other client programs ask Outlook's MAPI objects for. Each
// continues its MAPI interface in MAPI's published order; the own methods follow in the
// order given here, and callers reach them by that order.
#pragma once

#include "platform/mapi.h"

inline constexpr IID IID_IVNMsgStore = {0xE3526422, 0x7888, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};
inline constexpr IID IID_IVNMapiFolder = {0xE3526423, 0x7888, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};
inline constexpr IID IID_IVNMapiMessage = {0xE3526424, 0x7888, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

struct IVNMapiFolder;

// The message store.
struct IVNMsgStore : public IMsgStore {
  // Refreshes the folder the entry identifier names (the folder's refresh flags).
  virtual HRESULT STDMETHODCALLTYPE RefreshFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) = 0;
  // The store's entry identifier as upper-case hexadecimal in a new system string; the
  // second text, when asked, is the same.
  virtual HRESULT STDMETHODCALLTYPE GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) = 0;
  // The provider folder that shows the server object of a desktop-client item.
  virtual HRESULT STDMETHODCALLTYPE OpenServerItem(ULONG ulFlags, IUnknown* item, IMAPIFolder** folder) = 0;
  // Keeps Outlook's Application object for the store's thread; null only releases (1).
  virtual HRESULT STDMETHODCALLTYPE SetOutlookApplication(IUnknown* application) = 0;
};

// A folder of the store.
struct IVNMapiFolder : public IMAPIFolder {
  // Flag 4 refreshes the contents, flag 2 the hierarchy.
  virtual HRESULT STDMETHODCALLTYPE Refresh(ULONG ulFlags) = 0;
  // Adds a child folder for a server object to the top folder (the second argument is not used).
  virtual HRESULT STDMETHODCALLTYPE AddShortcutFolder(IUnknown* serverObject, LPVOID reserved, ULONG ulFlags,
                                                      IVNMapiFolder** folder) = 0;
  // The folder's entry identifier as upper-case hexadecimal; the store's too when asked.
  virtual HRESULT STDMETHODCALLTYPE GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) = 0;
  // "Inbox-1" or "Contacts-1".
  virtual HRESULT STDMETHODCALLTYPE OpenSpecialFolder(LPCWSTR name, IVNMapiFolder** folder) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisplayMessageSummary(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutlookApplication(IUnknown* application) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutlookFolder(IDispatch** folder) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProcessFlag(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearProcessFlag() = 0;
};

// A message of the store.
struct IVNMapiMessage : public IMessage {
  // Reloads the message from its server item (an item or a property list object, or null).
  virtual HRESULT STDMETHODCALLTYPE RefreshFromServerItem(ULONG ulFlags, IUnknown* source) = 0;
  // The message's entry identifier as upper-case hexadecimal; the store's too when asked.
  virtual HRESULT STDMETHODCALLTYPE GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisplaySummary(ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutlookItem(IDispatch** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterOpen(ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterOpen() = 0;
  // Locks or unlocks the server document.
  virtual HRESULT STDMETHODCALLTYPE SetLock(LONG mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunItemCommand() = 0;
};
