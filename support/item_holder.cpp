/*
 * Releases the held item on replacement and on destruction.
 */
#include "support/item_holder.h"

#include "support/interface_refs.h"
#include "vnclient/item.h"

ItemObj::~ItemObj() { ReleaseAndClear(item_); }

void ItemObj::Attach(IItemObj* item) {
  ReleaseAndClear(item_);
  item_ = item;
}
