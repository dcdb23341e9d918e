// What creating, copying, moving and deleting share: the checks of the entry identifiers
// callers pass in, and the flags of the recursive emptying.
#pragma once

#include "platform/win32.h"
#include "server/entry_ids.h"

// The extensions of messages and associated messages in identifiers' paths.
inline constexpr const char* kPathMessage = ".msg";
inline constexpr const char* kPathAssociated = ".ams";

// EmptyContents flags.
inline constexpr ULONG kEmptyMessages = 0x1;
inline constexpr ULONG kEmptySubfolders = 0x4;
inline constexpr ULONG kEmptyAssociated = 0x8;
inline constexpr ULONG kEmptyKeepSpecial = 0x4000;
inline constexpr ULONG kEmptyNested = 0x8000;  // the folder goes with its contents: no server deletes

// A provider identifier of an object of the kind the extension names: 152 bytes (or the last
// 152 of a longer one, as ProviderEntryId takes them) or 64, kind 1, the extension in its path.
bool IsProviderChildEntry(const ProviderEntryId& entry, const char* extension);

// A message count after `removed` of `count` messages went: not below 0; a count not kept
// (-1) stays so.
inline LONG Lowered(LONG count, LONG removed) {
  if (count < 0) return count;
  return count > removed ? count - removed : 0;
}

// A yes/no question of the string, owned by the caller's window when it is one.
int AskUser(ULONG_PTR window, UINT id);

// Texts of the confirmations and refusals copying, moving and deleting share.
inline constexpr UINT IDS_CONFIRM_DELETE_ITEMS = 1052;
inline constexpr UINT IDS_MOVING_CANCELLED = 1056;
inline constexpr UINT IDS_CONFIRM_MOVE_TO_SERVER = 1060;
inline constexpr UINT IDS_CONFIRM_COPY_TO_SERVER = 1061;
inline constexpr UINT IDS_COPYING_CANCELLED = 1062;
inline constexpr UINT IDS_NOT_DELETED_FROM_SERVER = 1063;
inline constexpr UINT IDS_ITEM_NOT_COPIED = 1204;
