// The property ids some object descriptor computes (defined beside the descriptors' own
// answers, in object_descriptor.cpp).
#pragma once

#include "platform/mapi.h"

// False when no descriptor, of any kind, in any state and with any owners, computes a value
// for the tag's id: a caller asking for many values (a contents row's columns) skips the
// descriptors' cascade (message, folder, store) for it.
bool AnyDescriptorComputes(ULONG tag);
