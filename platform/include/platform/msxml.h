// The XML DOM: the document class and the node interfaces the system walks replies with.
#pragma once

#include "platform/ole.h"

#include "platform/msxml/dom.h"
