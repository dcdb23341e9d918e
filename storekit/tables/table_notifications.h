// What the tables announce to Outlook: the prefixes of their notification keys and the
// TABLE_NOTIFICATION events they send. The announcing members are MAPITable's
// (table_engine.h); they live in table_notifications.cpp.
#pragma once

#include "platform/mapi.h"

// Key prefixes, followed by the object path of the listed folder or message. Contents and
// calendar tables share theirs.
inline constexpr char kHierarchyTableKeyPrefix[] = "VN.HierarchyTable:";
inline constexpr char kAssocContentsTableKeyPrefix[] = "VN.AssocContentsTable:";
inline constexpr char kContentsTableKeyPrefix[] = "VN.ContentsTable:";
inline constexpr char kSearchContentsTableKeyPrefix[] = "VN.SearchContentsTable:";
inline constexpr char kAttachmentTableKeyPrefix[] = "VN.AttachmentTable:";
inline constexpr char kRecipientTableKeyPrefix[] = "VN.RecipientTable:";

// A fnevTableModified notification of the event with empty index, prior and row.
NOTIFICATION MakeTableNotification(ULONG tableEvent);
// A PR_INSTANCE_KEY value over the key's bytes (not copied), or PR_NULL for an empty key.
SPropValue InstanceKeyValue(const SBinary& key);
// Writes the key's bytes over PR_INSTANCE_KEY in the row when both are the same size, so
// that the announced row carries the key the table knows it by.
void StampInstanceKey(SRow& row, const SBinary& key);
