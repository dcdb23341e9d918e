// What the request executor keeps for tests: the requests it ran, the reply forms planned
// instead of the model's reply, and the size of the chunks its progress events report.
#pragma once

#include <cstddef>

#include "vnclient/simulation.h"

namespace vnclient::com {

void RecordRequest(sim::RecordedRequest request);
// The planned form of the next reply (used up by this call); kModel when none is planned.
sim::ReplyForm TakeReplyForm();
// Takes one planned answer when it is of this form; false (and the plan kept) otherwise.
bool TakeReplyFormIf(sim::ReplyForm form);
size_t ReceiveChunkBytes();

}  // namespace vnclient::com
