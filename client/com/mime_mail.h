// The MIME mail object. It parses with GMime, which with the libraries it pulls in is most of
// what loading the client would cost: it lives in a module of its own (client/mime/), loaded
// the first time a mail is made, so that a process that never reads a mail file never loads it.
#pragma once

#include "vnclient/mime_mail.h"

// The module's one export, which makes a mail object.
extern "C" HRESULT VnClientNewMimeMail(IMimeMail** mail);

namespace vnclient::com {

// The module, found beside the client's library; the export's name.
inline constexpr const char16_t* kMimeMailModule = u"vnclient_mime.dll";
inline constexpr const char* kNewMimeMailExport = "VnClientNewMimeMail";

// A new mail object from the module, loaded on the first call and kept for the process (its
// objects may outlive any caller). Fails with the loader's error when the module is missing.
HRESULT NewMimeMail(IMimeMail** mail);

}  // namespace vnclient::com
