#include "messages/message_table_notices.h"

#include <atomic>

namespace {

std::atomic<MessageTableNoticeReceiver> receiver{nullptr};

}  // namespace

MessageTableNoticeReceiver SetMessageTableNoticeReceiver(MessageTableNoticeReceiver next) {
  return receiver.exchange(next);
}

void NotifyMessageTables(VNMAPIFolder* folder, VNMAPIMessage* message, int kind) {
  const MessageTableNoticeReceiver current = receiver.load();
  if (current && folder) current(folder, message, kind);
}
