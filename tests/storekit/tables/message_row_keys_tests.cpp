// The keys a contents row keeps: one block answers every text, time and size it was made
// from, a normalized subject that is the subject itself shares the subject's text, and
// a text the row has none of answers null. Blocks placed in an arena, or laid once by a
// folder and shared, answer the same; those in an arena live until the arena goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storekit/tables/message_row_keys.h"
#include "storekit/tables/shared_row_keys.h"
#include "tests/storekit/tables/kept_row_keys_checks.h"

namespace {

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
  KeptRowKeysArena arena;
  SharedRowKeys shared;
  enum class Placed { kHeap, kArena, kShared };
  for (const Placed placed : {Placed::kHeap, Placed::kArena, Placed::kShared}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(placed == Placed::kHeap ? "on the heap" : placed == Placed::kArena ? "in an arena" : "shared");
      MessageRowKeys read;
      if (c.messageClass) read.messageClass = *c.messageClass, read.hasClass = true;
      if (c.subject) read.subject = *c.subject, read.hasSubject = true;
      if (c.normalized) read.SetNormalizedSubject(*c.normalized);
      read.delivery = FILETIME{0x89ABCDEFu, 0x01D9F00Du};
      read.size = 123456;
      const KeptRowKeys::Ptr kept =
          placed == Placed::kShared
              ? SharedRowKeys::Share(shared.At(shared.Place(read, SharedRowKeys::Source{0xFEEDull, 7})))
              : KeptRowKeys::Make(read, placed == Placed::kArena ? &arena : nullptr);
      ExpectKeptAnswers(kept.get(), read);
    }
  }
}

MessageRowKeys NumberedKeys(int number, size_t subjectUnits) {
  MessageRowKeys read;
  read.messageClass = u"IPM.Note";
  read.hasClass = true;
  const std::u16string digits = [number] {
    std::u16string text;
    for (char digit : std::to_string(number)) text.push_back(static_cast<char16_t>(digit));
    return text;
  }();
  read.subject = digits;
  read.subject.resize(std::max(subjectUnits, digits.size()), u'x');
  read.hasSubject = true;
  read.SetSubjectNormalized();
  read.size = number;
  return read;
}

// Many rows' keys over several of the arena's blocks, some too large to share one (those go
// to the heap): each set answers its own values after all are placed, whichever way it went;
// letting the sets go (arena ones stay in the arena) and then the arena frees each once,
// which the sanitizer build checks.
TEST(KeptRowKeys, AnArenaHoldsManyRowsKeysApartUntilItGoes) {
  constexpr int kRows = 4000;
  constexpr int kLargeEvery = 97;  // a subject longer than a block shares
  constexpr size_t kLargeUnits = 20000;
  auto arena = std::make_unique<KeptRowKeysArena>();
  std::vector<KeptRowKeys::Ptr> kept;
  for (int row = 0; row < kRows; ++row) {
    kept.push_back(KeptRowKeys::Make(NumberedKeys(row, row % kLargeEvery == 0 ? kLargeUnits : 0), arena.get()));
    ASSERT_NE(kept.back(), nullptr);
  }
  for (int row = 0; row < kRows; ++row) {
    const MessageRowKeys expected = NumberedKeys(row, row % kLargeEvery == 0 ? kLargeUnits : 0);
    ASSERT_EQ(KeptTextOf(kept[row]->SubjectText()), expected.subject) << "row " << row;
    ASSERT_EQ(kept[row]->NormalizedSubjectText(), kept[row]->SubjectText());
    ASSERT_EQ(KeptTextOf(kept[row]->MessageClassText()), std::u16string(u"IPM.Note"));
    ASSERT_EQ(kept[row]->Size(), row);
  }
  kept.clear();
  arena.reset();
}

// Rows of one slab may be keyed from several threads: each placing takes room of its own.
TEST(KeptRowKeys, ThreadsPlacingInOneArenaGetRoomsApart) {
  constexpr int kThreads = 4;
  constexpr int kRowsPerThread = 3000;
  KeptRowKeysArena arena;
  std::vector<std::vector<KeptRowKeys::Ptr>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&arena, &kept, t] {
      for (int row = 0; row < kRowsPerThread; ++row)
        kept[t].push_back(KeptRowKeys::Make(NumberedKeys(t * kRowsPerThread + row, 0), &arena));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int row = 0; row < kRowsPerThread; ++row) {
      const int number = t * kRowsPerThread + row;
      ASSERT_NE(kept[t][row], nullptr);
      ASSERT_EQ(KeptTextOf(kept[t][row]->SubjectText()), NumberedKeys(number, 0).subject) << "row " << number;
      ASSERT_EQ(kept[t][row]->Size(), number);
    }
  }
}

}  // namespace
