// The responder the process installed (platform/testing/ui_responder.h), for the message
// box and dialog functions.
#pragma once

#include <memory>

#include "platform/testing/ui_responder.h"

namespace vnp {

// Null when none is installed.
std::shared_ptr<testing::UiResponder> CurrentUiResponder();

// What a click on a dialog's button does: WM_COMMAND (BN_CLICKED) to the dialog, unless
// the button exists and is disabled. Call on the dialog's thread.
void PressDialogButton(HWND dialog, int id);

}  // namespace vnp
