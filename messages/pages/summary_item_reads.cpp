/*
 * Takes an item's containers collection and hands back its first entry, the container the pages
 * and the posted note refer to.
 */
#include "messages/pages/summary_item_reads.h"

#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "platform/ole/variant.h"
#include "support/interface_refs.h"

HRESULT GetFirstContainer(IItemObj* item, IItemObj** container) {
  *container = nullptr;
  if (!item) return E_INVALIDARG;
  HeldRef<IItemCollection> containers;
  const HRESULT result = item->GetChildren(vnclient::kChildrenContainers, containers.out());
  if (FAILED(result)) return result;
  if (!containers) return E_FAIL;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  containers->Reset(&atEnd);
  // The pointer is tested too, so S_OK always comes with a container.
  if (FAILED(containers->Next(&atEnd, container)) || !*container) return E_FAIL;
  return S_OK;
}

