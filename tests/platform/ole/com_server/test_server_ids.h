// Identifiers of the test COM server library, shared with the tests that load it.
#pragma once

#include "platform/win32/kernel/guid.h"

// The widget: IDispatch with "Twice"(n) -> 2n and "Greeting" (get).
constexpr CLSID CLSID_TestWidget = {0x5A1E1001, 0x7C3D, 0x4B8E, {0x9F, 0x21, 0x63, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E}};
// Registered in the registry with no class behind it in the library.
constexpr CLSID CLSID_TestMissing = {0x5A1E1002, 0x7C3D, 0x4B8E, {0x9F, 0x21, 0x63, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E}};
