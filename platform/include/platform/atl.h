// The template-library subset in-process servers are built on: the module and its lock
// count, class objects, registration scripts, type libraries and type-information dispatch.
#pragma once

#include "platform/ole.h"

#include "platform/atl/module.h"
#include "platform/atl/class_factory.h"
#include "platform/atl/registrar.h"
#include "platform/atl/dual_dispatch.h"
