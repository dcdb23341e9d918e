// The values a contents table sorts and restricts a message row by, as the row's message
// answers them: kept per row so that a sort of a large folder reads each row once and
// makes no message for it.
#pragma once

#include <string>

#include "platform/mapi.h"

struct MessageRowKeys {
  std::u16string messageClass;
  std::u16string subject;
  std::u16string normalizedSubject;
  bool hasClass = false;
  bool hasSubject = false;
  bool hasNormalizedSubject = false;
  FILETIME delivery{};
  LONG size = -1;
};
