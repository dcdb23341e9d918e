// Checks shared by the tests of a row's kept keys, however they were placed.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "storekit/tables/message_row_keys.h"

inline std::optional<std::u16string> KeptTextOf(const WCHAR* text) {
  return text ? std::optional<std::u16string>(text) : std::nullopt;
}

// The kept keys answer every text, time and size they were made from; a normalized subject
// that is the subject itself shares the subject's text.
inline void ExpectKeptAnswers(const KeptRowKeys* kept, const MessageRowKeys& read) {
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(KeptTextOf(kept->MessageClassText()), KeptTextOf(read.hasClass ? read.messageClass.c_str() : nullptr));
  EXPECT_EQ(KeptTextOf(kept->SubjectText()), KeptTextOf(read.hasSubject ? read.subject.c_str() : nullptr));
  EXPECT_EQ(KeptTextOf(kept->NormalizedSubjectText()), KeptTextOf(read.NormalizedSubjectText()));
  if (read.normalizedIsSubject) {
    EXPECT_EQ(kept->NormalizedSubjectText(), kept->SubjectText()) << "kept once";
  }
  EXPECT_EQ(kept->Delivery().dwLowDateTime, read.delivery.dwLowDateTime);
  EXPECT_EQ(kept->Delivery().dwHighDateTime, read.delivery.dwHighDateTime);
  EXPECT_EQ(kept->Size(), read.size);
}
