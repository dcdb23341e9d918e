// What the request executor keeps for tests: the requests it ran, the reply forms planned
// instead of the model's reply, and the size of the chunks its progress events report.
#pragma once

#include <cstddef>

#include "vnclient/simulation.h"

namespace vnclient::com {

void RecordRequest(sim::RecordedRequest request);
// The planned form of the next reply (used up by this call); kModel when none is planned.
sim::ReplyForm TakeReplyForm();
size_t ReceiveChunkBytes();

}  // namespace vnclient::com
