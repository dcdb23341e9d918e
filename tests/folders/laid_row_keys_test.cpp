// The row keys a folder lays once per object: found again only for the very record bytes
// they were read from (any changed byte, a changed length or another object finds none),
// given back as they were laid (every form of normalized subject), replaced by a later lay,
// and still right after the texts left behind by many lays are let go.
#include "folders/laid_row_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

MessageRowKeys KeysOf(const std::u16string& messageClass, const std::u16string& subject,
                      const std::u16string& normalized, LONG size) {
  MessageRowKeys keys;
  keys.messageClass = messageClass;
  keys.hasClass = !messageClass.empty();
  keys.subject = subject;
  keys.hasSubject = true;
  keys.SetNormalizedSubject(normalized);
  keys.delivery = FILETIME{0x89ABCDEFu + static_cast<DWORD>(size), 0x01DA0000u};
  keys.size = size;
  return keys;
}

// What a row reads of its keys, as one comparable text.
std::u16string Shown(const MessageRowKeys& keys) {
  const WCHAR* normalized = keys.NormalizedSubjectText();
  return (keys.hasClass ? keys.messageClass : u"(no class)") + u"|" + (keys.hasSubject ? keys.subject : u"(none)") +
         u"|" + (normalized ? std::u16string(normalized) : u"(none)") + u"|" +
         std::u16string(1, static_cast<char16_t>(keys.delivery.dwLowDateTime & 0xFFFF)) + u"|" +
         std::u16string(1, static_cast<char16_t>(keys.size & 0xFFFF));
}

std::vector<BYTE> RecordOf(size_t length, BYTE seed) {
  std::vector<BYTE> record(length);
  for (size_t i = 0; i < length; ++i) record[i] = static_cast<BYTE>(seed + i * 7);
  return record;
}

ULONG LengthOf(const std::vector<BYTE>& record) { return static_cast<ULONG>(record.size()); }

// The fingerprint of the record's bytes but the last `cut`.
uint64_t FingerprintOf(const std::vector<BYTE>& record, ULONG cut = 0) {
  return ItemRecordFingerprint(record.data(), LengthOf(record) - cut);
}

TEST(LaidRowKeys, KeysAreGivenBackAsLaidForEveryFormOfNormalizedSubject) {
  const MessageRowKeys cases[] = {
      KeysOf(u"IPM.Document.Word.Document.12", u"Quarterly plan", u"Quarterly plan", 4096),  // its own
      KeysOf(u"IPM.Post", u"RE: Quarterly plan", u"Quarterly plan", -1),                     // a prefix
      KeysOf(u"IPM.Appointment", u"", u"", 7),                                              // none
      KeysOf(u"", u"No class at all", u"No class at all", 12),
  };
  LaidRowKeys laid;
  for (ULONG number = 0; number < std::size(cases); ++number) {
    const std::vector<BYTE> record = RecordOf(100 + number, static_cast<BYTE>(number));
    laid.Lay(number, LengthOf(record), FingerprintOf(record), cases[number]);
  }
  for (ULONG number = 0; number < std::size(cases); ++number) {
    SCOPED_TRACE(number);
    const std::vector<BYTE> record = RecordOf(100 + number, static_cast<BYTE>(number));
    MessageRowKeys found;
    ASSERT_TRUE(laid.Find(number, LengthOf(record), FingerprintOf(record), &found));
    EXPECT_EQ(Shown(found), Shown(cases[number]));
    EXPECT_EQ(found.hasNormalizedSubject, cases[number].hasNormalizedSubject);
    EXPECT_EQ(found.normalizedIsSubject, cases[number].normalizedIsSubject);
  }
}

// A key laid from one record is no key for any other: each byte of the record (the first,
// one inside a word, the last of a length that is no multiple of eight), its length and the
// object's number are all part of what is checked.
TEST(LaidRowKeys, ARecordChangedSinceItsKeysWereLaidFindsNone) {
  constexpr ULONG kNumber = 41;
  constexpr size_t kLength = 203;
  const std::vector<BYTE> record = RecordOf(kLength, 3);
  LaidRowKeys laid;
  laid.Lay(kNumber, LengthOf(record), FingerprintOf(record), KeysOf(u"IPM.Document", u"Before", u"Before", 10));
  MessageRowKeys found;
  ASSERT_TRUE(laid.Find(kNumber, LengthOf(record), FingerprintOf(record), &found));
  for (const size_t changed : {size_t{0}, size_t{13}, kLength / 2, kLength - 2, kLength - 1}) {
    SCOPED_TRACE("byte " + std::to_string(changed));
    std::vector<BYTE> edited = record;
    edited[changed] ^= 0x20;
    EXPECT_FALSE(laid.Find(kNumber, LengthOf(edited), FingerprintOf(edited), &found));
  }
  std::vector<BYTE> longer = record;
  longer.push_back(0);
  EXPECT_FALSE(laid.Find(kNumber, LengthOf(longer), FingerprintOf(longer), &found)) << "a record grown by a zero";
  EXPECT_FALSE(laid.Find(kNumber, LengthOf(record) - 1, FingerprintOf(record, 1), &found)) << "a record cut short";
  EXPECT_FALSE(laid.Find(kNumber + 1, LengthOf(record), FingerprintOf(record), &found)) << "another object";
  EXPECT_FALSE(laid.Find(kNumber, 0, kNoRecordFingerprint, &found)) << "no record";
}

