// The structured-storage result codes the engine reports.
#pragma once

#include "platform/ole/storage_interfaces.h"
