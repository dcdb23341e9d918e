// The values a contents table sorts and restricts a message row by, as the row's message
// answers them: kept per row so that a sort of a large folder reads each row once and
// makes no message for it.
#pragma once

#include <string>

#include "platform/mapi.h"

struct MessageRowKeys {
  std::u16string messageClass;
  std::u16string subject;
  std::u16string normalizedSubject;  // empty while it is the subject itself
  bool hasClass = false;
  bool hasSubject = false;
  bool hasNormalizedSubject = false;
  bool normalizedIsSubject = false;
  FILETIME delivery{};
  LONG size = -1;

  // Keeps the normalized subject (none when empty); most subjects have no prefix, and their
  // normalized subject is not kept a second time.
  void SetNormalizedSubject(std::u16string text) {
    hasNormalizedSubject = !text.empty();
    normalizedIsSubject = hasNormalizedSubject && hasSubject && text == subject;
    normalizedSubject = normalizedIsSubject ? std::u16string() : std::move(text);
  }
  // The normalized subject; null when there is none.
  const WCHAR* NormalizedSubjectText() const {
    if (!hasNormalizedSubject) return nullptr;
    return normalizedIsSubject ? subject.c_str() : normalizedSubject.c_str();
  }
};
