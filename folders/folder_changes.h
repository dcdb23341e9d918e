// How a change to a server folder reaches every open object of it, its open tables and the
// tables read later: the change flags of VNMAPIFolder::BroadcastChange, the kinds of its
// table notices and refreshed-folder notes, and the folder load notices posted to the
// desktop client's window.
#pragma once

#include "platform/mapi.h"
#include "server/server_event_channel.h"

// Change flags of a broadcast (several may be combined).
namespace folder_change {
constexpr ULONG kReloadHierarchy = 0x1;       // reload the folder's hierarchy tables
constexpr ULONG kSubfolderCounts = 0x2;       // copy the subfolder counts to the other objects
constexpr ULONG kDisplayName = 0x4;           // copy the new display name
constexpr ULONG kSubfolderAdded = 0x10;
constexpr ULONG kSubfolderRowGone = 0x20;
constexpr ULONG kReloadContents = 0x100;      // reload the folder's contents tables
constexpr ULONG kContentCounts = 0x200;       // copy the message counts
constexpr ULONG kContentsRowAdded = 0x1000;
constexpr ULONG kContentsRowDeleted = 0x2000;
constexpr ULONG kContentsRowModified = 0x4000;
constexpr ULONG kContentsRowEvents = kContentsRowAdded | kContentsRowDeleted | kContentsRowModified;
}  // namespace folder_change

// Kinds of table notices and refreshed-folder notes: those about one child are the server
// change channel's (RefreshedFolderNoteKind); these two are about the whole list.
namespace folder_note {
constexpr int kHierarchyChanged = 1;
constexpr int kContentsChanged = 5;
}  // namespace folder_note

// The flag the broadcast's own table notices carry.
inline constexpr ULONG kBroadcastNoticeFlag = 1;
// Table flag of the short-lived tables through which notices are sent.
inline constexpr ULONG kNoticeOnlyTable = 0x80000000;

// The folder load notices posted to the desktop client's window.
inline constexpr UINT kClientFolderNotice = 0x541;
inline constexpr UINT kClientFolderNoticeStore = 0x542;

class VNMAPIFolder;
class VNMAPIMessage;

// Where a folder sends what it tells its tables: a refreshed-folder note with a reload of the
// folder's tables of the kind (1 hierarchy, 5 contents), a reload of them alone, and a
// message's notice about its row (kTableNotice* of messages/message_table_notices.h). A
// folder sends to the tables themselves (OfTables) unless it was made with other notices,
// which the folders made below it take too: a test records there what a folder told.
class FolderTableNotices {
 public:
  virtual void NoteRefreshed(VNMAPIFolder& folder, ULONG kind) = 0;
  virtual void ReloadTables(VNMAPIFolder& folder, ULONG kind) = 0;
  virtual void MessageNotice(VNMAPIFolder& folder, VNMAPIMessage* message, int kind) = 0;

  // The notices that reach the folder's open tables and the tables read later.
  static FolderTableNotices& OfTables();

 protected:
  ~FolderTableNotices() = default;
};
