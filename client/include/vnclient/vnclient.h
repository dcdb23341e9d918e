// The desktop client's interfaces, all of them.
#pragma once

#include "vnclient/client_settings.h"
#include "vnclient/error_collector.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/markup_conversion.h"
#include "vnclient/rtf_html_converter.h"
#include "vnclient/notifications.h"
#include "vnclient/online_test.h"
#include "vnclient/post_login.h"
#include "vnclient/progress_window.h"
#include "vnclient/property_names.h"
#include "vnclient/query.h"
#include "vnclient/request.h"
#include "vnclient/server.h"
#include "vnclient/status.h"
