/*
 * Carries out the ribbon's folder, document, help and About commands. The CCommandExtension
 * callbacks at the end hand their stored application, selected item and ribbon to free functions
 * that do the work and show the message boxes. Those functions reach Outlook's objects by name,
 * starting from the active explorer, and the client's own interfaces from there. The two tool
 * commands check the folder first, then the tool's path and its existence, and only then build a
 * quoted command line and start the process. References are counted by hand, so an early return
 * must first release what was taken before it.
 */
#include "addin/document_commands.h"

#include "addin/addin_module.h"
#include "addin/command_extension.h"
#include "addin/outlook_helpers.h"
#include "addin/plain_files.h"
#include "addin/properties_dialog.h"
#include "addin/resource_string.h"
#include "addin/selected_items.h"
#include "platform/win32.h"
#include "support/client_data_location.h"
#include "support/wait_cursor.h"
#include "vnclient/about_box.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/post_login.h"
#include "vnclient/server.h"

namespace {

// The same control names as kLockStateButton and kLockOwnerEdit in deferred_ui_work.h; the two
// pairs have to change together.
constexpr const WCHAR* kLockStateControl = u"btnTmpVnLockState";
constexpr const WCHAR* kLockOwnerControl = u"editTmpVnLockOwner";
constexpr WCHAR kPathSeparator = u'\\';
constexpr WCHAR kQuote = u'"';
constexpr int kHexBase = 16;

bool IsAsciiLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// "X:\" or "\...": a path that does not depend on the current folder.
bool IsAbsolutePath(std::u16string_view path) {
  if (!path.empty() && path[0] == kPathSeparator) return true;
  // "C:\tools" passes, while "C:tools" fails at its third character: Windows would complete it
  // from that drive's current folder.
  return path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == u':' && path[2] == kPathSeparator;
}

std::u16string InFolder(std::u16string_view folder, const WCHAR* name) {
  std::u16string path(folder);
  // "C:\a" and "C:\a\" both give "C:\a\name"; an empty folder gives the bare name.
  if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
  return path + name;
}

// A property of an Outlook object (AddRef'd dispatch); the call's failure, E_UNEXPECTED for
// no object.
HRESULT GetObjectProperty(IDispatch* object, const WCHAR* name, IDispatch** value) {
  *value = nullptr;
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = vnp::InvokeByName(object, name, DISPATCH_PROPERTYGET, nullptr, 0, &result);
  if (FAILED(hr)) return hr;
  *value = TakeDispatch(result);
  VariantClear(&result);
  // A call that succeeds but yields no object becomes a failure, so S_OK guarantees a non-null
  // pointer.
  return *value != nullptr ? S_OK : E_UNEXPECTED;
}

// Application.ActiveExplorer.CurrentFolder (AddRef'd): kNoOutlookObject without an
// Application or explorer, E_UNEXPECTED without a folder, else the failing call's answer.
HRESULT GetCurrentFolder(IDispatch* application, IDispatch** folder) {
  *folder = nullptr;
  IDispatch* explorer = nullptr;
  HRESULT hr = GetActiveExplorer(application, &explorer);
  // Success codes other than S_OK are turned into kNoOutlookObject, so the caller gets S_OK only
  // together with a folder.
  if (hr != S_OK) return FAILED(hr) ? hr : kNoOutlookObject;
  if (explorer == nullptr) return kNoOutlookObject;
  hr = GetObjectProperty(explorer, u"CurrentFolder", folder);
  explorer->Release();
  return hr;
}

// The current folder's MAPI object (AddRef'd), as the tool commands need it; false when
// there is no Application, folder or MAPI object.
bool GetCurrentMapiFolder(IDispatch* application, IDispatch** folder, IUnknown** mapiObject) {
  *mapiObject = nullptr;
  // On true the caller owns both references and must release them; on false the folder has already
  // been let go.
  if (GetCurrentFolder(application, folder) != S_OK) return false;
  if (SUCCEEDED(GetMapiObject(*folder, mapiObject)) && *mapiObject != nullptr) return true;
  ReleaseAndClear(*folder);
  return false;
}

std::u16string ProgramsFolder() {
  // One character longer than the limit, so that the terminator can be forced below without
  // cutting a path of full length.
  WCHAR folder[kClientPathChars + 1] = {};
  if (GetClientProgramsLocation(folder) != 0) return u"";
  folder[kClientPathChars] = 0;
  return folder;
}

// Starts the tool by its checked path with the command line; a failed start shows nothing.
void StartCompanionTool(const std::u16string& toolPath, std::u16string commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // With the program's path given separately, Windows does not search the command line for it.
  // CreateProcessW may write into the command line, which is why the string is taken by value and
  // passed through data().
  if (!CreateProcessW(toolPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started))
    return;
  // A timeout of 0 returns at once, so Outlook's thread does not wait for the tool.
  WaitForInputIdle(started.hProcess, 0);
  // Closing the handles does not end the tool, which runs on by itself.
  CloseHandle(started.hProcess);
  if (started.hThread != nullptr) CloseHandle(started.hThread);
}

// An 8-bit text property of a MAPI object, each byte one character; empty when it has none.
std::u16string NarrowTextProperty(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  std::u16string text;
  if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value != nullptr && value->Value.lpszA != nullptr) {
    // The step through unsigned char matters where char is signed: byte 0xE9 becomes 0x00E9, but
    // would be sign-extended to 0xFFE9 without it.
    for (const char* at = value->Value.lpszA; *at != 0; ++at) text += static_cast<WCHAR>(static_cast<unsigned char>(*at));
  }
  MAPIFreeBuffer(value);
  return text;
}