// The keys laid again for a changed record are found for it, and the first record's no more.
TEST(LaidRowKeys, KeysLaidAgainReplaceTheOldOnes) {
  const std::vector<BYTE> before = RecordOf(64, 1);
  const std::vector<BYTE> after = RecordOf(64, 2);
  LaidRowKeys laid;
  laid.Lay(5, LengthOf(before), FingerprintOf(before), KeysOf(u"IPM.Document", u"Before", u"Before", 1));
  const MessageRowKeys renamed = KeysOf(u"IPM.Document", u"FW: After", u"After", 2);
  laid.Lay(5, LengthOf(after), FingerprintOf(after), renamed);
  MessageRowKeys found;
  EXPECT_FALSE(laid.Find(5, LengthOf(before), FingerprintOf(before), &found));
  ASSERT_TRUE(laid.Find(5, LengthOf(after), FingerprintOf(after), &found));
  EXPECT_EQ(Shown(found), Shown(renamed));
  laid.Clear();
  EXPECT_FALSE(laid.Find(5, LengthOf(after), FingerprintOf(after), &found));
}

// Objects laid again and again leave their old texts behind until they are let go with every
// key: an object's key, when found, is its latest, and the key laid last is found.
TEST(LaidRowKeys, KeysLaidAgainManyTimesNeverAnswerAnOldText) {
  constexpr ULONG kObjects = 50;
  constexpr int kRounds = 200;
  LaidRowKeys laid;
  for (int round = 0; round < kRounds; ++round) {
    for (ULONG number = 0; number < kObjects; ++number) {
      const std::vector<BYTE> record = RecordOf(40, static_cast<BYTE>(round * kObjects + number));
      const std::u16string subject = u"Round " + std::u16string(20, static_cast<char16_t>(u'A' + round % 26)) +
                                     std::u16string(1, static_cast<char16_t>(u'a' + number % 26));
      laid.Lay(number, LengthOf(record), FingerprintOf(record), KeysOf(u"IPM.Document", subject, subject, round));
    }
  }
  bool lastFound = false;
  for (ULONG number = 0; number < kObjects; ++number) {
    const int round = kRounds - 1;
    const std::vector<BYTE> record = RecordOf(40, static_cast<BYTE>(round * kObjects + number));
    const std::u16string subject = u"Round " + std::u16string(20, static_cast<char16_t>(u'A' + round % 26)) +
                                   std::u16string(1, static_cast<char16_t>(u'a' + number % 26));
    MessageRowKeys keys;
    if (!laid.Find(number, LengthOf(record), FingerprintOf(record), &keys)) continue;
    lastFound = number == kObjects - 1;
    EXPECT_EQ(Shown(keys), Shown(KeysOf(u"IPM.Document", subject, subject, round))) << "object " << number;
  }
  // The key laid last came after any letting go.
  EXPECT_TRUE(lastFound);
}

// Numbers in sequence are indexed as they stand and numbers spread wide by hash: keys are
// found for each number however its numbers run, a number laid beyond the index and again
// once the index has grown past it answers its latest keys, and no number answers another's.
TEST(LaidRowKeys, KeysAreFoundHoweverTheNumbersRun) {
  struct Case {
    const char* what;
    std::vector<ULONG> numbers;  // laid in this order; a number met again is laid again
  };
  std::vector<ULONG> inSequence, spread, farThenNear, fromHigh;
  for (ULONG n = 0; n < 3000; ++n) inSequence.push_back(n);
  for (ULONG n = 0; n < 300; ++n) spread.push_back(n * 100003u);
  // 5000 and 4500 lie beyond the first bound (four per key and a few), then within it: 5000
  // is laid again there, 4500 is left where it was keyed first.
  farThenNear = {5000, 4500, 1, 2};
  for (ULONG n = 3; n < 2000; ++n) farThenNear.push_back(n);
  farThenNear.push_back(5000);
  for (ULONG n = 0; n < 500; ++n) fromHigh.push_back(4000000000u + n);
  const std::vector<Case> cases = {{"in sequence", inSequence},
                                   {"spread wide", spread},
                                   {"far, then the index grown past it", farThenNear},
                                   {"from a high number", fromHigh}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaidRowKeys laid;
    // Each lay of a number gets a record of its own: the one laid last is the number's.
    std::map<ULONG, std::pair<std::vector<BYTE>, MessageRowKeys>> latest;
    std::vector<std::pair<ULONG, std::vector<BYTE>>> replaced;
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      const ULONG number = c.numbers[i];
      std::vector<BYTE> record = RecordOf(32 + i % 7, static_cast<BYTE>(i));
      record.push_back(static_cast<BYTE>(i >> 8));
      const std::u16string subject = u"Item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                     std::u16string(1, static_cast<char16_t>(u'0' + (i / 26) % 10));
      const MessageRowKeys keys = KeysOf(u"IPM.Document", subject, subject, static_cast<LONG>(i));
      laid.Lay(number, LengthOf(record), FingerprintOf(record), keys);
      if (auto old = latest.find(number); old != latest.end()) replaced.emplace_back(number, old->second.first);
      latest[number] = {record, keys};
    }
    for (const auto& [number, last] : latest) {
      MessageRowKeys found;
      ASSERT_TRUE(laid.Find(number, LengthOf(last.first), FingerprintOf(last.first), &found)) << "number " << number;
      EXPECT_EQ(Shown(found), Shown(last.second)) << "number " << number;
      EXPECT_FALSE(laid.Find(number + 1, LengthOf(last.first), FingerprintOf(last.first), &found))
          << "the number after " << number;
    }
    for (const auto& [number, record] : replaced) {
      MessageRowKeys found;
      EXPECT_FALSE(laid.Find(number, LengthOf(record), FingerprintOf(record), &found)) << "replaced " << number;
    }
  }
}

}  // namespace
