// What the message commit shares beyond the message object: the receiver of the folder
// change a save broadcasts (new row with changed counts, or changed row), which tests replace
// to watch it, and the name form of a message's directory entry.
#pragma once

#include "platform/mapi.h"

class VNMAPIFolder;
class VNMAPIMessage;
class VNMAPIMsgStore;
struct IItemObj;

// The directory entry of a message is named by its record number and this suffix ("12.msg").
inline constexpr const char* kMessageEntrySuffix = ".msg";

// Receives the folder change of a save (folder_change flags of folders/folder_changes.h) with
// the server item that gives a new row its columns; by default the folder broadcasts it.
using CommitBroadcastReceiver = void (*)(VNMAPIFolder* folder, VNMAPIMessage* message, ULONG flags, IItemObj* source);
// Installs a receiver (null: the default) and answers the previous one.
CommitBroadcastReceiver SetCommitBroadcastReceiver(CommitBroadcastReceiver receiver);

// The message store object behind a message's folder, with a reference; null outside one.
VNMAPIMsgStore* MessageStoreOf(VNMAPIMessage& message);
