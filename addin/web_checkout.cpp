/*
 * Opens a document from a server's web check-out folder in its editor and hands the editor process
 * to the check-in monitor. CheckoutDocument drives it: it builds a context from the selected item,
 * reloads the item, checks lock and folder, launches the file and passes the process on. Names
 * that come from the server become part of a local or network path, so CheckedOutFilePath tests
 * each of them before anything is launched. The process handle moves from the launch to the
 * monitor's record, or is closed on the way.
 */
#include "addin/web_checkout.h"

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "addin/addin_module.h"
#include "addin/attachment_preview.h"
#include "addin/checkin_monitor.h"
#include "addin/selected_items.h"
#include "addin/web_checkout_device.h"
#include "addin/web_checkout_verb.h"
#include "platform/win32/shell/shell.h"
#include "support/file_name_text.h"
#include "support/registry_keys.h"
#include "support/wait_cursor.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace {

// Longest name component the check-out opens, and longest server name.
constexpr size_t kMaxCheckoutNameChars = 255;
constexpr size_t kMaxCheckoutHostChars = 253;
// Longest message text loaded from the string table.
constexpr int kCheckoutMessageChars = 1024;
// An editor record's class code has 8 bits.
constexpr LONG kHandleClassLimit = 1 << 8;

// Takes over the BSTR and frees it, so callers must not use it again. A null one gives an empty
// string, which lets callers set a failed read to null and carry on.
std::u16string TakeCheckoutText(BSTR text) {
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  return copy;
}

// Windows reserves these names whatever extension follows, so the caller passes only the part
// before the first dot. "com" and "lpt" count with exactly one digit behind them: "com1" is a
// device, "com10" is not.
bool IsDeviceBaseName(std::u16string_view base) {
  static constexpr std::u16string_view kDevices[] = {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"};
  for (std::u16string_view device : kDevices) {
    if (EqualIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() == 4 && (EqualIgnoringAsciiCase(base.substr(0, 3), u"com") || EqualIgnoringAsciiCase(base.substr(0, 3), u"lpt"))) {
    return base[3] >= u'0' && base[3] <= u'9';
  }
  return false;
}

// The server's name as the drive knows it: read with the display-name option set, the option
// word restored right after.
std::u16string ServerNameOf(IServerObject* server) {
  ULONG options = 0;
  if (FAILED(server->GetOptionFlags(&options))) options = 0;
  server->SetOptionFlags(options | vnclient::kServerOptionNameForDisplay);
  BSTR name = nullptr;
  if (FAILED(server->GetName(&name))) name = nullptr;
  server->SetOptionFlags(options);
  return TakeCheckoutText(name);
}

// Gives 0 unless the property is present as a VT_I4; the range is left to IsCheckoutDriveLetter.
// The variant is cleared on each path, since another type may own memory.
LONG DriveLetterOf(IServerObject* server) {
  VARIANT value;
  VariantInit(&value);
  LONG letter = 0;
  if (server->GetServerProperty(vnclient::kServerPropertyDriveLetter, &value) == S_OK && V_VT(&value) == VT_I4) {
    letter = value.lVal;
  }
  VariantClear(&value);
  return letter;
}

struct ItemNumbers {
  LONG classCode = 0;
  ULONG id = 0;
};

// Both numbers or neither: when one read fails, the other is dropped too, so a class code is never
// paired with a missing id.
ItemNumbers NumbersOf(IItemObj* item) {
  ItemNumbers numbers;
  if (item == nullptr || FAILED(item->GetClassCode(&numbers.classCode)) || FAILED(item->GetObjectId(&numbers.id))) {
    return {};
  }
  return numbers;
}

ItemNumbers ParentNumbersOf(IItemObj* item) {
  IItemObj* parent = nullptr;
  if (FAILED(item->GetParentItem(&parent))) parent = nullptr;
  const ItemNumbers numbers = NumbersOf(parent);
  if (parent != nullptr) parent->Release();
  return numbers;
}

bool RecordHandle(const ItemNumbers& numbers, ULONG* handle) {
  return EditorRecordHandle(numbers.classCode, numbers.id, handle);
}

// A letter outside the check-out range becomes 0, which tells later code to reach the server by
// its share name.
DriveServer DriveServerOf(IServerObject* server) {
  DriveServer drive;
  drive.name = ServerNameOf(server);
  const LONG letter = DriveLetterOf(server);
  drive.driveLetter = IsCheckoutDriveLetter(letter) ? static_cast<WCHAR>(letter) : 0;
  return drive;
}

std::u16string LoadCheckoutString(UINT id) {
  WCHAR buffer[kCheckoutMessageChars] = {};
  if (LoadStringW(AddinInstance(), id, buffer, kCheckoutMessageChars) <= 0) return std::u16string();
  return buffer;
}

void ShowLockedByOtherUser(IItemObj* item) {
  BSTR ownerText = nullptr;
  if (FAILED(item->GetLockOwner(&ownerText))) ownerText = nullptr;
  const std::u16string owner = TakeCheckoutText(ownerText);
  std::u16string text = LoadCheckoutString(kLockedByOtherUserId);
  // The owner's name is put in as plain text instead of through a format call, so a percent sign
  // in it stays literal.
  const size_t mark = text.find(u"%s");
  if (mark != std::u16string::npos) text.replace(mark, 2, owner);
  MessageBoxW(nullptr, text.c_str(), LoadCheckoutString(kCheckoutCaptionId).c_str(), MB_TOPMOST | MB_ICONWARNING);
}

}  // namespace

// Releases what Build acquired, also when Build stopped after the item and left no server.
CheckoutContext::~CheckoutContext() {
  if (server_ != nullptr) server_->Release();
  if (item_ != nullptr) item_->Release();
}

// Call it once per context: a second call would overwrite the held pointers without releasing
// them. After S_OK both the item and the server are set, so the other functions use them without a
// null test.
HRESULT CheckoutContext::Build(IUnknown* selectedItem) {
  if (selectedItem == nullptr) return E_POINTER;
  HRESULT hr = selectedItem->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item_));
  if (FAILED(hr)) {
    item_ = nullptr;
    return hr;
  }
  hr = item_->GetServerObject(&server_);
  if (SUCCEEDED(hr) && server_ == nullptr) hr = E_FAIL;
  return FAILED(hr) ? hr : S_OK;
}

