// How a message tells its folder's tables that its row changed: through the notices its
// folder was made with (FolderTableNotices of folders/folder_changes.h).
#pragma once

class VNMAPIFolder;
class VNMAPIMessage;

// Kinds of notice a message sends.
inline constexpr int kTableNoticeRefresh = 5;      // the tables are refreshed
inline constexpr int kTableNoticeRowChanged = 6;   // the message's row changed
inline constexpr int kTableNoticeRowDeleted = 0x2000;  // the message's row goes away

// Tells the folder's tables; nothing when the message has no folder.
void NotifyMessageTables(VNMAPIFolder* folder, VNMAPIMessage* message, int kind);
