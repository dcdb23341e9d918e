// Code pages: MultiByteToWideChar, WideCharToMultiByte and the code-page constants.
#pragma once

#include "platform/win32/types.h"