bool IsCheckoutDriveLetter(LONG value) { return value >= kFirstCheckoutDrive && value <= kLastCheckoutDrive; }

// A letter in range wins and the server name is then ignored: for W the result is "W:\" plus the
// folder name. Otherwise the name goes into a "\\" share path and must have passed IsHostName.
std::u16string WebCheckoutFolderPath(LONG driveLetter, const std::u16string& server) {
  if (IsCheckoutDriveLetter(driveLetter)) {
    return std::u16string(1, static_cast<WCHAR>(driveLetter)) + u":\\" + kWebCheckoutFolderName;
  }
  return std::u16string(u"\\\\") + kDriveSharePrefix + server + u"\\" + kDriveShareName + u"\\" +
         kWebCheckoutFolderName;
}

bool IsPlainNameComponent(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxCheckoutNameChars) return false;
  for (char16_t c : name) {
    // Control characters, separators, the drive colon, wildcards and the other characters Windows
    // forbids in file names.
    if (c < 0x20 || c == 0x7F || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) {
      return false;
    }
  }
  // Two dots in a row are refused anywhere, so "a..b.txt" fails as well as "..".
  if (name.find(u"..") != std::u16string::npos) return false;
  // Windows drops trailing dots and blanks, and a leading blank hides the name's real form.
  if (name.back() == u'.' || name.back() == u' ' || name.front() == u' ') return false;
  std::u16string_view base(name);
  // Cuts at the first dot, not the last, and then drops trailing blanks: "nul.tar.gz" gives "nul"
  // and "con .txt" gives "con", both refused as devices.
  base = base.substr(0, base.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  return !IsDeviceBaseName(base);
}

// Letters, digits, '-', '_' and single inner dots only. The name is placed directly in a share
// path, where a backslash or slash would change the share or folder being addressed.
bool IsHostName(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxCheckoutHostChars) return false;
  if (name.front() == u'.' || name.back() == u'.' || name.find(u"..") != std::u16string::npos) return false;
  for (char16_t c : name) {
    const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                         c == u'-' || c == u'_' || c == u'.';
    if (!allowed) return false;
  }
  return true;
}

