// System information: versions, memory status, user and computer names, metrics.
#pragma once

#include "platform/win32/types.h"
