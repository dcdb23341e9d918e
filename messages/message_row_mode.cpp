#include "messages/message_row_mode.h"

namespace {

thread_local int rowModeDepth = 0;

}  // namespace

MessageRowModeScope::MessageRowModeScope() { ++rowModeDepth; }
MessageRowModeScope::~MessageRowModeScope() { --rowModeDepth; }

bool IsMessageRowMode() { return rowModeDepth > 0; }
