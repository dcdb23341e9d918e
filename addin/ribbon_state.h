// What the ribbon's state callbacks show: the companion tools' presence, and the lock state,
// lock owner and kind of the selected server item. No callback shows a message: a state that
// cannot be read shows disabled, unpressed or empty.
#pragma once

#include <string>

#include "platform/ole.h"
#include "vnoutlook/office_interfaces.h"

struct IItemObj;

inline constexpr const WCHAR* kUploadToolName = u"PstToVN.exe";
inline constexpr const WCHAR* kDownloadToolName = u"VnToLfs.exe";

// Server item type codes.
inline constexpr LONG kDocumentTypeCode = 3;
inline constexpr LONG kBulletinTypeCode = 8;

// Control ids the state callbacks answer for.
inline constexpr const WCHAR* kRibbonTabId = u"VantorialTab";
inline constexpr const WCHAR* kToolsGroupId = u"ToolsGroup";
inline constexpr const WCHAR* kImportButtonId = u"ButtonImport";
inline constexpr const WCHAR* kExportButtonId = u"ButtonExport";
inline constexpr const WCHAR* kDocumentControlPrefix = u"btnTmpVn";
inline constexpr const WCHAR* kLockStateCheckBoxId = u"btnTmpVnLockState";
inline constexpr const WCHAR* kLockOwnerBoxId = u"editTmpVnLockOwner";

// Whether the client's programs folder holds the tool as a plain file; false when the
// folder's location cannot be read.
bool IsClientToolInstalled(const WCHAR* name);

// The selected item as the ribbon sees it: its type code (0 when it cannot be read) and
// whether it is locked.
struct SelectedItemState {
  LONG typeCode = 0;
  bool locked = false;
  bool IsLockedDocument() const { return typeCode == kDocumentTypeCode && locked; }
};
SelectedItemState ReadSelectedItemState(IUnknown* selectedItem);

// The owner's name in a lock-owner text: cut before the last "(" and a blank before it;
// the whole text without "(". E_FAIL for an empty text.
HRESULT LockOwnerName(const std::u16string& ownerText, std::u16string* name);
// The selected item's lock owner name; E_FAIL when it has none.
HRESULT GetLockOwnerName(IUnknown* selectedItem, std::u16string* name);

// What the tools' presence is asked for: by the callbacks, or a test's answer.
using ToolCheck = bool (*)(const WCHAR* name);

// GetEnabled (and the tools group's visibility), GetPressed and GetLabelValue by control id.
bool RibbonControlEnabled(const std::u16string& id, IUnknown* selectedItem, ToolCheck installed);
bool RibbonControlPressed(const std::u16string& id, IUnknown* selectedItem);
std::u16string RibbonLabelValue(const std::u16string& id, IUnknown* selectedItem);

// The Id of the control Office passes (asked for IRibbonControl); E_POINTER without one.
HRESULT RibbonControlId(IDispatch* ribbonControl, std::u16string* id);

// Makes Office ask the control's callbacks again at its next redraw.
HRESULT InvalidateRibbonControl(IRibbonUI* ribbon, const WCHAR* control);

// loadImage: a name holding ".bmp" as a bitmap resource, else one holding ".ico" as an icon
// resource in the system's icon size, else E_NOTIMPL (both tests are lower case, exactly).
// The picture owns the loaded handle.
HRESULT LoadRibbonImage(HINSTANCE module, const WCHAR* name, IDispatch** picture);
