// The restriction helpers: every relational operator on every comparable type, string
// comparisons without case, and the fuzzy levels of content matching.
#include <gtest/gtest.h>

#include <string>

#include "platform/mapi.h"

namespace {

// Two values of one property type, where low must order before high; name appears in the failure
// trace.
struct Pair {
  const char* name;
  SPropValue low;
  SPropValue high;
};

// Zeroes the value and gives it a fixed property ID, so two values made here differ in type and
// content but not in ID. The caller fills the union member that fits the type.
SPropValue Make(ULONG type) {
  SPropValue value{};
  value.ulPropTag = PROP_TAG(type, 0x6100);
  return value;
}

TEST(MapiRestrictionHelpers, EveryRelopOnEveryType) {
  // Static storage lets the lambdas below use these arrays without capturing them. The narrow pair
  // depends on ignoring case: by raw code 'a' (0x61) would come after 'B' (0x42).
  static char narrowLow[] = "apple", narrowHigh[] = "Banana";
  static WCHAR wideLow[] = u"Apple", wideHigh[] = u"banana";
  // Length decides before content: one byte 9 is lower than the two bytes 1, 2, although 9 is
  // greater than 1.
  static BYTE shortBytes[] = {9}, longBytes[] = {1, 2};
  static GUID guidLow = {1, 0, 0, {0}}, guidHigh = {2, 0, 0, {0}};
  // The first elements tie, so the order comes from the second, 2 against 3.
  static LONG mvLow[] = {1, 2}, mvHigh[] = {1, 3};
  std::vector<Pair> pairs;
  // Builds both values from the same type and lets each setter fill its own union. The pair is
  // copied with its pointers as they are, which works because they lead to static arrays.
  auto add = [&](const char* name, ULONG type, auto setLow, auto setHigh) {
    Pair pair{name, Make(type), Make(type)};
    setLow(pair.low.Value);
    setHigh(pair.high.Value);
    pairs.push_back(pair);
  };
  // A negative low value catches a comparison done on unsigned numbers; LONG, CURRENCY and I8 do
  // the same.
  add("I2", PT_I2, [](_PV& v) { v.i = -2; }, [](_PV& v) { v.i = 5; });
  add("LONG", PT_LONG, [](_PV& v) { v.l = -7; }, [](_PV& v) { v.l = 3; });
  // Both values would truncate to 0, so they must be compared as floating point.
  add("R4", PT_R4, [](_PV& v) { v.flt = 0.5f; }, [](_PV& v) { v.flt = 0.75f; });
  add("DOUBLE", PT_DOUBLE, [](_PV& v) { v.dbl = -1e9; }, [](_PV& v) { v.dbl = 1e-9; });
  add("CURRENCY", PT_CURRENCY, [](_PV& v) { v.cur.int64 = -1; }, [](_PV& v) { v.cur.int64 = 1; });
  add("APPTIME", PT_APPTIME, [](_PV& v) { v.at = 39000.25; }, [](_PV& v) { v.at = 39000.5; });
  // The low 32 bits of both values are zero. A comparison that dropped the upper half would call
  // them equal.
  add("I8", PT_I8, [](_PV& v) { v.li.QuadPart = -(1LL << 40); }, [](_PV& v) { v.li.QuadPart = 1LL << 40; });
  // FILETIME lists its low half first. The values are 0x1FFFFFFFF and 0x200000000, so the high
  // halves must be compared before the low ones.
  add("SYSTIME", PT_SYSTIME, [](_PV& v) { v.ft = {0xFFFFFFFF, 1}; }, [](_PV& v) { v.ft = {0, 2}; });
  add("BOOLEAN", PT_BOOLEAN, [](_PV& v) { v.b = 0; }, [](_PV& v) { v.b = 1; });
  // MAPI_E_NOT_FOUND has its top bit set and is negative as a signed number, so it counts as the
  // higher value only when error codes compare as unsigned.
  add("ERROR", PT_ERROR, [](_PV& v) { v.err = 1; }, [](_PV& v) { v.err = MAPI_E_NOT_FOUND; });
  add("CLSID", PT_CLSID, [](_PV& v) { v.lpguid = &guidLow; }, [](_PV& v) { v.lpguid = &guidHigh; });
  add("BINARY (shorter first)", PT_BINARY, [](_PV& v) { v.bin = {1, shortBytes}; }, [](_PV& v) { v.bin = {2, longBytes}; });
  add("STRING8 (no case)", PT_STRING8, [](_PV& v) { v.lpszA = narrowLow; }, [](_PV& v) { v.lpszA = narrowHigh; });
  add("UNICODE (no case)", PT_UNICODE, [](_PV& v) { v.lpszW = wideLow; }, [](_PV& v) { v.lpszW = wideHigh; });
  add("MV_LONG", PT_MV_LONG, [](_PV& v) { v.MVl = {2, mvLow}; }, [](_PV& v) { v.MVl = {2, mvHigh}; });

  // The expected answers of one operator for low against high, high against low, and low against
  // itself.
  struct Expectation {
    ULONG relop;
    bool lowHigh, highLow, lowLow;
  };
  // RELOP_RE answers false in each of the three positions, even for a value compared with itself.
  const Expectation expectations[] = {{RELOP_LT, true, false, false}, {RELOP_LE, true, false, true},
                                      {RELOP_GT, false, true, false}, {RELOP_GE, false, true, true},
                                      {RELOP_EQ, false, false, true}, {RELOP_NE, true, true, false},
                                      {RELOP_RE, false, false, false}};
  // 15 pairs, 7 operators and 3 directions give 315 checks.
  for (Pair& pair : pairs) {
    for (const Expectation& e : expectations) {
      SCOPED_TRACE(testing::Message() << pair.name << " relop " << e.relop);
      EXPECT_EQ(FPropCompareProp(&pair.low, e.relop, &pair.high) != 0, e.lowHigh);
      EXPECT_EQ(FPropCompareProp(&pair.high, e.relop, &pair.low) != 0, e.highLow);
      EXPECT_EQ(FPropCompareProp(&pair.low, e.relop, &pair.low) != 0, e.lowLow);
    }
  }
}

TEST(MapiRestrictionHelpers, StringsCompareWithoutCaseAcrossWidths) {
  // The T ends the first hex escape, since it is not a hex digit.
  char narrow[] = "\xC9T\xC9";  // "ÉTÉ" in code page 1252
  WCHAR wide[] = u"été";
  SPropValue a = Make(PT_STRING8), b = Make(PT_UNICODE);
  a.Value.lpszA = narrow;
  b.Value.lpszW = wide;
  // Equality needs two steps: the narrow bytes are converted to UTF-16, so 0xC9 becomes É, and
  // then case is folded to match é.
  EXPECT_EQ(LPropCompareProp(&a, &b), 0);
  EXPECT_TRUE(FPropCompareProp(&a, RELOP_EQ, &b));
  // RELOP_NE is the telling operator here: false means that a type mismatch is no answer at all,
  // not that the values differ.
  SPropValue other = Make(PT_LONG);
  EXPECT_FALSE(FPropCompareProp(&a, RELOP_NE, &other));  // different types never compare
}

// One content match: fuzzy combines a level (full string, prefix or substring) with flags that
// loosen how characters compare.
struct ContainsCase {
  const char16_t* haystack;
  const char16_t* needle;
  ULONG fuzzy;
  bool expected;
};

TEST(MapiRestrictionHelpers, FuzzyLevelsOnStrings) {
  // The flags act separately. FL_IGNORENONSPACE drops accents but keeps case, so "Résumé" contains
  // "Resume" but not "resume"; FL_LOOSE gives up both, and "RESUME" matches.
  const ContainsCase cases[] = {
      {u"Quarterly Report", u"Quarterly Report", FL_FULLSTRING, true},
      {u"Quarterly Report", u"quarterly report", FL_FULLSTRING, false},
      {u"Quarterly Report", u"quarterly report", FL_FULLSTRING | FL_IGNORECASE, true},
      {u"Quarterly Report", u"Quarterly", FL_FULLSTRING, false},
      {u"Quarterly Report", u"Quarterly", FL_PREFIX, true},
      {u"Quarterly Report", u"Report", FL_PREFIX, false},
      {u"Quarterly Report", u"report", FL_SUBSTRING, false},
      {u"Quarterly Report", u"report", FL_SUBSTRING | FL_IGNORECASE, true},
      {u"Quarterly Report", u"", FL_SUBSTRING, true},
      {u"Résumé final", u"Resume", FL_SUBSTRING | FL_IGNORENONSPACE, true},
      {u"Résumé final", u"resume", FL_SUBSTRING | FL_IGNORENONSPACE, false},
      {u"Résumé final", u"RESUME", FL_SUBSTRING | FL_IGNORENONSPACE, false},
      {u"Résumé final", u"RESUME", FL_SUBSTRING | FL_LOOSE, true},
      {u"Re\u0301sume\u0301", u"Resume", FL_FULLSTRING | FL_IGNORENONSPACE, true},  // combining marks
      {u"ΣΟΦΙΑ", u"σοφ", FL_PREFIX | FL_IGNORECASE, true},
      {u"Привет", u"ПРИВЕТ", FL_FULLSTRING | FL_IGNORECASE, true},
      {u"short", u"longer needle", FL_SUBSTRING, false},
  };
  for (const ContainsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "fuzzy " << std::hex << c.fuzzy);
    // The value union takes non-const pointers, so the texts are copied into strings that outlive
    // the call.
    std::u16string haystack(c.haystack), needle(c.needle);
    // dst is the text searched and src the text sought; swapping them would ask whether the needle
    // contains the haystack.
    SPropValue dst = Make(PT_UNICODE), src = Make(PT_UNICODE);
    dst.Value.lpszW = haystack.data();
    src.Value.lpszW = needle.data();
    EXPECT_EQ(FPropContainsProp(&dst, &src, c.fuzzy) != 0, c.expected);
  }
}

