// Files and folders: CreateFileW and its kin, attributes, find, temp names, paths.
#pragma once

#include "platform/win32/types.h"
