/*
 * Builds the address by walking the lineage once, with Reset and then Next. The item comes first
 * in the lineage but last in the address, so it is held back while the container names are
 * appended. The text grows in a local string, so a failure leaves *url unchanged.
 */
#include "store/outlook_folder_url.h"

#include "store/outlook_app_link.h"
#include "store/service_config.h"
#include "support/interface_refs.h"
#include "support/system_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

HRESULT AppendItemName(std::u16string& url, IItemObj* item) {
  BString name;
  const HRESULT hr = item->GetDisplayName(name.Receive());
  if (FAILED(hr)) return hr;
  AppendUrlPathPart(url, name.GetText() ? name.GetText() : u"");
  return S_OK;
}

}  // namespace

HRESULT BuildOutlookFolderUrl(ServiceConfig* config, IItemCollection* lineage, std::u16string* url) {
  if (!config || !lineage || !url) return E_INVALIDARG;
  std::u16string text = u"outlook://";
  AppendUrlPathPart(text, config->GetShortDisplayName());
  VARIANT_BOOL atEnd = VARIANT_TRUE;
  if (lineage->Reset(&atEnd) != S_OK || atEnd != VARIANT_FALSE) return E_FAIL;
  HeldRef<IItemObj> item;
  HRESULT hr = lineage->Next(&atEnd, item.out());
  if (FAILED(hr)) return hr;
  if (!item) return E_FAIL;
  // The containers follow the item, from the top down; the last comes with the end flag.
  while (atEnd == VARIANT_FALSE) {
    HeldRef<IItemObj> container;
    hr = lineage->Next(&atEnd, container.out());
    if (FAILED(hr)) return hr;
    if (!container) break;
    if (FAILED(hr = AppendItemName(text, container.get()))) return hr;
  }
  if (FAILED(hr = AppendItemName(text, item.get()))) return hr;
  *url = std::move(text);
  return S_OK;
}
