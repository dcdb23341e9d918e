// Comparing property values: LPropCompareProp, FPropCompareProp and FPropContainsProp, the
// helpers restrictions are evaluated with.
#include <cstring>
#include <string>
#include <string_view>

#include "mapi/base/prop_internal.h"
#include "mapi/base/text_fold.h"
#include "win32/kernel/case_fold.h"
#include "platform/mapi/base/helpers.h"

using vnp::mapi::IsNonSpacingMark;
using vnp::mapi::StripDiacritic;
using vnp::mapi::WideFromCp1252;

namespace {

// The low half of a fuzzy level picks the kind of match, the high half holds the options:
// 0x00010001 masks to 1, FL_SUBSTRING, and leaves FL_IGNORECASE.
constexpr ULONG kFuzzyMatchKindMask = 0x0000FFFF;

// CHAR may be signed; the cast to BYTE keeps 0xE9 at 233 instead of -23 before the code page
// lookup.
char16_t Widen(CHAR ch) { return WideFromCp1252(static_cast<BYTE>(ch)); }
char16_t Widen(WCHAR ch) { return ch; }

bool IsStringType(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

// Needs only operator<. For bool, false sorts before true, which the null checks in this file use
// to put null first.
template <typename T>
LONG Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares two zero-terminated texts unit by unit after widening and upcasing, so the two widths
// can be mixed without a copy. "ab" against "ABC" agrees twice, then the terminator 0 is below 'C'
// and the result is -1.
template <typename A, typename B>
LONG CompareFolded(const A* a, const B* b) {
  for (;; ++a, ++b) {
    const char16_t ca = vnp::UpcaseUnit(Widen(*a));
    const char16_t cb = vnp::UpcaseUnit(Widen(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

LONG CompareText(const SPropValue& a, const SPropValue& b) {
  const bool wideA = PROP_TYPE(a.ulPropTag) == PT_UNICODE;
  const bool wideB = PROP_TYPE(b.ulPropTag) == PT_UNICODE;
  const void* pa = wideA ? static_cast<const void*>(a.Value.lpszW) : a.Value.lpszA;
  const void* pb = wideB ? static_cast<const void*>(b.Value.lpszW) : b.Value.lpszA;
  // Null sorts before any text, even an empty one, and two nulls are equal.
  if (pa == nullptr || pb == nullptr) return Order(pa != nullptr, pb != nullptr);
  if (wideA && wideB) return CompareFolded(a.Value.lpszW, b.Value.lpszW);
  if (wideA) return CompareFolded(a.Value.lpszW, b.Value.lpszA);
  if (wideB) return CompareFolded(a.Value.lpszA, b.Value.lpszW);
  return CompareFolded(a.Value.lpszA, b.Value.lpszA);
}

// Length decides before content, so this is not dictionary order: the one byte FF sorts before the
// two bytes 00 00.
LONG CompareBytes(ULONG cbA, const BYTE* a, ULONG cbB, const BYTE* b) {
  if (cbA != cbB) return cbA < cbB ? -1 : 1;
  if (cbA == 0) return 0;
  const int order = std::memcmp(a, b, cbA);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Joins the halves into one 64-bit count in which the high half dominates: high 1 and low 2 give
// 4294967298.
ULONGLONG FileTimeTicks(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Switches on a's type alone and reads the same union member from both, so the two values must
// have one type; LPropCompareProp sees to that before it comes here or to CompareMulti.
LONG CompareSingle(const SPropValue& a, const SPropValue& b) {
  const _PV& x = a.Value;
  const _PV& y = b.Value;
  switch (PROP_TYPE(a.ulPropTag)) {
    case PT_I2: return Order(x.i, y.i);
    case PT_LONG: return Order(x.l, y.l);
    case PT_R4: return Order(x.flt, y.flt);
    case PT_DOUBLE:
    case PT_APPTIME: return Order(x.dbl, y.dbl);
    case PT_CURRENCY: return Order(x.cur.int64, y.cur.int64);
    case PT_I8: return Order(x.li.QuadPart, y.li.QuadPart);
    case PT_SYSTIME: return Order(FileTimeTicks(x.ft), FileTimeTicks(y.ft));
    case PT_BOOLEAN: return Order(x.b != 0, y.b != 0);
    // Compared unsigned, so failure codes, which have the top bit set, sort above 0 rather than
    // below.
    case PT_ERROR: return Order(static_cast<ULONG>(x.err), static_cast<ULONG>(y.err));
    case PT_CLSID:
      if (x.lpguid == nullptr || y.lpguid == nullptr) return Order(x.lpguid != nullptr, y.lpguid != nullptr);
      return CompareBytes(sizeof(GUID), reinterpret_cast<const BYTE*>(x.lpguid), sizeof(GUID),
                          reinterpret_cast<const BYTE*>(y.lpguid));
    case PT_BINARY: return CompareBytes(x.bin.cb, x.bin.lpb, y.bin.cb, y.bin.lpb);
    case PT_STRING8:
    case PT_UNICODE: return CompareText(a, b);
    default: return 0;  // PT_NULL, PT_OBJECT and unknown types hold nothing comparable
  }
}

LONG CompareMulti(const SPropValue& a, const SPropValue& b) {
  // The count is read through MVi whatever the type, since the multi-value structures of the union
  // start with cValues.
  const ULONG countA = a.Value.MVi.cValues;
  const ULONG countB = b.Value.MVi.cValues;
  const ULONG common = countA < countB ? countA : countB;
  for (ULONG i = 0; i < common; ++i) {
    const SPropValue elementA = vnp::mapi::MultiValueElement(a, i);
    const SPropValue elementB = vnp::mapi::MultiValueElement(b, i);
    if (LONG order = CompareSingle(elementA, elementB)) return order;
  }
  // Reached when the shared elements are equal: {1, 2} against {1, 2, 3} gives Order(2, 3), which
  // is -1. A differing element decides before the counts do.
  return Order(countA, countB);
}

// The text of a string value, transformed as the fuzzy level's options say.
void AppendNormalized(const SPropValue& value, ULONG ulFuzzyLevel, std::u16string* out) {
  const bool loose = (ulFuzzyLevel & FL_LOOSE) != 0;
  const bool ignoreCase = loose || (ulFuzzyLevel & FL_IGNORECASE) != 0;
  const bool ignoreNonSpace = loose || (ulFuzzyLevel & FL_IGNORENONSPACE) != 0;
  auto append = [&](char16_t ch) {
    // Marks are dropped and diacritics stripped before upcasing, so the output can be shorter than
    // the source.
    if (ignoreNonSpace) {
      if (IsNonSpacingMark(ch)) return;
      ch = StripDiacritic(ch);
    }
    out->push_back(ignoreCase ? vnp::UpcaseUnit(ch) : ch);
  };
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) {
    for (const WCHAR* p = value.Value.lpszW; *p != 0; ++p) append(*p);
  } else {
    for (const CHAR* p = value.Value.lpszA; *p != 0; ++p) append(Widen(*p));
  }
}

// Lengths are in units of T and are tested before memcmp, so it never reads past the shorter text.
// An empty needle is a prefix and a substring of anything, but as a full string it matches only an
// empty haystack.
template <typename T>
bool MatchesAtLevel(const T* haystack, size_t haystackLength, const T* needle, size_t needleLength,
                    ULONG ulFuzzyLevel) {
  switch (ulFuzzyLevel & kFuzzyMatchKindMask) {
    case FL_FULLSTRING:
      return haystackLength == needleLength && std::memcmp(haystack, needle, needleLength * sizeof(T)) == 0;
    case FL_PREFIX:
      return haystackLength >= needleLength && std::memcmp(haystack, needle, needleLength * sizeof(T)) == 0;
    case FL_SUBSTRING:
      return std::basic_string_view<T>(haystack, haystackLength).find(std::basic_string_view<T>(needle, needleLength)) !=
             std::basic_string_view<T>::npos;
    default: return false;
  }
}

bool HasTextData(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_UNICODE ? value.Value.lpszW != nullptr : value.Value.lpszA != nullptr;
}

}  // namespace

namespace vnp::mapi {

// Gives one element as a single value, with MV_FLAG taken off its type so that CompareSingle can
// switch on it. The index must be below the count. Strings, binaries and GUIDs still point into
// multiValue's memory, so the result must not outlive it.
SPropValue MultiValueElement(const SPropValue& multiValue, ULONG index) {
  SPropValue one{};
  const ULONG type = PROP_TYPE(multiValue.ulPropTag) & ~MV_FLAG;
  one.ulPropTag = PROP_TAG(type, PROP_ID(multiValue.ulPropTag));
  const _PV& v = multiValue.Value;
  switch (type) {
    case PT_I2: one.Value.i = v.MVi.lpi[index]; break;
    case PT_LONG: one.Value.l = v.MVl.lpl[index]; break;
    case PT_R4: one.Value.flt = v.MVflt.lpflt[index]; break;
    case PT_DOUBLE: one.Value.dbl = v.MVdbl.lpdbl[index]; break;
    case PT_APPTIME: one.Value.at = v.MVat.lpat[index]; break;
    case PT_CURRENCY: one.Value.cur = v.MVcur.lpcur[index]; break;
    case PT_I8: one.Value.li = v.MVli.lpli[index]; break;
    case PT_SYSTIME: one.Value.ft = v.MVft.lpft[index]; break;
    case PT_CLSID: one.Value.lpguid = &v.MVguid.lpguid[index]; break;
    case PT_BINARY: one.Value.bin = v.MVbin.lpbin[index]; break;
    case PT_STRING8: one.Value.lpszA = v.MVszA.lppszA[index]; break;
    case PT_UNICODE: one.Value.lpszW = v.MVszW.lppszW[index]; break;
    // An unknown type becomes PT_NULL, for which CompareSingle returns 0.
    default: one.ulPropTag = PROP_TAG(PT_NULL, PROP_ID(multiValue.ulPropTag)); break;
  }
  return one;
}

// The order is that of the left value against the right: 3 against 5 gives -1, so LT, LE and NE
// hold.
bool RelopHolds(LONG order, ULONG relop) {
  switch (relop) {
    case RELOP_LT: return order < 0;
    case RELOP_LE: return order <= 0;
    case RELOP_GT: return order > 0;
    case RELOP_GE: return order >= 0;
    case RELOP_EQ: return order == 0;
    case RELOP_NE: return order != 0;
    default: return false;  // RELOP_RE and unknown operators
  }
}

}  // namespace vnp::mapi

extern "C" LONG LPropCompareProp(LPSPropValue lpSPropValueA, LPSPropValue lpSPropValueB) {
  if (lpSPropValueA == nullptr || lpSPropValueB == nullptr) return Order(lpSPropValueA != nullptr, lpSPropValueB != nullptr);
  const ULONG typeA = PROP_TYPE(lpSPropValueA->ulPropTag);
  const ULONG typeB = PROP_TYPE(lpSPropValueB->ulPropTag);
  // Tested before the types are compared, so that 8-bit and Unicode texts are ordered by content.
  // Other differing types are ordered by type number, without a look at the values.
  if (IsStringType(typeA) && IsStringType(typeB)) return CompareText(*lpSPropValueA, *lpSPropValueB);
  if (typeA != typeB) return Order(typeA, typeB);
  if ((typeA & MV_FLAG) != 0) return CompareMulti(*lpSPropValueA, *lpSPropValueB);
  return CompareSingle(*lpSPropValueA, *lpSPropValueB);
}

extern "C" BOOL FPropCompareProp(LPSPropValue lpSPropValue1, ULONG ulRelOp, LPSPropValue lpSPropValue2) {
  if (lpSPropValue1 == nullptr || lpSPropValue2 == nullptr) return FALSE;
  const ULONG type1 = PROP_TYPE(lpSPropValue1->ulPropTag);
  const ULONG type2 = PROP_TYPE(lpSPropValue2->ulPropTag);
  // Values of unrelated types satisfy no operator, RELOP_NE included, although LPropCompareProp
  // would still order them.
  if (type1 != type2 && !(IsStringType(type1) && IsStringType(type2))) return FALSE;
  return vnp::mapi::RelopHolds(LPropCompareProp(lpSPropValue1, lpSPropValue2), ulRelOp);
}

extern "C" BOOL FPropContainsProp(LPSPropValue lpSPropValueDst, LPSPropValue lpSPropValueSrc, ULONG ulFuzzyLevel) {
  if (lpSPropValueDst == nullptr || lpSPropValueSrc == nullptr) return FALSE;
  const ULONG typeDst = PROP_TYPE(lpSPropValueDst->ulPropTag);
  const ULONG typeSrc = PROP_TYPE(lpSPropValueSrc->ulPropTag);
  if (typeDst == PT_BINARY && typeSrc == PT_BINARY) {
    const SBinary& haystack = lpSPropValueDst->Value.bin;
    const SBinary& needle = lpSPropValueSrc->Value.bin;
    if ((haystack.cb != 0 && haystack.lpb == nullptr) || (needle.cb != 0 && needle.lpb == nullptr)) return FALSE;
    // memcmp needs valid pointers even for a length of 0, so an empty value with a null pointer
    // borrows this byte, which is never read.
    static const BYTE kEmpty = 0;
    return MatchesAtLevel(haystack.lpb ? haystack.lpb : &kEmpty, haystack.cb, needle.lpb ? needle.lpb : &kEmpty,
                          needle.cb, ulFuzzyLevel);
  }
  if (!IsStringType(typeDst) || !IsStringType(typeSrc)) return FALSE;
  if (!HasTextData(*lpSPropValueDst) || !HasTextData(*lpSPropValueSrc)) return FALSE;
  // Exact matching of two texts of one width needs no normalised copies.
  if ((ulFuzzyLevel & ~kFuzzyMatchKindMask) == 0 && typeDst == typeSrc) {
    if (typeDst == PT_UNICODE) {
      const WCHAR* haystack = lpSPropValueDst->Value.lpszW;
      const WCHAR* needle = lpSPropValueSrc->Value.lpszW;
      return MatchesAtLevel(haystack, std::char_traits<char16_t>::length(haystack), needle,
                            std::char_traits<char16_t>::length(needle), ulFuzzyLevel);
    }
    const CHAR* haystack = lpSPropValueDst->Value.lpszA;
    const CHAR* needle = lpSPropValueSrc->Value.lpszA;
    return MatchesAtLevel(haystack, std::strlen(haystack), needle, std::strlen(needle), ulFuzzyLevel);
  }
  // Reused per thread: table restrictions call this once per row.
  thread_local std::u16string haystack;
  thread_local std::u16string needle;
  // AppendNormalized only appends, so text left from the previous call must go first.
  haystack.clear();
  needle.clear();
  // Both sides become UTF-16 under the same options, so an 8-bit text can be matched against a
  // Unicode one.
  AppendNormalized(*lpSPropValueDst, ulFuzzyLevel, &haystack);
  AppendNormalized(*lpSPropValueSrc, ulFuzzyLevel, &needle);
  return MatchesAtLevel(haystack.data(), haystack.size(), needle.data(), needle.size(), ulFuzzyLevel);
}
