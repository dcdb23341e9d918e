// Small services of loading children: the references a load holds, the
// store's notices and server facts as a load reads them, counts recounted from the cache,
// and the directory entry of a server object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "support/interface_refs.h"

class MAPIDirectory;
class MAPIEntry;
class MAPIPropTagList;
class MAPITable;
class VNClientProgressUI;
class VNMAPIFolder;
struct IItemCollection;
struct IItemObj;

inline constexpr LONG kUnknownCount16 = 0xFFFF;  // a count of 0xFFFF is taken as unknown
inline constexpr ULONG kChildMessages = 5;
inline constexpr ULONG kChildAssociated = 69;
inline constexpr ULONG kRefreshTagCapacity = 16;
// The load marks of a sync: a directory entry matched by the reply (kept), and one not
// matched yet (removed when the sync ends).
inline constexpr BYTE kEntrySeen = 1;
inline constexpr BYTE kEntryUnseen = 0;
inline constexpr ULONG kFolderFlagAnnounceName = 0x8;  // announce the display name after a refresh
inline constexpr LONG kHttpNotFound = 404;
inline constexpr LONG kHttpServiceUnavailable = 503;

using DirectoryRef = HeldRef<MAPIDirectory>;
using ItemRef = HeldRef<IItemObj>;

// The string of an id from VNCMS32's table ("" when missing).
std::u16string LoadResourceFormat(UINT id);
// The store's server name and version through the folder's server object.
std::u16string ServerNameOf(VNMAPIFolder* folder);
HRESULT ServerVersionOf(VNMAPIFolder* folder, ULONG* version);
// Status notices of the folder's store (none when the store sends none).
void SendLoadNotice(VNMAPIFolder* folder, UINT id, const WCHAR* text);
void SendLoadNoticeNumber(VNMAPIFolder* folder, UINT id, int number);
void SendLoadNoticeText(VNMAPIFolder* folder, const WCHAR* text);
// The desktop client's window object of a progress window (not referenced); null.
IUnknown* ProgressWindowObject(VNClientProgressUI* progress);
// Every other open folder of the folder's store with the same entry identifier.
void ForEachTwinFolder(VNMAPIFolder* folder, const std::function<void(VNMAPIFolder*)>& visit);
// A store folder's counts recounted from its cache, the changed ones written.
HRESULT RecountFromCache(VNMAPIFolder* folder, ULONG selector, DirectoryRef& folders, DirectoryRef& messages,
                         MAPIPropTagList& tags);
// Messages of a directory that open from the cache, and those of them not read; with
// prune, entries whose object is gone are removed.
HRESULT CountCachedMessages(VNMAPIFolder* folder, MAPIDirectory* directory, int prune, LONG* count, LONG* unread);
// The entry of a directory that holds the item's server object (its stored item record
// names the same object id and class code), with a reference; MAPI_E_NOT_FOUND. A child
// made again from a fetched item takes this entry rather than a second one.
HRESULT FindDirectoryEntryOfItem(MAPIDirectory* directory, IItemObj* item, MAPIEntry** entry);
// The server object an item record names (object id and class code); false when the record
// is too short to name one.
bool ItemRecordServerObject(const BYTE* record, ULONG* objectId, USHORT* classCode);
// The same as one key, by which a sync indexes the entries it may keep; 0 when the record
// names no object.
uint64_t ItemRecordServerObjectKey(const BYTE* record);
// The key of the record an entry holds, read where the record lies (a record viewed in a
// shared block is not copied) and within its length; 0 as above.
uint64_t EntryServerObjectKey(const MAPIEntry& entry);
// Collections and workspaces are the containers the server root and a workspace's
// hierarchy show; this drops every other child from the collection.
inline constexpr LONG kServerClassCollection = 2;
inline constexpr LONG kServerClassWorkspace = 20;
// Other server class codes the loads and the sync tell apart.
inline constexpr LONG kServerClassCalendar = 5;
inline constexpr LONG kServerClassBoard = 6;
inline constexpr LONG kServerClassCustomObject = 16;
inline constexpr LONG kServerClassWiki = 21;
inline constexpr LONG kServerClassWeblog = 22;
void KeepContainersOnly(IItemCollection* children);
// The row cache sized for a collection of children and the table's columns.
void SizeRowCacheFor(VNMAPIFolder* folder, IItemCollection* children, MAPITable* table);
