// Share modes between handles, in this process and in others, kept as open-file-description
// locks on bytes far beyond any file's data. Each open holds a shared lock on one byte per
// kind of access it has (read, write, delete) and one per kind it denies to others; an
// open conflicts when another description holds the byte its access or its denial clashes
// with. Locks belong to the description, so they go with the handle's last close and hold
// between two handles of one process as between processes.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

// The kinds of access that take part in sharing.
constexpr DWORD kShareClassRead = 0x1;    // FILE_READ_DATA, FILE_EXECUTE
constexpr DWORD kShareClassWrite = 0x2;   // FILE_WRITE_DATA, FILE_APPEND_DATA
constexpr DWORD kShareClassDelete = 0x4;  // DELETE

// The share classes of a (generic-mapped) access mask.
DWORD ShareClassesOf(DWORD access);

// Takes the locks of an open with the given share classes and FILE_SHARE_* mode on a
// descriptor opened for reading. ERROR_SUCCESS, or ERROR_SHARING_VIOLATION (nothing held
// then). Opens without read, write or delete access neither check nor deny. On a file
// system without such locks, sharing is not enforced.
DWORD AcquireShareLocks(int fd, DWORD shareClasses, DWORD shareMode);

// Drops every share lock the descriptor's description holds. A handle's last close calls it
// before closing the descriptor: a child between its fork and its exec holds a copy of every
// descriptor of the process, and with it the description, so a close alone would leave the
// locks held until that child runs its program.
void ReleaseShareLocks(int fd);

}  // namespace vnp
