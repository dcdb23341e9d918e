// The pieces of user-interface work the check-in monitor leaves for Outlook's thread: the
// refresh of the ribbon's lock-state controls after an editor of the selected document
// started or ended, and the re-selection that makes Outlook show an item's new content.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ole.h"
#include "vnoutlook/office_interfaces.h"

struct IItemObj;

// Request kinds.
inline constexpr LONG kUiRequestNone = 0;
inline constexpr LONG kUiRequestReselect = 8;
inline constexpr LONG kUiRequestLockState = 128;
// A lock-state refresh is retried this often after its first try, one tick apart.
inline constexpr LONG kLockStateRetries = 5;
// Outlook's reading pane, as IsPaneVisible names it.
inline constexpr LONG kReadingPane = 3;

inline constexpr const WCHAR* kLockStateButton = u"btnTmpVnLockState";
inline constexpr const WCHAR* kLockOwnerEdit = u"editTmpVnLockOwner";

// RefreshLockStateControls' answer when the expected lock state is not there yet.
inline constexpr HRESULT kLockStateNotYet = 1;

struct UiRequest {
  std::uint64_t stamp = 0;  // 0: no request
  LONG kind = kUiRequestNone;
  LONG value = 0;  // lock-state refresh: 1 while the editor runs, 0 once it ended
  LONG retries = 0;
  // Lock-state refresh: the notice text, nothing, the item's handle text. Re-selection: the
  // text up to and including its last '/', the text from there to the next '\', the rest.
  std::u16string texts[3];
};

// The re-selection request's three texts cut from the notice's text.
void SplitReselectText(const std::u16string& text, std::u16string (&texts)[3]);

// 0 when the item shows the lock state the request expects, kLockStateNotYet when not yet;
// E_UNEXPECTED without an item or ribbon, E_INVALIDARG when the item is another one.
HRESULT RefreshLockStateControls(IUnknown* selectedItem, IRibbonUI* ribbon, const UiRequest& request);

// The explorer and item a successful re-selection leaves for the next tick's replay.
struct SelectionReplay {
  std::uint64_t stamp = 0;  // 0: none
  IDispatch* explorer = nullptr;
  IDispatch* item = nullptr;
  void Clear();
};

// Clears the active explorer's selection of the single selected item so that the replay can
// select it again; stamps the replay on success. E_UNEXPECTED without an item or ribbon or
// with other than one item selected, E_INVALIDARG when the request names another item or
// there is no explorer; S_OK and nothing done while the reading pane is hidden.
HRESULT ReselectItem(IUnknown* selectedItem, IRibbonUI* ribbon, IDispatch* application, const UiRequest& request,
                     SelectionReplay& replay);

// Selects the kept item again when the reading pane is visible, then lets go of both objects.
void ReplaySelection(SelectionReplay& replay);
