// The boxes and dialogs the recording responder kept (ui_state.h).
#pragma once

#include <vector>

#include "vnoutlook/ui_state.h"

namespace vnoutlook {

void ReadRecordedBoxes(std::vector<UiBox>* boxes, std::vector<UiDialog>* dialogs);

}  // namespace vnoutlook
