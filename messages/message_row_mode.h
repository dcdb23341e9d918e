// Row mode: while a contents table reads, sorts or notifies rows, message properties are
// answered from the item record alone, without queuing server loads. The tables run under
// the store's lock on one thread, so the mark is the calling thread's.
#pragma once

class MessageRowModeScope {
 public:
  MessageRowModeScope();
  ~MessageRowModeScope();
  MessageRowModeScope(const MessageRowModeScope&) = delete;
  MessageRowModeScope& operator=(const MessageRowModeScope&) = delete;
};

// Whether a row-mode scope is open on the calling thread.
bool IsMessageRowMode();
