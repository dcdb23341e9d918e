// Named file mappings and named kernel objects shared between processes.
#pragma once

#include "platform/win32/types.h"
