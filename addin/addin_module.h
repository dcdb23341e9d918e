// The add-in module: its lock count (the add-in object and every sink hold one while they
// live) and the module handle its resources and windows come from.
#pragma once

#include "platform/atl.h"

vnp::atl::ComModule& AddinModule();
HINSTANCE AddinInstance();
void SetAddinInstance(HINSTANCE instance);
