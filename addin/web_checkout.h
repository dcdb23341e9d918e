// The web check-out: the selected server document is checked out through the network
// drive and opened from the drive's web check-out folder in its editor; the drive's device
// hears of the check-out and of the editor, and the check-in monitor watches the editor.
//
// The path opened is built from texts the server gives (its name, the item's handle text and
// file name): each must be one plain name, the extension one the client may open and no
// program type, and the result must lie inside the check-out folder; otherwise nothing is
// opened, as after a failed open.
#pragma once

#include <string>

#include "platform/ole.h"

struct IItemObj;
struct IServerObject;
class CheckinMonitor;

inline constexpr const WCHAR* kWebCheckoutFolderName = u"(Extracciones de la web)";
inline constexpr const WCHAR* kDriveSharePrefix = u"HVN@";
inline constexpr const WCHAR* kDriveShareName = u"Vantorial";
inline constexpr WCHAR kFirstCheckoutDrive = u'D';
inline constexpr WCHAR kLastCheckoutDrive = u'Z';

inline constexpr const WCHAR* kDriveParametersKey = u"SYSTEM\\CurrentControlSet\\services\\HVNMRX\\Parameters";
inline constexpr const WCHAR* kWebCheckoutsFolderValue = u"WebCheckoutsFolder";

// The drive's reflector, whose process shows the client's check-in wizard.
inline constexpr const WCHAR* kReflectorWindowClass = u"HVNK2UMessageWnd";
inline constexpr const WCHAR* kReflectorWindowTitle = u"Vantorial Drive Reflector";

// The check-out's kind value.
inline constexpr LONG kCheckoutContextKind = 2;
// The drive's state bits cleared before a check-out.
inline constexpr DWORD kCheckoutClearedStateBits = 0x20002200;
// An editor record names the item and its folder as class code << 24 | id.
inline constexpr unsigned kHandleClassShift = 24;
inline constexpr ULONG kHandleIdLimit = 1UL << kHandleClassShift;

inline constexpr UINT kCheckoutCaptionId = 12096;
inline constexpr UINT kLockedByOtherUserId = 12111;

// What one check-out holds: the item (and a reference to it), the kind, the item's server.
class CheckoutContext {
 public:
  CheckoutContext() = default;
  ~CheckoutContext();
  CheckoutContext(const CheckoutContext&) = delete;
  CheckoutContext& operator=(const CheckoutContext&) = delete;

  // From the selected item's client item object: E_NOINTERFACE when it is none, the server
  // lookup's failure (E_FAIL when it gives no object).
  HRESULT Build(IUnknown* selectedItem);

  IItemObj* Item() const { return item_; }
  IServerObject* Server() const { return server_; }
  LONG Kind() const { return kind_; }

 private:
  IItemObj* item_ = nullptr;
  LONG kind_ = kCheckoutContextKind;
  IServerObject* server_ = nullptr;
};

// Whether the drive-letter property names a drive the check-out uses (D to Z).
bool IsCheckoutDriveLetter(LONG value);
// The web check-out folder: "L:\(Extracciones de la web)" for a drive letter, else the
// drive's share "\\HVN@S\Vantorial\(Extracciones de la web)".
std::u16string WebCheckoutFolderPath(LONG driveLetter, const std::u16string& server);

// One plain name: no separator, ':', wildcard, quote or control character, no "..", no
// trailing dot or blank, no device name.
bool IsPlainNameComponent(const std::u16string& name);
// A host name: letters, digits, '-', '_' and inner single dots.
bool IsHostName(const std::u16string& name);
// Extensions of programs and scripts, which the check-out never opens.
bool IsProgramExtension(const std::u16string& extension);

// The checked-out file's path inside the check-out folder; empty when a text is unsafe
// (see the header's comment). The network form needs S only.
std::u16string CheckedOutFilePath(LONG driveLetter, const std::u16string& server, const std::u16string& handle,
                                  const std::u16string& fileName, const std::u16string& openableExtensions);

// The lock and the drive: 0 when the check-out may go on; E_UNEXPECTED for a lock without an
// owner number, E_ACCESSDENIED for another user's lock; then the drive's state is updated and
// the check-out folder looked up: E_UNEXPECTED for a file, 0x80070003 when nothing is there.
HRESULT CheckCheckoutState(const CheckoutContext& context);

// Opens the checked-out file: 1 with "WebCheckoutsFolder" 0 or absent, or an unsafe path;
// E_FAIL when the shell fails; 0 when opened, with the editor's process handle when the
// shell gave one (the caller owns it).
HRESULT OpenCheckedOutDocument(const CheckoutContext& context, HANDLE* process);

// An editor record's 32-bit form of an item or folder: class code << 24 | id; false when the
// class code or id does not fit, which would name another item.
bool EditorRecordHandle(LONG classCode, ULONG id, ULONG* handle);

// Hands the editor to the monitor when the editor watch is on and the monitor runs, filled
// from the context's item; otherwise, or when the item's or folder's id does not fit the
// record's 24 bits, closes the handle. True when the monitor took it.
bool HandEditorToMonitor(const CheckoutContext& context, HANDLE process, bool editorWatch, CheckinMonitor* monitor);

// The ribbon's check-out command on the selected item's client item object: always S_OK.
HRESULT CheckoutDocument(IUnknown* selectedItem, bool editorWatch, CheckinMonitor* monitor);
