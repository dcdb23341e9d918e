// The Windows version the layer reports, as the host configured it.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

void SetReportedWindowsVersion(DWORD major, DWORD minor, DWORD build);

}  // namespace vnp
