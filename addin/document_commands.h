// The ribbon's document commands (members of CCommandExtension, in document_commands.cpp)
// and what they share: the add-in's message boxes, and the command lines of the client's
// companion tools, built so that no text from Outlook or the server can add an argument.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "addin/ribbon_state.h"  // the tools' file names
#include "platform/ole.h"
#include "vnoutlook/office_interfaces.h"

// The add-in's message texts (its string table).
inline constexpr UINT kOnlyDocumentsRoutedText = 12104;
inline constexpr UINT kLockFailedText = 12109;
inline constexpr UINT kRefreshFailedText = 12112;
inline constexpr UINT kChooseLocalFolderText = 12114;
inline constexpr UINT kToolMissingText = 12115;
inline constexpr UINT kOpenServerCollectionText = 12116;

// The refresh of a folder's contents and hierarchy.
inline constexpr ULONG kRefreshContentsAndHierarchy = 6;
// IVNMapiMessage::SetLock modes: unlock, lock, and ask the user which (with the refresh).
inline constexpr LONG kUnlockDocument = 0;
inline constexpr LONG kLockDocument = 1;
inline constexpr LONG kAskLockOrUnlock = 0x12;
// The client item's class code of a document.
inline constexpr LONG kDocumentClassCode = 3;
// The route object's option word for routing the selected documents.
inline constexpr ULONG kRouteSelectedOptions = 0x1002000;
// The About box's option word and numbers, in the order they are set.
inline constexpr ULONG kAboutOptions = 0x10000;
inline constexpr LONG kAboutVersionMajor = 0;
inline constexpr LONG kAboutVersionMinor = 8;
inline constexpr LONG kAboutFirstYear = 2016;
inline constexpr LONG kAboutLastYear = 2017;
// The classes the route and About objects may be served from.
inline constexpr DWORD kClientUiContexts =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The server folder's id and handle text the download tool is given.
inline constexpr ULONG kServerIdProperty = 0x660C0003;
inline constexpr ULONG kServerHandleProperty = 0x6612001E;

inline constexpr const WCHAR* kHelpFileName = u"VantorialOutlookClient.chm";
inline constexpr const WCHAR* kHelpFileExtension = u".chm";
// The longest path the client's folders and the files in them may have.
inline constexpr size_t kClientPathChars = 260;

// One argument as CommandLineToArgvW reads it back unchanged: in double quotes, a '"' and
// the backslashes before it or before the closing quote doubled and escaped.
std::u16string QuotedArgument(std::u16string_view argument);
// Whether a server handle text has the form "Class-N": a letter, letters, digits or '_',
// then '-' and at least one digit, and nothing else.
bool IsServerHandleText(std::u16string_view handle);
// The tool in the client's programs folder: a backslash between unless the folder ends with
// one. Empty when the folder is not set or relative, the result would be longer than
// kClientPathChars, or it holds a '"' (no program name may).
std::u16string CompanionToolPath(const WCHAR* programsFolder, const WCHAR* toolName);
// The upload tool's command line: the tool, "-o", "-k", the Outlook folder's full path.
std::u16string UploadCommandLine(const std::u16string& toolPath, std::u16string_view folderPath);
// The download tool's command line: the tool, "-o", "-k", the server id as "0x" and
// hexadecimal, the handle text (checked by the caller with IsServerHandleText).
std::u16string DownloadCommandLine(const std::u16string& toolPath, ULONG serverId, std::u16string_view handle);
// The help file when the data folder names one that exists: the data folder, a backslash
// unless it ends with one, kHelpFileName. Empty for an empty or relative folder, a path
// longer than kClientPathChars, or no such plain file.
std::u16string HelpFilePath(const WCHAR* dataFolder);

// The commands' work, apart from the add-in object that holds what they act on. Outlook's
// objects are reached from `application`; the selected item is the add-in's client item
// object of the selection (or null).

// Sets the custom icons of a folder and its sub-folders.
using FolderIconUpdate = std::function<void(IDispatch* folder)>;
// Refreshes Application.ActiveExplorer.CurrentFolder's contents and hierarchy, then (with
// updateIcons) its icons, whatever the refresh answered; message 12112 for a failure, also
// for no folder or one of another store. A failing call into Outlook is answered, silently.
HRESULT RefreshCurrentFolder(IDispatch* application, const FolderIconUpdate& updateIcons);
// The selected documents to the route object; message 12104 when the selected item is no
// document, nothing without one or when the selection holds other than provider messages.
HRESULT RouteSelectedDocuments(IDispatch* application, IUnknown* selectedItem);
// The first selected provider message's SetLock(0x12): its result; message 12108 without
// one (S_OK), 12109 for a failure other than the user's cancel.
HRESULT LockSelectedMessage(IDispatch* application);
// The lock box: SetLock 1 or 0 on the first selected document, then the selected item
// reloaded from the server and the two lock controls invalidated; 12108 without a document,
// 12109 for a failure other than the user's cancel. E_UNEXPECTED without a selected item,
// else S_OK.
HRESULT SetSelectedDocumentLockOf(IDispatch* application, IUnknown* selectedItem, IRibbonUI* ribbon, bool lock);
// Opens the help file of the client's data folder (HelpFilePath), when there is one.
void ShowHelpFile();
// The client's About box: caption, options and numbers set in that order, then shown.
void ShowAboutBox();
// The upload tool for the current folder when it is a personal folder (12114 for a server
// folder, 12115 without the tool); the failing FullFolderPath read is answered.
HRESULT StartUploadTool(IDispatch* application);
// The download tool for the current server folder (12116 for another folder or one without
// a server id or a handle of the server's form, 12115 without the tool).
void StartDownloadTool(IDispatch* application);
