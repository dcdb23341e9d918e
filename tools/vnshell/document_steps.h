// What a user does with a server item in the session's Outlook, for the whole demo and the
// Outlook view alike: the selected document checked out through the ribbon (the drive opens it
// in vnedit), its check-in awaited (vnedit ends, the drive's wizard is answered, the edit is
// stored as a new version), its properties dialog shown, and a new mail saved into the shown
// server folder with the upload's progress as the desktop client's progress window showed it.
// The items must be selected first (vnoutlook::actions::SelectItems) where a step says so.
#pragma once

#include <string>
#include <vector>

#include "tools/vnshell/shell_session.h"

namespace vnshell {

// The ribbon's controls the steps press.
inline constexpr const char16_t* kCheckoutButton = u"btnTmpVnCheckout";
inline constexpr const char16_t* kPropertiesButton = u"ButtonProperties";
// The add-in's properties dialog (its template number).
inline constexpr ULONG_PTR kPropertiesDialogTemplate = 12226;
// vnedit ends at once, the check-in monitor looks every two seconds and the drive's wizard
// answers at once: a check-in comes within seconds; this bounds a stuck one.
inline constexpr unsigned long kCheckinWaitMs = 120000;
// VNCMS_SetCheckinControlParams: the export and its flag announcing a background upload of
// `value` items.
inline constexpr const char* kCheckinControlParamsExport = "VNCMS_SetCheckinControlParams";
inline constexpr ULONG kAnnounceBackgroundUpload = 0x2;
// A saved mail's upload, queued or not, ends well within this.
inline constexpr unsigned long kUploadWaitMs = 60000;

// The selected document checked out: the check-out button pressed; *handle: the document the
// drive checked out. S_FALSE (and no handle) when the press checked nothing out.
HRESULT CheckOutSelected(ShellSession& session, std::string* handle);

// Waits (at most waitMs) for the drive's check-in of the handle after the first `seen` ones
// it had; *accepted and *stored as the drive recorded them. False when none came.
bool WaitForCheckin(const std::string& handle, size_t seen, bool* accepted, bool* stored,
                    unsigned long waitMs = kCheckinWaitMs);
// What a progress window showed, from its calls: "title: <t>", "line 1: <t>", "line 2: <t>"
// and "bar: <n>%" (its range 0 to 100), each change once, in order; the other calls dropped.
std::vector<std::string> ProgressShown(const std::vector<std::string>& calls);

// The drive's check-ins so far.
size_t CheckinCount();

// The properties dialog of the selected item: the properties button pressed, and the
// dialog's caption and text lines as the headless UI kept them (a recording responder must be
// installed). MAPI_E_NOT_FOUND when no dialog came up.
HRESULT ShowSelectedProperties(ShellSession& session, std::u16string* caption, std::vector<std::u16string>* lines);

// A new mail with the subject made in the explorer's current folder and saved as one item of
// a background upload announced to VNCMS32 (VNCMS_SetCheckinControlParams, as the desktop
// client announces the items it drops): the save is acknowledged at once and the upload
// queue, pumped by Outlook's idle passes, uploads it in its progress window. Waits (at most
// waitMs) until the server has made it. *progress: the progress window's calls during it;
// *handle: the server item made. S_FALSE when the server made none in time.
HRESULT SaveNewMail(ShellSession& session, const std::u16string& subject, std::vector<std::string>* progress,
                    std::string* handle, unsigned long waitMs = kUploadWaitMs);

}  // namespace vnshell
