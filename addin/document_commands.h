// The ribbon's document commands (members of CCommandExtension, in document_commands.cpp)
// and what they share: the add-in's message boxes, and the command lines of the client's
// companion tools, built so that no text from Outlook or the server can add an argument.
#pragma once

#include <string>
#include <string_view>

#include "platform/ole.h"

// The add-in's message texts (its string table).
inline constexpr UINT kAddinCaptionText = 12096;
inline constexpr UINT kOnlyDocumentsRoutedText = 12104;
inline constexpr UINT kNoServerObjectText = 12108;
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

inline constexpr const WCHAR* kUploadToolName = u"PstToVN.exe";
inline constexpr const WCHAR* kDownloadToolName = u"VnToLfs.exe";
inline constexpr const WCHAR* kHelpFileName = u"VantorialOutlookClient.chm";
inline constexpr const WCHAR* kHelpFileExtension = u".chm";
// The longest path the client's folders and the files in them may have.
inline constexpr size_t kClientPathChars = 260;

// Message box `text` of the add-in's strings with caption 12096 and no owner; the answer.
int ShowAddinMessage(UINT text, UINT style);

// One argument as CommandLineToArgvW reads it back unchanged: in double quotes, a '"' and
// the backslashes before it or before the closing quote doubled and escaped.
std::u16string QuotedArgument(std::u16string_view argument);
// Whether a server handle text has the form "Class-N": a letter, letters, digits or '_',
// then '-' and at least one digit, and nothing else.
bool IsServerHandleText(std::u16string_view handle);
// The tool in the client's programs folder: a backslash between unless the folder is empty or
// ends with one. Empty when the folder is not set, the result would be longer than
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
