// NameSpace ("MAPI"): the session's folders. Members: GetDefaultFolder(number) in the
// default store, PickFolder (the folder the simulation scripted, or none), and
// GetFolderFromID and GetItemFromID (entry identifier, store identifier: hexadecimal texts;
// without a store, the default store).
#pragma once

#include "object_model/outlook_object.h"

namespace vnoutlook {

IDispatch* NewNameSpace(HostCorePtr core);

}  // namespace vnoutlook
