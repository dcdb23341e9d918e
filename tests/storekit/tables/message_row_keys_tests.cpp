// The keys a contents row keeps: one block answers every text, time and size it was made
// from, a normalized subject that is the subject itself shares the subject's text, and
// a text the row has none of answers null.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "storekit/tables/message_row_keys.h"

namespace {

std::optional<std::u16string> TextOf(const WCHAR* text) {
  return text ? std::optional<std::u16string>(text) : std::nullopt;
}

TEST(KeptRowKeys, OneBlockAnswersWhatTheReadKeysHold) {
  const std::u16string longSubject(300, u'\u00e9');
  const struct {
    const char* what;
    std::optional<std::u16string> messageClass;
    std::optional<std::u16string> subject;
    std::optional<std::u16string> normalized;  // as SetNormalizedSubject is given it
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"class only", u"IPM.Document.Word.Document.8", std::nullopt, std::nullopt},
      {"no prefix", u"IPM.Note", u"Quarterly figures", u"Quarterly figures"},
      {"a prefix", u"IPM.Note", u"RE: Quarterly figures", u"Quarterly figures"},
      {"a normalized subject without a subject", u"IPM.Post", std::nullopt, u"Orphan"},
      {"empty subject", u"IPM.Note", u"", u""},
      {"empty class", u"", u"x", u"x"},
      {"long texts", u"IPM.Document", longSubject, longSubject.substr(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRowKeys read;
    if (c.messageClass) read.messageClass = *c.messageClass, read.hasClass = true;
    if (c.subject) read.subject = *c.subject, read.hasSubject = true;
    if (c.normalized) read.SetNormalizedSubject(*c.normalized);
    read.delivery = FILETIME{0x89ABCDEFu, 0x01D9F00Du};
    read.size = 123456;
    const KeptRowKeys::Ptr kept = KeptRowKeys::Make(read);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(TextOf(kept->MessageClassText()), TextOf(read.hasClass ? read.messageClass.c_str() : nullptr));
    EXPECT_EQ(TextOf(kept->SubjectText()), TextOf(read.hasSubject ? read.subject.c_str() : nullptr));
    EXPECT_EQ(TextOf(kept->NormalizedSubjectText()), TextOf(read.NormalizedSubjectText()));
    if (read.normalizedIsSubject) {
      EXPECT_EQ(kept->NormalizedSubjectText(), kept->SubjectText()) << "kept once";
    }
    EXPECT_EQ(kept->Delivery().dwLowDateTime, read.delivery.dwLowDateTime);
    EXPECT_EQ(kept->Delivery().dwHighDateTime, read.delivery.dwHighDateTime);
    EXPECT_EQ(kept->Size(), read.size);
  }
}

}  // namespace
