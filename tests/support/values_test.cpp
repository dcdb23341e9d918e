// The VARIANT holder, OLE dates and file times, the binary holder, multi-string lists,
// interface-slot releases and counted-array membership.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ole/bstr.h"
#include "platform/ole/unknown.h"
#include "support/binary_data.h"
#include "support/counted_arrays.h"
#include "support/interface_refs.h"
#include "support/item_holder.h"
#include "support/string_lists.h"
#include "support/variant_values.h"

namespace {

// Bytes 0xE9 and 0x80 come out as U+00E9 and U+20AC, so the text is read as Windows-1252. Null
// text leaves the variant VT_EMPTY, while empty text still makes a BSTR, of length 0.
TEST(MyComVariant, NarrowTextBecomesABstr) {
  struct Case {
    const char* text;
    VARTYPE type;
    const char16_t* value;
  };
  const Case cases[] = {
      {"caf\xE9 \x80", VT_BSTR, u"caf\u00E9 \u20AC"},
      {"", VT_BSTR, u""},  // the conversion counts the terminator
      {nullptr, VT_EMPTY, nullptr},
  };
  for (const Case& c : cases) {
    MyComVariant variant(c.text);
    EXPECT_EQ(c.type, variant.value.vt);
    if (c.value) {
      ASSERT_NE(nullptr, variant.value.bstrVal);
      EXPECT_EQ(std::u16string(c.value),
                std::u16string(variant.value.bstrVal, SysStringLen(variant.value.bstrVal)));
    }
  }
  MyComVariant empty;
  EXPECT_EQ(VT_EMPTY, empty.value.vt);
}

ULONGLONG Ticks(const FILETIME& time) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeOf(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// An OLE date counts days from 1899-12-30 and a FILETIME counts 100 ns ticks from 1601, so both
// are tied together at 1970-01-01, which is day 25569. The last row is day 2 at 01:00: 25569 - 2 =
// 25567 days before that point, plus a 24th of a day.
TEST(DateConversions, OleDatesAndFileTimesTable) {
  constexpr ULONGLONG kTicksPerDay = 864000000000ull;
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;  // 1970-01-01
  constexpr double kHalfSecondInDays = 0.5 / 86400;
  struct Case {
    DOUBLE oleDate;
    ULONGLONG ticks;
  };
  const Case cases[] = {
      {0.0, kUnixEpoch - 25569 * kTicksPerDay},   // 1899-12-30
      {25569.0, kUnixEpoch},
      {25569.5, kUnixEpoch + kTicksPerDay / 2},   // noon
      {2.0 + 1.0 / 24, kUnixEpoch - 25567 * kTicksPerDay + kTicksPerDay / 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oleDate);
    FILETIME time{};
    ASSERT_TRUE(VariantTimeToFileTime(c.oleDate, &time));
    // 1.0 / 24 has no exact binary form, yet the tick count must match exactly; only the way back
    // is allowed half a second of error.
    EXPECT_EQ(c.ticks, Ticks(time));
    EXPECT_NEAR(c.oleDate, FileTimeToVariantTime(time), kHalfSecondInDays);
  }
}

// The marker {1, 2} shows that a failed conversion leaves the caller's value alone. The other
// direction has no failure flag: it returns 0.0, which is also the value of 1899-12-30.
TEST(DateConversions, OutOfRangeValuesFail) {
  FILETIME untouched{1, 2};
  EXPECT_FALSE(VariantTimeToFileTime(3000000.0, &untouched));  // past 9999-12-31
  EXPECT_EQ(1u, untouched.dwLowDateTime);
  EXPECT_FALSE(VariantTimeToFileTime(-200000.0, &untouched));  // before 1601
  EXPECT_FALSE(VariantTimeToFileTime(0.0, nullptr));
  EXPECT_EQ(0.0, FileTimeToVariantTime(FileTimeOf(0xFFFFFFFFFFFFFFFFull)));
}

// Answers bytes it does not own, as the descriptor-backed kinds do.
class InlineBinary : public MyBinaryData {
 public:
  const BYTE* GetData() override { return inline_; }
  ULONG GetSize() override { return sizeof inline_; }

 private:
  BYTE inline_[4] = {1, 2, 3, 4};
};

// The value calls prefer bytes taken in by Assign and fall back to the kind's own GetData and
// GetSize. InlineBinary therefore answers 4 bytes, then 2 after Assign, then 4 again once a zero
// count drops the copy.
TEST(MyBinaryData, OwnedBytesWinOverTheKindsOwn) {
  MAPIBinary plain;
  EXPECT_EQ(nullptr, plain.GetValueBytes());
  EXPECT_EQ(0u, plain.GetValueSize());
  const BYTE bytes[] = {9, 8, 7};
  ASSERT_EQ(S_OK, plain.Assign(bytes, 3));
  EXPECT_EQ(3u, plain.GetValueSize());
  EXPECT_EQ(0, std::memcmp(bytes, plain.GetValueBytes(), 3));
  EXPECT_NE(bytes, plain.GetOwnedBytes());  // a copy
  // A null source with a count is refused, and the three bytes held before stay in place.
  EXPECT_EQ(E_POINTER, plain.Assign(nullptr, 2));
  EXPECT_EQ(3u, plain.GetOwnedSize());

  InlineBinary kind;
  EXPECT_EQ(4u, kind.GetValueSize());
  EXPECT_EQ(1, kind.GetValueBytes()[0]);
  ASSERT_EQ(S_OK, kind.Assign(bytes, 2));
  EXPECT_EQ(2u, kind.GetValueSize());
  EXPECT_EQ(9, kind.GetValueBytes()[0]);
  ASSERT_EQ(S_OK, kind.Assign(bytes, 0));  // owns nothing again
  EXPECT_EQ(4u, kind.GetValueSize());

  // Its own bytes given back (an object handed its own key) stay what they were.
  ASSERT_EQ(S_OK, plain.Assign(plain.GetOwnedBytes(), plain.GetOwnedSize()));
  // Holds only if Assign does not free its old buffer before it has read the source, since here
  // they are the same memory.
  ASSERT_EQ(3u, plain.GetValueSize());
  EXPECT_EQ(0, std::memcmp(bytes, plain.GetValueBytes(), 3));
}

std::u16string Joined(const StrValueEnumerator& list) {
  WCHAR* joined = nullptr;
  EXPECT_EQ(S_OK, list.Join(&joined));
  std::u16string text = joined ? joined : u"<null>";
  std::free(joined);
  return text;
}

// A separator at either end makes an empty part, so "a," has 2 parts, but empty and null text have
// 0 parts rather than one empty one. Join puts a space after each separator, so its result is not
// the input text again.
TEST(StrValueEnumerator, SplitCountsAndJoinsTable) {
  struct Case {
    const char16_t* text;
    int64_t parts;
    const char16_t* joined;
  };
  const Case cases[] = {
      {u"Mon,Tue,Wed", 3, u"Mon, Tue, Wed"},
      {u"a,", 2, u"a, "},
      {u",a", 2, u", a"},
      {u"", 0, u""},
      {nullptr, 0, u""},
      {u"one", 1, u"one"},
  };
  for (const Case& c : cases) {
    CSVEnumerator list(c.text);
    EXPECT_EQ(c.parts, list.GetCount());
    EXPECT_EQ(std::u16string(c.joined), Joined(list));
  }
  StrValueEnumerator semicolons(u';', u"x;y");
  EXPECT_EQ(u"y", std::u16string(semicolons.GetPart(1)));
  EXPECT_EQ(nullptr, semicolons.GetPart(2));
  EXPECT_EQ(u"x; y", Joined(semicolons));
}

// Add answers 1 for success, not the new count. An empty text is a part like the others, which is
// why the joined text shows two separators in a row.
TEST(StrValueEnumerator, AddAppendsAfterTheLastPart) {
  CSVEnumerator list;
  EXPECT_EQ(1, list.Add(u"first"));
  EXPECT_EQ(1, list.Add(u""));
  EXPECT_EQ(1, list.Add(u"third"));
  EXPECT_EQ(3, list.GetCount());
  EXPECT_EQ(u"first, , third", Joined(list));

  CSVEnumerator split(u"a,b");
  EXPECT_EQ(1, split.Add(u"c"));
  EXPECT_EQ(u"a, b, c", Joined(split));
  EXPECT_EQ(u"c", std::u16string(split.GetPart(2)));

  // Split does not reset the count and never reads past the buffer.
  CSVEnumerator again(u"a,b");
  // The constructor has already counted 2 parts, and this second pass adds one to reach 3. The
  // length of 1000 is far more than the three characters given.
  again.Split(1000);
  EXPECT_EQ(3, again.GetCount());
}

// The narrow parts are widened when joined, byte 0xE9 becoming U+00E9. The caller frees the BSTR
// with SysFreeString.
TEST(StrValueEnumeratorA, JoinsIntoABstr) {
  auto joined = [](const StrValueEnumeratorA& list) {
    BSTR bstr = nullptr;
    EXPECT_EQ(S_OK, list.JoinToBstr(&bstr));
    std::u16string text(bstr, SysStringLen(bstr));
    SysFreeString(bstr);
    return text;
  };
  CSVEnumeratorA empty;
  EXPECT_EQ(u"", joined(empty));
  CSVEnumeratorA list;
  list.Add("a");
  list.Add("b\xE9");
  EXPECT_EQ(u"a, b\u00E9", joined(list));
  CSVEnumeratorA split("x,y,");
  EXPECT_EQ(3, split.GetCount());
  EXPECT_STREQ("y", split.GetPart(1));
  EXPECT_EQ(u"x, y, ", joined(split));
}

// A counted object that logs what its Release sees of the slot that held it.
struct SlotWatcher : IUnknown {
  IUnknown** slot = nullptr;
  std::vector<bool> slotEmptyAtRelease;
  // One reference for each of the three releasing functions in the test. Release only counts and
  // deletes nothing, so the watcher can live on the stack.
  ULONG refs = 3;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // Looks at the slot while Release runs, the only moment at which clearing before and clearing
    // after can be told apart.
    slotEmptyAtRelease.push_back(slot && *slot == nullptr);
    return --refs;
  }
};

TEST(InterfaceRefs, ThreeWaysOfDroppingAReference) {
  SlotWatcher watcher;
  IUnknown* slot = &watcher;
  watcher.slot = &slot;
  ReleaseAndClear(slot);  // cleared before Release
  EXPECT_EQ(nullptr, slot);
  ReleaseAndClear(slot);  // an empty slot: nothing
  slot = &watcher;
  SafeRelease(slot);  // Release first, then cleared
  EXPECT_EQ(nullptr, slot);
  SafeRelease(slot);
  slot = &watcher;
  ReleaseRef(slot);  // neither tested nor cleared
  EXPECT_EQ(&watcher, slot);
  // One entry for each real Release: the slot was already empty for ReleaseAndClear and still
  // filled for the other two. The calls on an empty slot added no entry.
  EXPECT_EQ((std::vector<bool>{true, false, false}), watcher.slotEmptyAtRelease);
  EXPECT_EQ(0u, watcher.refs);

  ItemObj none;
  EXPECT_EQ(nullptr, none.GetItem());
}

// The first element says how many values follow, so tags holds three. A null array contains
// nothing, and {0} has no values, so a search for 0 must not match its count.
TEST(ULongArrayContains, CountedArrays) {
  const ULONG tags[] = {3, 0x0037001F, 0x0E080003, 0x30070040};
  EXPECT_EQ(1, ULongArrayContains(0x0E080003, tags));
  EXPECT_EQ(1, ULongArrayContains(0x30070040, tags));
  EXPECT_EQ(0, ULongArrayContains(3, tags));  // the count is not a value
  EXPECT_EQ(0, ULongArrayContains(1, nullptr));
  const ULONG empty[] = {0};
  EXPECT_EQ(0, ULongArrayContains(0, empty));
}

}  // namespace