TEST(MapiRestrictionHelpers, FuzzyLevelsOnBinariesAndNarrowStrings) {
  BYTE data[] = {'A', 'b', 'C', 'd'};
  BYTE prefix[] = {'A', 'b'}, middle[] = {'b', 'C'}, lower[] = {'a', 'b'};
  SPropValue dst = Make(PT_BINARY), src = Make(PT_BINARY);
  dst.Value.bin = {4, data};
  src.Value.bin = {2, prefix};
  EXPECT_TRUE(FPropContainsProp(&dst, &src, FL_PREFIX));
  EXPECT_FALSE(FPropContainsProp(&dst, &src, FL_FULLSTRING));
  // The bytes b, C begin at offset 1, so they are found as a substring but not as a prefix.
  src.Value.bin = {2, middle};
  EXPECT_TRUE(FPropContainsProp(&dst, &src, FL_SUBSTRING));
  EXPECT_FALSE(FPropContainsProp(&dst, &src, FL_PREFIX));
  src.Value.bin = {2, lower};
  EXPECT_FALSE(FPropContainsProp(&dst, &src, FL_PREFIX | FL_IGNORECASE));  // bytes match exactly
  src.Value.bin = {4, data};
  EXPECT_TRUE(FPropContainsProp(&dst, &src, FL_FULLSTRING));

  char narrow[] = "Caf\xE9 au lait";  // code page 1252
  WCHAR wide[] = u"CAFÉ";
  SPropValue text = Make(PT_STRING8), needle = Make(PT_UNICODE);
  // Text and needle differ in width as well as case. The narrow 0xE9 must become é before it can
  // fold to match É.
  text.Value.lpszA = narrow;
  needle.Value.lpszW = wide;
  EXPECT_TRUE(FPropContainsProp(&text, &needle, FL_PREFIX | FL_IGNORECASE));
  EXPECT_FALSE(FPropContainsProp(&text, &dst, FL_SUBSTRING));  // a string never contains a binary
}

}  // namespace
