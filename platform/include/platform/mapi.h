// Extended MAPI: types, properties, buffers, helpers, interfaces, tables, the idle engine,
// compressed RTF, messages on storages and the MAPI runtime.
#pragma once

#include "platform/ole.h"
