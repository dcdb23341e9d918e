// Calls into an add-in: an add-in that throws ends at this boundary like one that fails,
// with kAddinThrew, and never unwinds through Outlook. Each call is timed on Outlook's
// thread (ui_timing.h): an add-in that keeps it freezes Outlook.
#pragma once

#include "object_model/ui_call_timer.h"
#include "platform/ole.h"

namespace vnoutlook {

constexpr HRESULT kAddinThrew = E_UNEXPECTED;
// The timing report's name of a call not named at its site (QueryInterface, Release...).
constexpr char16_t kAddinCallTimed[] = u"add-in call";

template <class Call>
HRESULT GuardedAddinCall(Call call, const char16_t* what = kAddinCallTimed) {
  UiCallTimer timer(what);
  try {
    return call();
  } catch (...) {
    return kAddinThrew;
  }
}

}  // namespace vnoutlook
