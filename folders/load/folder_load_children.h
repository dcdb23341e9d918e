// Loading a folder's children from the server through the desktop client's item interface:
// the refresh selector word that every load and sync passes down, the request values a
// load gives the item, and the status notices and strings of a load.
#pragma once

#include "folders/folder_object.h"
#include "platform/mapi.h"

// The refresh selector (kRefreshContents, 0x4, is the folder's own Refresh flag).
inline constexpr ULONG kRefreshDefaultBit = 0x1;
inline constexpr ULONG kRefreshSubfolders = 0x2;
inline constexpr ULONG kRefreshNoNotice = 0x8;
inline constexpr ULONG kRefreshProgressShown = 0x10;      // set by the load itself
inline constexpr ULONG kRefreshHomePage = 0x20;
inline constexpr ULONG kRefreshRetryReduced = 0x40;       // ask for the reduced property set
inline constexpr ULONG kRefreshRetryMalformed = 0x80;     // after a malformed reply or bad request
inline constexpr ULONG kRefreshKeepFolders = 0x100;
inline constexpr ULONG kRefreshKeepMessages = 0x200;
inline constexpr ULONG kRefreshNoCounts = 0x400;
inline constexpr ULONG kRefreshAlwaysProgress = 0x1000;
inline constexpr ULONG kRefreshPruneMissing = 0x2000;
inline constexpr ULONG kRefreshPartialReload = 0x8000;
inline constexpr ULONG kRefreshProgressHalfway = 0x10000;  // the caller goes on with the window
inline constexpr ULONG kRefreshDefault = 0x8007;           // what a refresh with selector 0 means

// The folder's serverChange word and syncFlags word.
inline constexpr ULONG kServerChangeName = 0x100;
inline constexpr ULONG kSyncRemovedMessages = 0x2;

// Failures of a load that are retried once with another selector bit.
inline constexpr HRESULT kLoadMalformedReply = static_cast<HRESULT>(0x8007000D);  // retry with 0x80
inline constexpr HRESULT kLoadRequestTooLarge = static_cast<HRESULT>(0x800700DF);  // retry with 0x40

// Item request values of a load.
inline constexpr ULONG kLoadFetchFlagsAdded = 0x1000001;
inline constexpr ULONG kLoadFetchFlagsHierarchyCleared = 0xC0040;
inline constexpr ULONG kLoadFetchFlagsPartialCleared = 0x40040;
inline constexpr ULONG kLoadFetchContainerChildren = 0x40000;
inline constexpr ULONG kLoadFetchFullChildProps = 0x80000;
inline constexpr ULONG kLoadItemOptionMasked = 0x400;
inline constexpr ULONG kLoadChildrenFlag = 0x20000000;
inline constexpr LONG kQueryScopeItem = 1;
inline constexpr LONG kQueryScopeLevel = 3;
inline constexpr LONG kQueryScopeSubtree = 4;
inline constexpr const WCHAR* kRootClassFilter = u"Collection;Workspace";
inline constexpr LONG kBoardLoadDepth = 8;
inline constexpr int kBusyRetries = 10;
inline constexpr DWORD kBusyPauseMs = 1000;

// The levels of the child properties a contents request asks for.
inline constexpr int kChildPropsFull = 1;
inline constexpr int kChildPropsAfterMalformed = 2;
inline constexpr int kChildPropsReduced = 3;

// The level of child properties a PROPFIND contents request asks for after a retry that
// followed a malformed reply or a bad request: the reduced set when the contents table shows
// the body (a PR_BODY column, property id 0x1000 of any type) in any of its columns, else
// level 2. Outlook and add-ins reorder columns freely, so the body column's position says
// nothing about whether the body is wanted.
int ChildPropsLevelAfterMalformedRetry(const SPropTagArray* contentsColumns);

// Status notices and strings of a load.
inline constexpr UINT IDS_LOAD_INTERNAL_ERROR = 1174;
inline constexpr UINT IDS_LOAD_UNKNOWN_ERROR = 1180;
inline constexpr UINT IDS_LOAD_RETRIEVING = 1181;
inline constexpr UINT IDS_LOAD_NETWORK_ERROR = 1183;
inline constexpr UINT IDS_LOAD_CANCELLED = 1185;
inline constexpr UINT IDS_LOAD_OPENING = 1343;
inline constexpr UINT IDS_LOAD_RETRYING = 1344;
inline constexpr UINT IDS_SYNC_GENERATING = 1338;
inline constexpr UINT IDS_SYNC_WAITED = 1306;
inline constexpr UINT IDS_SYNC_GAVE_UP = 1307;

// A load the user cancelled.
inline constexpr HRESULT kLoadCancelled = 4;
