// Message boxes, dialogs and the responder that answers them.
#pragma once

#include "platform/win32/types.h"
