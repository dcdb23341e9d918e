// Extended MAPI: types, properties, buffers, helpers, interfaces, tables, the idle engine,
// compressed RTF, messages on storages and the MAPI runtime.
#pragma once

#include "platform/ole.h"

#include "platform/mapi/base/types.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"
#include "platform/mapi/base/tags.h"
#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/helpers.h"
#include "platform/mapi/base/interfaces.h"
#include "platform/mapi/tables/table.h"
#include "platform/mapi/base/idle.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/mapi/msg/message_on_storage.h"
#include "platform/mapi/runtime/runtime.h"
#include "platform/mapi/runtime/runtime_services.h"
