/*
 * Hands a message's notice, its kind unchanged, to the notice object of the folder, if there is a
 * folder.
 */
#include "messages/message_table_notices.h"

#include "folders/folder_changes.h"
#include "folders/folder_object.h"

void NotifyMessageTables(VNMAPIFolder* folder, VNMAPIMessage* message, int kind) {
  if (folder) folder->TableNotices().MessageNotice(*folder, message, kind);
}
