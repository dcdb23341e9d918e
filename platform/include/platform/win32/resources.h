// String tables and other module resources: LoadStringW.
#pragma once

#include "platform/win32/types.h"
