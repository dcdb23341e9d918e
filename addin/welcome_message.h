// The welcome message: WELCOME.MSG of the client's Data location handed to the client's
// message import object, which delivers it into the user's Inbox as new mail. Tried once per
// user: the mark is written before the attempt, so a missing file or a failed delivery is
// never retried.
#pragma once

#include "platform/mapi.h"

inline constexpr const WCHAR* kWelcomeMarkValue = u"WelcomeMsg";
inline constexpr const WCHAR* kWelcomeFileName = u"WELCOME.MSG";
// The sender's name (string 12103, at most 80 characters).
inline constexpr UINT kWelcomeSenderString = 12103;
inline constexpr int kWelcomeSenderChars = 80;
inline constexpr const WCHAR* kDefaultWelcomeSender = u"Halvik Vantorial Team";
inline constexpr const WCHAR* kWelcomeDeliveryOptions = u"NEWDELIVERY;SenderName=";

// S_FALSE when the user's mark says it was tried before or there is no file to deliver;
// otherwise the import's result (the monitor ignores it).
HRESULT DeliverWelcomeMessage(IMAPISession* session);
