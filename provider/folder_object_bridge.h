// The folder object for the message store's sources. The folder header and the server link
// header each define the internal-error string id; this keeps the folder's definition under
// a name of its own in the store's sources, which include both.
#pragma once

#include "server/store_server_link.h"

#define IDS_INTERNAL_ERROR IDS_FOLDER_INTERNAL_ERROR
#include "folders/folder_object.h"
#undef IDS_INTERNAL_ERROR