// Takes the extension with its dot and ignores ASCII case. These are refused even when the
// configured list of openable extensions contains them.
bool IsProgramExtension(const std::u16string& extension) {
  static constexpr std::u16string_view kPrograms[] = {u".exe", u".com", u".bat", u".cmd", u".lnk",
                                                      u".hta", u".js",  u".vbs", u".scr", u".msi"};
  for (std::u16string_view program : kPrograms) {
    if (EqualIgnoringAsciiCase(extension, program)) return true;
  }
  return false;
}

// Builds the path folder, handle, file name, or returns an empty string when any part is refused.
// The server name is tested only without a usable drive letter, because only then does it enter
// the path.
std::u16string CheckedOutFilePath(LONG driveLetter, const std::u16string& server, const std::u16string& handle,
                                  const std::u16string& fileName, const std::u16string& openableExtensions) {
  if (!IsCheckoutDriveLetter(driveLetter) && !IsHostName(server)) return {};
  if (!IsPlainNameComponent(handle) || !IsPlainNameComponent(fileName)) return {};
  const std::u16string extension = GetFileExtension(fileName);
  if (extension.empty() || IsProgramExtension(extension) || !IsPreviewableExtension(openableExtensions, extension)) {
    return {};
  }
  const std::u16string folder = WebCheckoutFolderPath(driveLetter, server);
  const std::u16string path = folder + u"\\" + handle + u"\\" + fileName;
  // The canonical form must be the path itself, directly inside the check-out folder.
  WCHAR full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more means that nothing usable was written. Any rewriting by Windows makes the two strings
  // differ and the path is refused.
  if (length == 0 || length >= MAX_PATH || std::u16string_view(full, length) != path) return {};
  return path;
}