// Leaves the number untouched when the property is missing, so callers must look at the result and
// not at the value.
bool LongProperty(IMAPIProp* object, ULONG tag, ULONG* number) {
  LPSPropValue value = nullptr;
  const bool found = SUCCEEDED(HrGetOneProp(object, tag, &value)) && value != nullptr;
  if (found) *number = static_cast<ULONG>(value->Value.l);
  MAPIFreeBuffer(value);
  return found;
}

HRESULT InvalidateLockControls(IRibbonUI* ribbon) {
  if (ribbon == nullptr) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  for (const WCHAR* control : {kLockStateControl, kLockOwnerControl}) {
    BSTR id = SysAllocString(control);
    if (id == nullptr) return E_OUTOFMEMORY;
    const HRESULT one = ribbon->InvalidateControl(id);
    SysFreeString(id);
    // A failure on the first control does not keep the second from being redrawn; the last failure
    // is the one answered.
    if (FAILED(one)) hr = one;
  }
  return hr;
}

}  // namespace

std::u16string QuotedArgument(std::u16string_view argument) {
  std::u16string quoted(1, kQuote);
  // Backslashes are counted and held back until the next character shows whether they stand before
  // a quote. For a\"b the one held backslash becomes three, giving "a\\\"b".
  size_t backslashes = 0;
  for (const WCHAR c : argument) {
    if (c == kPathSeparator) {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: there each one is doubled.
    quoted.append(c == kQuote ? backslashes * 2 + 1 : backslashes, kPathSeparator);
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, kPathSeparator);
  quoted += kQuote;
  return quoted;
}

bool IsServerHandleText(std::u16string_view handle) {
  // The first dash divides the text, and a second one then fails the digit test: "Doc_2-15"
  // passes, while "Doc-1-5", "Doc-" and "-15" do not. Spaces and quotes are refused in either
  // part.
  const size_t dash = handle.find(u'-');
  if (dash == std::u16string_view::npos || dash == 0 || dash + 1 == handle.size()) return false;
  if (!IsAsciiLetter(handle[0])) return false;
  for (size_t i = 1; i < dash; ++i) {
    if (!IsAsciiLetter(handle[i]) && !IsAsciiDigit(handle[i]) && handle[i] != u'_') return false;
  }
  for (size_t i = dash + 1; i < handle.size(); ++i) {
    if (!IsAsciiDigit(handle[i])) return false;
  }
  return true;
}

std::u16string CompanionToolPath(const WCHAR* programsFolder, const WCHAR* toolName) {
  // A relative tool path would be looked for in the current folder.
  if (programsFolder == nullptr || !IsAbsolutePath(programsFolder)) return u"";
  std::u16string path = InFolder(programsFolder, toolName);
  // Exactly kClientPathChars characters still pass. Only the text is checked here; whether the
  // file exists is the caller's test.
  if (path.size() > kClientPathChars || path.find(kQuote) != std::u16string::npos) return u"";
  return path;
}

std::u16string UploadCommandLine(const std::u16string& toolPath, std::u16string_view folderPath) {
  // A folder path of \\Archive\Inbox ends the line as -o -k "\\Archive\Inbox": its backslashes
  // stay single because none stands before a quote.
  return QuotedArgument(toolPath) + u" -o -k " + QuotedArgument(folderPath);
}

std::u16string DownloadCommandLine(const std::u16string& toolPath, ULONG serverId, std::u16string_view handle) {
  std::u16string hex;
  // Digits come out lowest first, so each goes in at the front: 26 gives "A", then "1A". The test
  // at the end lets an id of 0 still yield one digit.
  do {
    const ULONG digit = serverId % kHexBase;
    hex.insert(hex.begin(), static_cast<WCHAR>(digit < 10 ? u'0' + digit : u'A' + digit - 10));
    serverId /= kHexBase;
  } while (serverId != 0);
  return QuotedArgument(toolPath) + u" -o -k 0x" + hex + u" " + QuotedArgument(handle);
}

std::u16string HelpFilePath(const WCHAR* dataFolder) {
  // An empty result is the only sign of failure, and ShowHelpFile then opens nothing.
  if (dataFolder == nullptr || !IsAbsolutePath(dataFolder)) return u"";
  const std::u16string path = InFolder(dataFolder, kHelpFileName);
  // Never cut: a shortened name could name another kind of file.
  if (path.size() > kClientPathChars || !IsExistingPlainFile(path.c_str())) return u"";
  return path;
}

// --- the commands ---

HRESULT RefreshCurrentFolder(IDispatch* application, const FolderIconUpdate& updateIcons) {
  IDispatch* folder = nullptr;
  HRESULT status = GetCurrentFolder(application, &folder);
  if (FAILED(status) && status != E_UNEXPECTED) return status;  // Outlook's own failure
  // Makes a success code that brought no folder into a failure, so that the message below appears
  // for it.
  if (status != S_OK) status = E_UNEXPECTED;
  if (folder != nullptr) {
    IVNMapiFolder* vnFolder = nullptr;
    status = GetVnMapiFolder(folder, &vnFolder);
    if (SUCCEEDED(status) && vnFolder != nullptr) {
      status = vnFolder->Refresh(kRefreshContentsAndHierarchy);
      vnFolder->Release();
      // The icons follow whatever the refresh answered: a failed refresh may still have
      // changed some of the tree.
      if (updateIcons) updateIcons(folder);
    }
    folder->Release();
  }
  if (FAILED(status)) ShowAddinMessage(kRefreshFailedText, MB_OK);
  // The message box has already told the user, so the ribbon gets S_OK even after a failed
  // refresh.
  return S_OK;
}

HRESULT RouteSelectedDocuments(IDispatch* application, IUnknown* selectedItem) {
  IItemObj* item = nullptr;
  if (selectedItem == nullptr ||
      FAILED(selectedItem->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item))) || item == nullptr)
    return S_OK;
  LONG classCode = 0;
  // Only the item passed in is tested for its class; the list that gets routed is collected from
  // the whole selection afterwards.
  if (FAILED(item->GetClassCode(&classCode)) || classCode != kDocumentClassCode) {
    item->Release();
    ShowAddinMessage(kOnlyDocumentsRoutedText, MB_TOPMOST | MB_ICONWARNING);
    return S_OK;
  }
  IItemCollection* items = nullptr;
  // Ends without a message, yet still has to release the item and a list that may have come with
  // another code.
  if (CollectSelectedItemObjects(application, &items) != S_OK || items == nullptr) {
    if (items != nullptr) items->Release();
    item->Release();
    return S_OK;
  }
  IServerObject* server = nullptr;
  item->GetServerObject(&server);
  IPostLoginHelper* route = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_PostLoginHelper, nullptr, kClientUiContexts, IID_IPostLoginHelper,
                                 reinterpret_cast<void**>(&route))) &&
      route != nullptr) {
    LONG answer = 0;
    // The server object and the options are set before Run, which starts the routing with them.
    route->SetServerObject(server, &answer);
    route->SetOptions(kRouteSelectedOptions);
    VARIANT list;
    VariantInit(&list);
    list.vt = VT_DISPATCH;
    // The variant borrows the reference held in items, which is released once after Run. A
    // VariantClear here would release it a second time.
    list.pdispVal = items;
    route->Run(list, &answer);
    route->Release();
  }
  if (server != nullptr) server->Release();
  items->Release();
  item->Release();
  return S_OK;
}

