// Environment variables and their expansion.
#pragma once

#include "platform/win32/types.h"
