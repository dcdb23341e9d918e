// COM and OLE automation: IUnknown and the standard interfaces, class creation, BSTR,
// VARIANT, SAFEARRAY, dispatch and connection-point helpers, memory streams, pictures.
#pragma once

#include "platform/win32.h"

#include "platform/ole/errors.h"
#include "platform/ole/unknown.h"
#include "platform/ole/com.h"
#include "platform/ole/storage_interfaces.h"
#include "platform/ole/memory_streams.h"
#include "platform/ole/persistence.h"
#include "platform/ole/bstr.h"
#include "platform/ole/variant.h"
#include "platform/ole/safearray.h"
#include "platform/ole/dates.h"
#include "platform/ole/dispatch.h"
#include "platform/ole/dispatch_helper.h"
#include "platform/ole/connection_points.h"
#include "platform/ole/connection_point_helper.h"
#include "platform/ole/pictures.h"
#include "platform/ole/ole_objects.h"
#include "platform/ole/type_libraries.h"