HRESULT LockSelectedMessage(IDispatch* application) {
  IVNMapiMessage* message = nullptr;
  // A null class accepts more than documents, unlike the kDocumentMessageClass filter in
  // SetSelectedDocumentLockOf.
  if (GetSelectedVnMessage(application, nullptr, &message) != S_OK || message == nullptr) {
    ShowAddinMessage(kNotServerObjectId, MB_OK);
    return S_OK;
  }
  const HRESULT hr = message->SetLock(kAskLockOrUnlock);
  message->Release();
  // A cancel is the user's own choice and gets no message, but its code is still returned.
  if (FAILED(hr) && hr != MAPI_E_USER_CANCEL) ShowAddinMessage(kLockFailedText, MB_OK);
  return hr;
}

HRESULT SetSelectedDocumentLockOf(IDispatch* application, IUnknown* selectedItem, IRibbonUI* ribbon, bool lock) {
  if (selectedItem == nullptr) return E_UNEXPECTED;
  IVNMapiMessage* message = nullptr;
  if (GetSelectedVnMessage(application, kDocumentMessageClass, &message) != S_OK || message == nullptr) {
    ShowAddinMessage(kNotServerObjectId, MB_OK);
    return S_OK;
  }
  HRESULT hr = S_OK;
  {
    // The block ends the wait cursor's life before the failure message below is shown.
    WaitCursor wait;
    hr = message->SetLock(lock ? kLockDocument : kUnlockDocument);
    if (SUCCEEDED(hr)) {
      IItemObj* item = nullptr;
      if (SUCCEEDED(selectedItem->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item))) && item != nullptr) {
        // The reload has to precede the invalidation: the ribbon asks for the controls' state
        // again after it, and should find the reloaded item.
        ReloadItemFromServer(item);
        item->Release();
      }
      // The result is ignored, so a missing ribbon does not turn a lock that succeeded into a
      // failure.
      InvalidateLockControls(ribbon);
    }
    message->Release();
  }
  if (FAILED(hr) && hr != MAPI_E_USER_CANCEL) ShowAddinMessage(kLockFailedText, MB_OK);
  return S_OK;
}

