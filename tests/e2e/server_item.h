// A server item of the simulated client's model, fetched in the test's own process, as the
// whole-system tests read what the server holds after a step.
#pragma once

#include <string_view>

#include "vnclient/item.h"

namespace e2etest {

// The item of a handle text ("Document-100"), fetched; null when it cannot be had. The caller
// releases it.
IItemObj* FetchServerItem(std::u16string_view handle);

}  // namespace e2etest
