// Structured storage: compound files, IStorage on files and lock bytes, the Stg* functions.
#pragma once

#include "platform/ole.h"

#include "platform/storage/compound_files.h"
