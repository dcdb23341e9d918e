// The "Depth" header of the server's PROPFIND requests, shared by every request that sets it
// so that one value has one name across the sources built together.
#pragma once

#include "platform/win32.h"

inline constexpr const WCHAR* kPropfindDepthHeader = u"Depth";
// The item the request names, without its children.
inline constexpr LONG kPropfindDepthItemOnly = 0;
// The item and its direct children.
inline constexpr LONG kPropfindDepthChildren = 1;
