// Case-insensitive look-up of names in host folders, through a per-folder index of folded
// names, so that looking up (or creating) a name costs the same in a folder of ten entries
// and of a hundred thousand.
//
// An index is read from the folder once. Where the host sends a notice of every entry added
// or removed (folder_change_watch.h), the index follows them one by one, whoever made the
// change, and is never read again while the folder stands. Elsewhere it is trusted while
// the folder is unchanged: same device and inode, same modification and change times to
// the nanosecond, same size, and the same generation in a table every process of the layer
// shares (each bumps its folder's generation when it adds an entry); entries this process
// adds or removes go into its own index at once. A hit is checked to still exist all the
// same.
//
// What may be missed without notices: an entry a host tool (not the layer) adds to a folder
// between this process's look-up and its own addition there, or within the same clock tick
// as the last change the index saw. Additions by processes of the layer are never missed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace vnp {

// Finds an entry of a host folder whose name equals `name` ignoring case. Prefers the
// smallest host name when several differ only in case, so the choice is stable.
bool FindEntryIgnoringCase(const std::string& folder, std::u16string_view name, std::string* found);
// The same for a folder the caller has just read the status of.
bool FindEntryIgnoringCase(const std::string& folder, const struct stat& folderInfo, std::u16string_view name,
                           std::string* found);

// This process made the entry at hostPath (a new file or folder, a rename's target).
void NoteEntryAdded(const std::string& hostPath);
// This process removed the entry at hostPath (a deleted file or folder, a rename's source).
void NoteEntryRemoved(const std::string& hostPath);

}  // namespace vnp
