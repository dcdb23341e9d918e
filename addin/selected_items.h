// The server items behind Outlook's selection: the provider message of the first selected
// item that has one, the client item objects of all of them, and a server reload of one
// client item. On Outlook's thread only.
#pragma once

#include "platform/ole.h"
#include "storekit/vncms_interfaces.h"

struct IItemObj;
struct IItemCollection;

// Answer when there is no Application, no explorer or nothing selected.
inline constexpr HRESULT kNothingSelected = 1;

// What ReloadItemFromServer asks the item to read again.
inline constexpr ULONG kReloadFetchFlags = 0x810001;
inline constexpr ULONG kReloadPropertyMask = 0xFFFFFFDF;
inline constexpr ULONG kReloadPropertyMask2 = 0x8FFFF7FF;
inline constexpr ULONG kReloadFetchWhat = 3;
inline constexpr ULONG kReloadFetchDepth = 16;

// How CollectSelectedItemObjects adds each item to the list: a reference, no copy.
inline constexpr LONG kSelectedItemAddFlags = static_cast<LONG>(0x80000000);
inline constexpr LONG kSelectedItemAddExtra = 0;

// The provider message of the first item of ActiveExplorer.Selection (from item 1 on) that
// has one, of the given message class when one is given; with outlookItem, that Outlook item
// too (both AddRef'd). 0 when found; kNothingSelected without an Application or a selected
// item; a failing call into Outlook's objects ends the walk with its failure; else the last
// item's failure.
HRESULT GetSelectedVnMessage(IDispatch* application, const WCHAR* messageClass, IVNMapiMessage** message,
                             IDispatch** outlookItem = nullptr);

// A new client item list holding the client item object of every selected item that is a
// provider message (any class). Answers what the last selected item's message lookup
// answered: 0 when it was a provider message, kNothingSelected when nothing is selected;
// E_UNEXPECTED when the list cannot be created. The list is handed out only with 0.
HRESULT CollectSelectedItemObjects(IDispatch* application, IItemCollection** items);

// The object's client item interface (AddRef'd), or null.
IItemObj* ClientItemOf(IUnknown* object);

// Makes the item read its properties from the server again: the fetch's result, E_POINTER
// without an item.
HRESULT ReloadItemFromServer(IItemObj* item);
