// Keys placed once and held by rows: each placed key answers what it was made from (its class
// text placed once per chunk and shared by every key of the chunk), and what it was read
// from; a key a row holds stays whole after the store places it again or lets go of
// everything, and each chunk is freed once, after its last holder, which the sanitizer build
// checks.
#include "storekit/tables/shared_row_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/storekit/tables/kept_row_keys_checks.h"

namespace {

MessageRowKeys KeysOf(std::optional<std::u16string> messageClass, std::optional<std::u16string> subject,
                      std::optional<std::u16string> normalized, LONG size) {
  MessageRowKeys read;
  if (messageClass) read.messageClass = *messageClass, read.hasClass = true;
  if (subject) read.subject = *subject, read.hasSubject = true;
  if (normalized) read.SetNormalizedSubject(*normalized);
  read.delivery = FILETIME{0x89ABCDEFu + static_cast<DWORD>(size), 0x01D9F00Du};
  read.size = size;
  return read;
}

std::u16string Numbered(const char16_t* stem, int number) {
  std::u16string text = stem;
  for (char digit : std::to_string(number)) text.push_back(static_cast<char16_t>(digit));
  return text;
}

// Keys of several kinds placed one after the other (each kind's answers are checked for every
// placement by the kept keys' own tests): read after all are placed, none wrote over another's
// texts, and each tells what it was read from; a key too large for a chunk is not placed.
TEST(SharedRowKeys, EachPlacedKeyAnswersWhatItWasMadeAndReadFrom) {
  const std::u16string longSubject(300, u'\u00e9');
  const MessageRowKeys keys[] = {
      KeysOf(std::nullopt, std::nullopt, std::nullopt, 0),
      KeysOf(u"IPM.Note", u"RE: Quarterly figures", u"Quarterly figures", 1),
      KeysOf(u"IPM.Note", u"Quarterly figures", u"Quarterly figures", 2),
      KeysOf(u"IPM.Document", longSubject, longSubject.substr(5), 3),
      KeysOf(u"IPM.Post", std::nullopt, u"Orphan", 4),
  };
  SharedRowKeys store;
  std::vector<const KeptRowKeys*> placed;
  for (size_t i = 0; i < std::size(keys); ++i)
    placed.push_back(store.At(store.Place(keys[i], {0x1234567890ABCDEFull + i, static_cast<ULONG>(100 + i)})));
  for (size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(i);
    ExpectKeptAnswers(placed[i], keys[i]);
    if (!placed[i]) continue;
    EXPECT_EQ(SharedRowKeys::SourceOf(placed[i]).fingerprint, 0x1234567890ABCDEFull + i);
    EXPECT_EQ(SharedRowKeys::SourceOf(placed[i]).length, 100 + i);
  }
  EXPECT_EQ(store.Place(KeysOf(u"IPM.Note", std::u16string(40000, u'x'), std::nullopt, 1), {}),
            SharedRowKeys::kNoHandle);
  EXPECT_EQ(store.At(SharedRowKeys::kNoHandle), nullptr);
}

// Keys of a few classes over many chunks, every fifth held by a row: the rows' keys stay whole
// and their own after the store places every key again and then lets go of all of them, and
// the class texts each chunk shares answer right in every chunk.
TEST(SharedRowKeys, KeysRowsHoldOutliveTheStoresNewKeysAndItsClear) {
  constexpr int kKeys = 6000;
  constexpr int kHeldEvery = 5;
  const char16_t* const classes[] = {u"IPM.Document.Word.Document.12", u"IPM.Note", u"IPM.Appointment"};
  const auto keysOf = [&](int number, int round) {
    const std::u16string subject = Numbered(round ? u"again " : u"first ", number);
    return KeysOf(classes[number % 3], subject, subject, number);
  };
  SharedRowKeys store;
  std::vector<SharedRowKeys::Handle> first;
  std::vector<KeptRowKeys::Ptr> held;
  for (int number = 0; number < kKeys; ++number) {
    first.push_back(store.Place(keysOf(number, 0), {static_cast<uint64_t>(number) + 1, 1}));
    ASSERT_NE(store.At(first.back()), nullptr);
    if (number % kHeldEvery == 0) held.push_back(SharedRowKeys::Share(store.At(first.back())));
  }
  EXPECT_GT(store.LiveBytes(), 0u);
  for (int number = 0; number < kKeys; ++number) {
    // Every handle still names its own key among the many chunks.
    ASSERT_EQ(SharedRowKeys::SourceOf(store.At(first[number])).fingerprint, static_cast<uint64_t>(number) + 1);
    store.Retire(first[number]);
    const SharedRowKeys::Handle again = store.Place(keysOf(number, 1), {static_cast<uint64_t>(number) + 1, 2});
    ASSERT_NE(again, SharedRowKeys::kNoHandle);
    ExpectKeptAnswers(store.At(again), keysOf(number, 1));
  }
  EXPECT_GE(store.RetiredBytes(), store.LiveBytes() / 2);
  store.Clear();
  EXPECT_EQ(store.LiveBytes(), 0u);
  EXPECT_EQ(store.RetiredBytes(), 0u);
  for (size_t i = 0; i < held.size(); ++i) {
    const int number = static_cast<int>(i) * kHeldEvery;
    SCOPED_TRACE(number);
    ExpectKeptAnswers(held[i].get(), keysOf(number, 0));
    ASSERT_EQ(SharedRowKeys::SourceOf(held[i].get()).length, 1u);
  }
  held.clear();
}

// Rows of several tables take and let go of holds on one store's keys from several threads:
// each chunk goes once, after the last of them.
TEST(SharedRowKeys, HoldsTakenAndLetGoFromSeveralThreadsFreeEachChunkOnce) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 3000;
  auto store = std::make_unique<SharedRowKeys>();
  std::vector<const KeptRowKeys*> placed;
  for (int number = 0; number < kKeys; ++number)
    placed.push_back(store->At(store->Place(KeysOf(u"IPM.Note", Numbered(u"s", number), std::nullopt, number), {1, 1})));
  std::vector<std::vector<KeptRowKeys::Ptr>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (const KeptRowKeys* key : placed) held[t].push_back(SharedRowKeys::Share(key));
    });
  for (std::thread& thread : threads) thread.join();
  store.reset();
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int number = 0; number < kKeys; ++number)
        if (KeptTextOf(held[t][number]->SubjectText()) == Numbered(u"s", number)) held[t][number].reset();
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int number = 0; number < kKeys; ++number) EXPECT_EQ(held[t][number], nullptr) << t << " " << number;
}

}  // namespace