void ShowHelpFile() {
  WCHAR folder[kClientPathChars + 1] = {};
  if (GetClientDataLocation(folder) != 0) return;
  folder[kClientPathChars] = 0;
  const std::u16string help = HelpFilePath(folder);
  if (!help.empty()) ShellExecuteW(GetActiveWindow(), u"open", help.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void ShowAboutBox() {
  IAboutBox* about = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AboutBox, nullptr, kClientUiContexts, IID_IAboutBox,
                              reinterpret_cast<void**>(&about))) ||
      about == nullptr)
    return;
  // The temporary TResString lives until the end of this statement, long enough for SysAllocString
  // to copy its text.
  BSTR caption = SysAllocString(TResString(kAddinCaptionId).GetTextOrEmpty());
  about->SetCaption(caption);
  // An input BSTR stays the caller's under COM's rules, so it is freed here after SetCaption
  // returns.
  SysFreeString(caption);
  about->SetOptions(kAboutOptions);
  about->SetVersionMajor(kAboutVersionMajor);
  about->SetVersionMinor(kAboutVersionMinor);
  about->SetFirstYear(kAboutFirstYear);
  about->SetLastYear(kAboutLastYear);
  about->Show();
  about->Release();
}

HRESULT StartUploadTool(IDispatch* application) {
  IDispatch* folder = nullptr;
  IUnknown* mapiObject = nullptr;
  if (!GetCurrentMapiFolder(application, &folder, &mapiObject)) return S_OK;
  IVNMapiFolder* vnFolder = nullptr;
  // The query serves only as a test for a server folder, so the reference it yields is dropped at
  // once.
  const bool serverFolder =
      SUCCEEDED(mapiObject->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(&vnFolder)));
  ReleaseAndClear(vnFolder);
  mapiObject->Release();
  if (serverFolder) {
    folder->Release();
    ShowAddinMessage(kChooseLocalFolderText, MB_OK);
    return S_OK;
  }
  VARIANT path;
  VariantInit(&path);
  HRESULT hr = vnp::InvokeByName(folder, u"FullFolderPath", DISPATCH_PROPERTYGET, nullptr, 0, &path);
  folder->Release();
  if (FAILED(hr)) return hr;
  // Copied before VariantClear frees the BSTR; a value that is not text gives an empty path.
  const std::u16string folderPath = path.vt == VT_BSTR && path.bstrVal != nullptr ? path.bstrVal : u"";
  VariantClear(&path);

  const std::u16string programs = ProgramsFolder();
  const std::u16string tool = CompanionToolPath(programs.c_str(), kUploadToolName);
  // An empty path means the programs folder was missing or refused, and the second test looks for
  // the file itself. Both end in the same message.
  if (tool.empty() || !IsExistingPlainFile(tool.c_str())) {
    ShowAddinMessage(kToolMissingText, MB_OK);
    return S_OK;
  }
  StartCompanionTool(tool, UploadCommandLine(tool, folderPath));
  return S_OK;
}

