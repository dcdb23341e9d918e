// How a message tells its folder's tables that its row changed. The folder's tables install
// the receiver when they come up; until then nothing is told.
#pragma once

class VNMAPIFolder;
class VNMAPIMessage;

// Kinds of notice a message sends.
inline constexpr int kTableNoticeRefresh = 5;      // the tables are refreshed
inline constexpr int kTableNoticeRowChanged = 6;   // the message's row changed
inline constexpr int kTableNoticeRowDeleted = 0x2000;  // the message's row goes away

using MessageTableNoticeReceiver = void (*)(VNMAPIFolder* folder, VNMAPIMessage* message, int kind);

// Installs the receiver (null removes it); the previous one.
MessageTableNoticeReceiver SetMessageTableNoticeReceiver(MessageTableNoticeReceiver receiver);
// Tells the receiver, when one is installed and the message has a folder.
void NotifyMessageTables(VNMAPIFolder* folder, VNMAPIMessage* message, int kind);
