// Messages on storages in the .msg layout (the platform's IMessage on IStorage): opening one
// for a store's logon, telling whether it was ever saved, reading what a contents table shows
// of it, and the memory storage a store without a file keeps a message on.
#pragma once

#include <string>

#include "platform/mapi.h"
#include "platform/storage.h"

namespace msgstorekit {

// A message session on the task allocator, for a store's messages; closed with CloseIMsgSession.
HRESULT OpenMessageSession(LPMSGSESS* session);

// The message on the storage, in the session, with the store's support object; released is
// called (with token) when its last reference goes, unless null.
HRESULT OpenMessageOnStorage(LPMSGSESS session, LPMAPISUP support, IStorage* storage, MSGCALLRELEASE* released,
                             ULONG token, LPMESSAGE* message);

// True once the message on the storage has been saved (its property stream exists).
bool HasBeenSaved(IStorage* storage);

// The subject and class of the message on the storage (left as they were when absent).
void ReadMessageHeader(IStorage* storage, std::u16string* subject, std::u16string* messageClass);

// An empty storage in memory, transacted.
HRESULT CreateMemoryStorage(IStorage** storage);

}  // namespace msgstorekit
