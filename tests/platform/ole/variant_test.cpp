/*
 * Checks how VARIANT values are converted, copied and cleared. Sources mostly come from the small
 * builders in ole_test; in the table test the HRESULT and target go through Describe, which turns
 * both into one string that a row can state. The tests after the table cover what such a string
 * can't show: who owns a BSTR, what a by-reference variant points at, how many references an
 * interface holds. Targets are initialised before use because the calls free what a target held.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ole.h"
#include "variant_values.h"

namespace {

using ole_test::Bool;
using ole_test::Date;
using ole_test::Double;
using ole_test::Long;
using ole_test::Text;

// Keeps one char per UTF-16 unit, so only ASCII text compares correctly. The length comes from
// SysStringLen, so embedded zeros are kept and a null BSTR gives "".
std::string Narrow(BSTR text) { return std::string(text, text + SysStringLen(text)); }

// The result rendered as text for comparison: "I4:42", "BSTR:True", "error:80020005".
std::string Describe(HRESULT hr, const VARIANT& v) {
  char buffer[64];
  // A failed call is described by its code alone; whatever the target holds is ignored here.
  if (FAILED(hr)) {
    std::snprintf(buffer, sizeof(buffer), "error:%08X", static_cast<unsigned>(hr));
    return buffer;
  }
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1:" + std::to_string(v.cVal);
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    case VT_R4: std::snprintf(buffer, sizeof(buffer), "R4:%g", static_cast<double>(v.fltVal)); return buffer;
    // Seventeen digits tell any two doubles apart, but 0.1 would print as 0.10000000000000001.
    // Expected R8 values therefore need an exact binary form, such as -12.5.
    case VT_R8: std::snprintf(buffer, sizeof(buffer), "R8:%.17g", v.dblVal); return buffer;
    case VT_DATE: std::snprintf(buffer, sizeof(buffer), "DATE:%.10g", v.date); return buffer;
    case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
    // Only -1 and 0 are accepted. A true stored as 1 prints "?" and fails its row.
    case VT_BOOL: return std::string("BOOL:") + (v.boolVal == VARIANT_TRUE ? "true" : v.boolVal == 0 ? "false" : "?");
    case VT_BSTR: return "BSTR:" + Narrow(v.bstrVal);
    default: return "vt:" + std::to_string(v.vt);
  }
}

// One conversion. The source is a function, not a value, so a BSTR is allocated only when its row
// runs and can be cleared right after.
struct ChangeCase {
  VARIANT (*make)();
  VARTYPE to;
  USHORT flags;
  const char* expected;
};

// The lambda captures nothing, so it converts to the plain function pointer in ChangeCase::make.
// Sources that need several statements write the lambda out instead.
#define FROM(expr) [] { return expr; }

// Error rows end in 8002000A for DISP_E_OVERFLOW, 80020005 for DISP_E_TYPEMISMATCH or 80020008 for
// DISP_E_BADVARTYPE. Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4. Rounding comes
// before the range check, so 2147483647.4 fits a LONG and 2147483647.6 does not. A date counts
// days from 30 December 1899 with the time as fraction: 36526.5 is noon on 1/1/2000.
const ChangeCase kChanges[] = {
    // Integers: range checks, banker's rounding from floating point.
    {FROM(Long(300)), VT_UI1, 0, "error:8002000A"},
    {FROM(Long(-1)), VT_UI4, 0, "error:8002000A"},
    {FROM(Long(255)), VT_UI1, 0, "UI1:255"},
    {FROM(Long(-32768)), VT_I2, 0, "I2:-32768"},
    {FROM(Double(2.5)), VT_I4, 0, "I4:2"},
    {FROM(Double(3.5)), VT_I4, 0, "I4:4"},
    {FROM(Double(-2.5)), VT_I4, 0, "I4:-2"},
    {FROM(Double(2147483647.4)), VT_I4, 0, "I4:2147483647"},
    {FROM(Double(2147483647.6)), VT_I4, 0, "error:8002000A"},
    {FROM(Double(1e300)), VT_R4, 0, "error:8002000A"},
    // Booleans: VARIANT_TRUE is -1.
    {FROM(Bool(true)), VT_I4, 0, "I4:-1"},
    {FROM(Bool(true)), VT_UI1, 0, "UI1:255"},
    {FROM(Long(7)), VT_BOOL, 0, "BOOL:true"},
    {FROM(Long(0)), VT_BOOL, 0, "BOOL:false"},
    {FROM(Bool(true)), VT_BSTR, 0, "BSTR:-1"},
    {FROM(Bool(true)), VT_BSTR, VARIANT_ALPHABOOL, "BSTR:True"},
    {FROM(Bool(false)), VT_BSTR, VARIANT_ALPHABOOL, "BSTR:False"},
    // Strings to numbers and booleans, English forms.
    {FROM(Text(u" 42 ")), VT_I4, 0, "I4:42"},
    {FROM(Text(u"1,234")), VT_I4, 0, "I4:1234"},
    {FROM(Text(u"-12.5")), VT_R8, 0, "R8:-12.5"},
    {FROM(Text(u"1.5E3")), VT_I2, 0, "I2:1500"},
    {FROM(Text(u"&HFF")), VT_I4, 0, "I4:255"},
    {FROM(Text(u"99999999999")), VT_I4, 0, "error:8002000A"},
    {FROM(Text(u"12abc")), VT_I4, 0, "error:80020005"},
    {FROM(Text(u"")), VT_I4, 0, "error:80020005"},
    {FROM(Text(u",5")), VT_I4, 0, "error:80020005"},
    {FROM(Text(u"true")), VT_BOOL, 0, "BOOL:true"},
    {FROM(Text(u"False")), VT_BOOL, 0, "BOOL:false"},
    {FROM(Text(u"0")), VT_BOOL, 0, "BOOL:false"},
    {FROM(Text(u"maybe")), VT_BOOL, 0, "error:80020005"},
    // Numbers to strings.
    {FROM(Long(-17)), VT_BSTR, 0, "BSTR:-17"},
    {FROM(Double(0.1)), VT_BSTR, 0, "BSTR:0.1"},
    {FROM(Double(1e20)), VT_BSTR, 0, "BSTR:1E+20"},
    {FROM(Double(1.0 / 3)), VT_BSTR, 0, "BSTR:0.333333333333333"},
    // Dates: to and from numbers and text.
    {FROM(Date(36526.5)), VT_R8, 0, "R8:36526.5"},
    {FROM(Double(36526.25)), VT_DATE, 0, "DATE:36526.25"},
    {FROM(Double(3e6)), VT_DATE, 0, "error:8002000A"},
    {FROM(Date(36526.5)), VT_BSTR, 0, "BSTR:1/1/2000 12:00:00 PM"},
    {FROM(Date(36526.0)), VT_BSTR, 0, "BSTR:1/1/2000"},
    {FROM(Date(0.75)), VT_BSTR, 0, "BSTR:6:00:00 PM"},
    {FROM(Text(u"1/1/2000 12:00:00 PM")), VT_DATE, 0, "DATE:36526.5"},
    {FROM(Text(u"2000-01-01T06:00:00")), VT_DATE, 0, "DATE:36526.25"},
    {FROM(Text(u"2/30/2000")), VT_DATE, 0, "error:80020005"},
    // Currency is scaled by 10,000.
    {FROM(Double(12.34567)), VT_CY, 0, "CY:123457"},
    // Empty and null.
    {FROM(VARIANT{}), VT_I4, 0, "I4:0"},
    {FROM(VARIANT{}), VT_BSTR, 0, "BSTR:"},
    {[] { VARIANT v{}; v.vt = VT_NULL; return v; }, VT_I4, 0, "error:80020005"},
    {[] { VARIANT v{}; v.vt = VT_ERROR; v.scode = E_FAIL; return v; }, VT_I4, 0, "error:80020005"},
    // Types the VARIANT cannot hold.
    {FROM(Long(1)), VT_LPSTR, 0, "error:80020008"},
    {FROM(Long(1)), static_cast<VARTYPE>(VT_I4 | VT_BYREF), 0, "error:80020008"},
};

TEST(VariantChangeType, ConversionTable) {
  for (const ChangeCase& c : kChanges) {
    VARIANT source = c.make();
    VARIANT target;
    VariantInit(&target);
    HRESULT hr = VariantChangeType(&target, &source, c.flags, c.to);
    // EXPECT lets the remaining rows run after a mismatch. S_OK is passed for the source so that
    // its value is printed.
    EXPECT_EQ(Describe(hr, target), c.expected) << "from " << Describe(S_OK, source) << " to vt " << c.to;
    VariantClear(&target);
    VariantClear(&source);
  }
}

TEST(VariantChangeType, ConvertsInPlaceAndFromReferences) {
  VARIANT value = Text(u"123");
  // Source and target are the same variant, so the string has to be read before it is freed.
  // Afterwards the variant holds a plain LONG and needs no clearing.
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_I4), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 123);

  BSTR referenced = SysAllocString(u"2.25");
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BSTR | VT_BYREF;
  // The variant borrows the test's BSTR, which is why SysFreeString releases it below and byRef is
  // not cleared.
  byRef.pbstrVal = &referenced;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(VariantChangeType(&result, &byRef, 0, VT_R8), S_OK);
  EXPECT_EQ(result.dblVal, 2.25);
  SysFreeString(referenced);
}

TEST(VariantChangeType, DecimalsKeepTheirDigitsThroughText) {
  const struct {
    const char16_t* text;
    const char* back;
    // The scale is the number of decimal places stored: "12.50" becomes 125 with scale 1, its
    // trailing zero dropped. 28 is the largest scale a DECIMAL has.
    BYTE scale;
  } cases[] = {{u"12.50", "12.5", 1}, {u"-0.0001", "-0.0001", 4}, {u"123456789012345", "123456789012345", 0},
               {u"1E-28", "0.0000000000000000000000000001", 28}};
  for (const auto& c : cases) {
    VARIANT text = Text(c.text);
    VARIANT decimal;
    VariantInit(&decimal);
    ASSERT_EQ(VariantChangeType(&decimal, &text, 0, VT_DECIMAL), S_OK) << c.back;
    // A DECIMAL overlays the whole VARIANT and its reserved word shares storage with vt, so
    // writing the number can wipe the type unless vt is set afterwards.
    EXPECT_EQ(decimal.vt, VT_DECIMAL);
    EXPECT_EQ(decimal.decVal.scale, c.scale) << c.back;
    VARIANT back;
    VariantInit(&back);
    ASSERT_EQ(VariantChangeType(&back, &decimal, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Narrow(back.bstrVal), c.back);
    VariantClear(&back);
    VariantClear(&text);
  }
  // A DECIMAL holds a 96-bit integer, at most about 7.9e28.
  VARIANT huge = Double(1e30);
  VARIANT decimal;
  VariantInit(&decimal);
  EXPECT_EQ(VariantChangeType(&decimal, &huge, 0, VT_DECIMAL), DISP_E_OVERFLOW);
}

TEST(VariantChangeType, FailureLeavesTheTargetAlone) {
  VARIANT source = Text(u"not a number");
  VARIANT target = Text(u"kept");
  // The conversion must succeed before the target is cleared; otherwise "kept" would already be
  // freed here.
  EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(target.vt, VT_BSTR);
  EXPECT_EQ(Narrow(target.bstrVal), "kept");
  VariantClear(&source);
  VariantClear(&target);
}

// Counts references without ever deleting itself, because it lives on the test's stack. The count
// starts at 1 for the test's own reference.
class CountingUnknown : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  ULONG references = 1;
};

TEST(Variant, CopyDuplicatesStringsAndCountsInterfaceReferences) {
  VARIANT text = Text(u"copied");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  // Different pointers prove a second allocation, so clearing the source can't take the copy's
  // text away.
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_EQ(Narrow(copy.bstrVal), "copied");
  VariantClear(&text);

  CountingUnknown object;
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &object;
  // This is the reference the variant owns and VariantClear gives back. With the object's own 1
  // and the one VariantCopy adds, the count reaches 3.
  object.AddRef();
  ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);  // frees the copied string first
  EXPECT_EQ(object.references, 3u);
  VariantClear(&copy);
  VariantClear(&unknown);
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(unknown.vt, VT_EMPTY);
}

TEST(Variant, CopyIndFollowsReferencesAndClearLeavesThemAlone) {
  LONG number = 5;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_I4 | VT_BYREF;
  byRef.plVal = &number;
  VARIANT copy;
  VariantInit(&copy);
  // A plain copy keeps the pointer and the VT_BYREF flag; VariantCopyInd fetches the value behind
  // it.
  ASSERT_EQ(VariantCopy(&copy, &byRef), S_OK);
  EXPECT_EQ(copy.vt, VT_I4 | VT_BYREF);
  ASSERT_EQ(VariantCopyInd(&copy, &byRef), S_OK);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, 5);

  VARIANT inner = Text(u"inner");
  VARIANT variantRef;
  VariantInit(&variantRef);
  variantRef.vt = VT_VARIANT | VT_BYREF;
  variantRef.pvarVal = &inner;
  // Two steps are taken here: the reference leads to inner, then inner's string is duplicated, so
  // copy owns its own BSTR.
  ASSERT_EQ(VariantCopyInd(&copy, &variantRef), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, inner.bstrVal);
  VariantClear(&copy);
  EXPECT_EQ(VariantClear(&variantRef), S_OK);  // does not free what it points at
  EXPECT_EQ(Narrow(inner.bstrVal), "inner");
  VariantClear(&inner);
}

TEST(Variant, BadTypesAreRefused) {
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7FF;
  VARIANT copy;
  VariantInit(&copy);
  EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
  // An unknown type is reported rather than reset, since nothing tells how to free its payload.
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(&copy, nullptr, 0, VT_I4), E_INVALIDARG);
}

}  // namespace
