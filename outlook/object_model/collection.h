// Outlook's collections (Explorers, Selection, Folders, Items, Attachments...): Count and
// Item(index from 1), the members opened when asked for.
#pragma once

#include <functional>

#include "object_model/outlook_object.h"

namespace vnoutlook {

// count: the members' number; open(index from 0, out): the member, AddRef'd.
using CollectionOpener = std::function<HRESULT(size_t index, IDispatch** member)>;

// Null when out of memory.
IDispatch* NewCollection(const char16_t* objectName, HostCorePtr core, size_t count, CollectionOpener open);
// A collection of objects held now (each AddRef'd by the collection).
IDispatch* NewHeldCollection(const char16_t* objectName, HostCorePtr core, const std::vector<IDispatch*>& members);

// Item's index argument: a number from 1; DISP_E_BADINDEX outside 1..count.
HRESULT CollectionIndex(vnp::DispatchCall& call, size_t count, size_t* index);

}  // namespace vnoutlook
