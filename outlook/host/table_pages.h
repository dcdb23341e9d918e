// A table read from the top in pages, as Outlook's lists scroll through it.
#pragma once

#include <functional>

#include "platform/mapi.h"

namespace vnoutlook {

// A list reads this many rows at a time, as a screen of it.
constexpr LONG kListPageRows = 50;

// Seeks to the beginning and hands every row to `take`, reading `pageRows` rows at a time,
// until a page comes back empty. The first failure.
HRESULT ReadTablePages(LPMAPITABLE table, LONG pageRows, const std::function<void(const SRow&)>& take);

}  // namespace vnoutlook
