// Extended MAPI: types, properties, buffers, helpers, interfaces, tables, the idle engine,
// compressed RTF, messages on storages and the MAPI runtime.
#pragma once

#include "platform/ole.h"

#include "platform/mapi/types.h"
#include "platform/mapi/errors.h"
#include "platform/mapi/flags.h"
#include "platform/mapi/tags.h"
#include "platform/mapi/buffers.h"
#include "platform/mapi/helpers.h"
#include "platform/mapi/interfaces.h"
#include "platform/mapi/table.h"
#include "platform/mapi/idle.h"
#include "platform/mapi/rtf.h"
#include "platform/mapi/message_on_storage.h"
#include "platform/mapi/runtime.h"
#include "platform/mapi/runtime_services.h"