void StartDownloadTool(IDispatch* application) {
  IDispatch* folder = nullptr;
  IUnknown* mapiObject = nullptr;
  if (!GetCurrentMapiFolder(application, &folder, &mapiObject)) return;
  folder->Release();
  IVNMapiFolder* vnFolder = nullptr;
  // On success vnFolder holds a reference of its own, so the MAPI object can be released before
  // the properties are read.
  mapiObject->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(&vnFolder));
  mapiObject->Release();
  if (vnFolder == nullptr) {
    ShowAddinMessage(kOpenServerCollectionText, MB_ICONWARNING);
    return;
  }
  ULONG serverId = 0;
  // Both properties are read before vnFolder is released. The flag is kept beside the number
  // because serverId stays 0 when the property is missing, and 0 alone would not tell the two
  // cases apart.
  const bool hasId = LongProperty(vnFolder, kServerIdProperty, &serverId);
  const std::u16string handle = NarrowTextProperty(vnFolder, kServerHandleProperty);
  vnFolder->Release();
  // Only a handle of the server's own form goes on the command line.
  if (!hasId || !IsServerHandleText(handle)) {
    ShowAddinMessage(kOpenServerCollectionText, MB_ICONWARNING);
    return;
  }
  const std::u16string programs = ProgramsFolder();
  const std::u16string tool = CompanionToolPath(programs.c_str(), kDownloadToolName);
  if (tool.empty() || !IsExistingPlainFile(tool.c_str())) {
    ShowAddinMessage(kToolMissingText, MB_ICONWARNING);
    return;
  }
  StartCompanionTool(tool, DownloadCommandLine(tool, serverId, handle));
}

// --- the ribbon's callbacks ---

HRESULT CCommandExtension::RefreshFolder(IDispatch*) {
  // Stays empty for versions below kFirstFullOutlookVersion; RefreshCurrentFolder tests it and
  // then skips the icons. The captured this is used only during that call, which keeps no copy.
  FolderIconUpdate updateIcons;
  if (outlookVersion_ >= kFirstFullOutlookVersion) updateIcons = [this](IDispatch* folder) { UpdateFolderIcons(folder); };
  return RefreshCurrentFolder(application_, updateIcons);
}

HRESULT CCommandExtension::ShowProperties(IDispatch*) {
  if (selectedItem_ == nullptr) {
    ShowAddinMessage(kNotServerObjectId, MB_OK);
    return S_OK;
  }
  // The dialog is a counted object this call holds while it runs; its answer is not needed.
  ShowItemProperties(GetActiveWindow(), selectedItem_);
  return S_OK;
}

HRESULT CCommandExtension::RouteDocument(IDispatch*) { return RouteSelectedDocuments(application_, selectedItem_); }
// Unlike the lock box, this passes SetLock's own result on to the ribbon, so a failure or a cancel
// is answered as such.
HRESULT CCommandExtension::LockDocument(IDispatch*) { return LockSelectedMessage(application_); }

HRESULT CCommandExtension::SetSelectedDocumentLock(bool lock) {
  return SetSelectedDocumentLockOf(application_, selectedItem_, ribbon_, lock);
}

HRESULT CCommandExtension::ShowHelp(IDispatch*) {
  ShowHelpFile();
  return S_OK;
}

HRESULT CCommandExtension::ShowAbout(IDispatch*) {
  ShowAboutBox();
  return S_OK;
}

// Can answer a failure, namely when the folder's path cannot be read; StartDownloadTool returns
// nothing, so PSTExport answers S_OK in every case.
HRESULT CCommandExtension::PSTImport(IDispatch*) { return StartUploadTool(application_); }

HRESULT CCommandExtension::PSTExport(IDispatch*) {
  StartDownloadTool(application_);
  return S_OK;
}
