// String tables and other module resources: LoadStringW.
//
// A module's resources are compiled into it (cmake/VnStringTables.cmake) and found
// through its module handle; see platform/win32/kernel/resource_registration.h.
#pragma once

#include "platform/win32/kernel/types.h"

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define RT_STRING MAKEINTRESOURCEW(6)

// Copies string `id` of the module (null: the program) into buffer, at most size - 1
// characters and a terminator, and returns the number copied. With size 0, buffer
// receives a read-only pointer to the text in the module (not terminated) and the result
// is its length. A missing string gives 0.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