// S_OK means the document may be opened. E_ACCESSDENIED is kept for a lock held by someone else,
// since the caller shows a message for that result alone; E_UNEXPECTED covers a lock without a
// known owner and a check-out path that is not a folder.
HRESULT CheckCheckoutState(const CheckoutContext& context) {
  IItemObj* item = context.Item();
  IServerObject* server = context.Server();
  LONG locked = 0;
  // A lock state that cannot be read counts as not locked, and the check goes on to the folder.
  if (SUCCEEDED(item->GetLockState(&locked)) && locked != 0) {
    ULONG owner = 0;
    if (FAILED(item->GetLockOwnerUserNumber(&owner))) owner = 0;
    if (owner == 0) return E_UNEXPECTED;
    ULONG user = 0;
    // If the current user's number cannot be read, the lock is treated as another user's.
    if (FAILED(server->GetUserNumber(&user)) || owner != user) return E_ACCESSDENIED;
  }

  const DriveServer drive = DriveServerOf(server);
  UpdateDriveServerState(drive, DriveStateWord::kFirst, kCheckoutClearedStateBits, 0, nullptr);

  if (drive.driveLetter == 0 && !IsHostName(drive.name)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  const std::u16string folder = WebCheckoutFolderPath(drive.driveLetter, drive.name);
  WIN32_FIND_DATAW found;
  // Without a trailing backslash the search returns the entry of the folder itself, so its
  // attributes are at hand and the search can be closed at once.
  HANDLE search = FindFirstFileW(folder.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? S_OK : E_UNEXPECTED;
}

// S_FALSE means nothing was launched, because the setting is off or the path was refused. S_OK may
// still come with a null process, as the shell can pass a document to a program already running. A
// handle that is returned belongs to the caller.
HRESULT OpenCheckedOutDocument(const CheckoutContext& context, HANDLE* process) {
  *process = nullptr;
  RegistryKey parameters(HKEY_LOCAL_MACHINE, kDriveParametersKey);
  if (parameters.QueryDword(kWebCheckoutsFolderValue, 0) == 0) return S_FALSE;

  IItemObj* item = context.Item();
  IServerObject* server = context.Server();
  BSTR handle = nullptr;
  if (FAILED(item->GetHandle(&handle))) handle = nullptr;
  BSTR fileName = nullptr;
  if (FAILED(item->GetFileName(&fileName))) fileName = nullptr;
  const std::u16string path = CheckedOutFilePath(DriveLetterOf(server), ServerNameOf(server), TakeCheckoutText(handle),
                                                 TakeCheckoutText(fileName), ReadPreviewExtensions());
  if (path.empty()) return S_FALSE;

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // Without this flag the shell returns no process handle, and there would be nothing to report to
  // the drive or to monitor.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = HasEditVerb(path) ? kEditVerb : kOpenVerb;
  info.lpFile = path.c_str();
  info.nShow = SW_SHOW;
  if (!ShellExecuteExW(&info)) return E_FAIL;

  if (info.hProcess != nullptr) {
    const ItemNumbers numbers = NumbersOf(item);
    ULONG serverId = 0;
    if (FAILED(server->GetId(&serverId))) serverId = 0;
    NotifyDriveEditorProcess(numbers.classCode, numbers.id, serverId, GetProcessId(info.hProcess));
    *process = info.hProcess;
  }
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, path.c_str(), nullptr);
  return S_OK;
}

// Packs class code and id into one number, the class in the bits from kHandleClassShift up. The
// limits keep the two parts from overlapping: class 255 is the highest accepted, 256 is refused.
// On false *handle is left unchanged.
bool EditorRecordHandle(LONG classCode, ULONG id, ULONG* handle) {
  if (classCode < 0 || classCode >= kHandleClassLimit || id >= kHandleIdLimit) return false;
  *handle = static_cast<ULONG>(classCode) << kHandleClassShift | id;
  return true;
}

// Takes over the process handle whatever the result: it goes into the monitor's record, or is
// closed here when watching is off, the monitor is not running, a number does not fit or memory
// runs out. The caller must not use it afterwards.
bool HandEditorToMonitor(const CheckoutContext& context, HANDLE process, bool editorWatch, CheckinMonitor* monitor) {
  if (process == nullptr) return false;
  ULONG itemHandle = 0;
  ULONG folderHandle = 0;
  const bool watched = editorWatch && monitor != nullptr && monitor->Status() == kMonitorRunning &&
                       RecordHandle(NumbersOf(context.Item()), &itemHandle) &&
                       RecordHandle(ParentNumbersOf(context.Item()), &folderHandle);
  std::unique_ptr<MonitoredEditorProcess> editor(watched ? new (std::nothrow) MonitoredEditorProcess : nullptr);
  if (editor == nullptr) {
    CloseHandle(process);
    return false;
  }
  editor->process = process;
  const HWND reflector = FindWindowW(kReflectorWindowClass, kReflectorWindowTitle);
  // Without the window the record keeps its initial process id, and monitoring goes ahead
  // regardless.
  if (reflector != nullptr) GetWindowThreadProcessId(reflector, &editor->reflectorProcessId);
  BSTR url = nullptr;
  if (FAILED(context.Server()->GetUrl(&url))) url = nullptr;
  editor->text = TakeCheckoutText(url);
  editor->itemHandle = itemHandle;
  editor->folderHandle = folderHandle;
  monitor->AddEditorProcess(std::move(editor));
  return true;
}

// Returns S_OK on every path, so the result does not tell whether a document was opened.
HRESULT CheckoutDocument(IUnknown* selectedItem, bool editorWatch, CheckinMonitor* monitor) {
  if (selectedItem == nullptr) return S_OK;
  WaitCursor cursor;
  CheckoutContext context;
  if (FAILED(context.Build(selectedItem))) return S_OK;
  // Reloading comes before the state check, so that lock and owner are judged on the reloaded
  // item. Anything but S_OK ends the check-out silently.
  if (ReloadItemFromServer(context.Item()) != S_OK) return S_OK;

  const HRESULT state = CheckCheckoutState(context);
  if (state == E_ACCESSDENIED) {
    ShowLockedByOtherUser(context.Item());
    return S_OK;
  }
  if (state != S_OK) return S_OK;

  HANDLE process = nullptr;
  // S_FALSE also passes the first test, so it is the null process that keeps an unopened document
  // from the monitor.
  if (OpenCheckedOutDocument(context, &process) >= 0 && process != nullptr) {
    HandEditorToMonitor(context, process, editorWatch, monitor);
  }
  return S_OK;
}
