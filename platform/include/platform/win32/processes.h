// Processes and the shell: CreateProcessW, ShellExecuteW and the launcher behind them.
#pragma once

#include "platform/win32/types.h"
