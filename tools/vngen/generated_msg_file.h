// The .msg files of the generated stored-mail mix, written with the store's standalone
// message session (the MsgWriter of generated_mail.h).
#pragma once

#include <string>

#include "tools/vngen/generated_mail.h"

namespace vngen {

// The mail as a .msg file. False when it cannot be written.
bool WriteGeneratedMsgFile(const std::string& path, const MsgFileMail& mail);

}  // namespace vngen
