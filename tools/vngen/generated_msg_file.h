// The .msg files of the generated stored-mail mix, written with the store's standalone
// message session (the MsgWriter of generated_mail.h).
#pragma once

#include <string>

namespace vngen {

// A mail with its subject, sender, one To recipient, text body and, when `attachmentName` is
// not empty, one attachment by value. The texts are UTF-8. False when it cannot be written.
bool WriteGeneratedMsgFile(const std::string& path, const std::string& subject, const std::string& senderName,
                           const std::string& senderAddress, const std::string& body,
                           const std::string& attachmentName, const std::string& attachmentBytes);

}  // namespace vngen
