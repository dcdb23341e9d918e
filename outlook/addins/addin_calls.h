// Calls into an add-in: an add-in that throws ends at this boundary like one that fails,
// with kAddinThrew, and never unwinds through Outlook.
#pragma once

#include "platform/ole.h"

namespace vnoutlook {

constexpr HRESULT kAddinThrew = E_UNEXPECTED;

template <class Call>
HRESULT GuardedAddinCall(Call call) {
  try {
    return call();
  } catch (...) {
    return kAddinThrew;
  }
}

}  // namespace vnoutlook
