/*
 * Exercises safe arrays through their public calls: bounds and element access, the lock taken by
 * direct access, memory layout in two dimensions, and ownership of strings and variants. Elements
 * go in through SafeArrayPutElement and come back either through SafeArrayGetElement or straight
 * from the data pointer. Since stored and fetched strings are copies, the tests free their own
 * strings separately from the array.
 */
#include <gtest/gtest.h>

#include "platform/ole.h"

namespace {

TEST(SafeArray, VectorBoundsElementsAndDirectAccess) {
  // Lower bound 5 with 3 elements gives the upper bound 5 + 3 - 1 = 7.
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 5, 3);
  ASSERT_NE(array, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 7);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);

  for (LONG i = 5; i <= 7; ++i) {
    LONG value = i * 10;
    EXPECT_EQ(SafeArrayPutElement(array, &i, &value), S_OK);
  }
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  // Direct access counts from 0 whatever the lower bound, so index 5 is data[0] and index 7 is
  // data[2].
  EXPECT_EQ(data[0], 50);
  EXPECT_EQ(data[2], 70);
  // Access holds a lock that blocks destruction. One matching release clears it, and a further
  // release has no lock to undo.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);  // still accessed
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, IndicesOutsideTheBoundsAreBadIndex) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(array, nullptr);
  BSTR text = SysAllocString(u"x");
  // Valid indices are 0 and 1, so these are one below, one past the end and the largest LONG. For
  // strings, put takes the BSTR itself while get takes the address of one.
  for (LONG index : {-1, 2, 0x7FFFFFFF}) {
    EXPECT_EQ(SafeArrayPutElement(array, &index, text), DISP_E_BADINDEX) << index;
    BSTR out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &out), DISP_E_BADINDEX) << index;
  }
  LONG bound = 0;
  // Dimensions are numbered from 1, so a vector has neither a dimension 0 nor a dimension 2.
  EXPECT_EQ(SafeArrayGetLBound(array, 0, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &bound), DISP_E_BADINDEX);
  SysFreeString(text);
  SafeArrayDestroy(array);
}

TEST(SafeArray, TwoDimensionsAreAddressedLeftmostFirstWithTheFirstIndexFastest) {
  // Each bound is the element count followed by the lower bound.
  SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 10}};  // rows 1..2, columns 10..12
  SAFEARRAY* array = SafeArrayCreate(VT_I2, 2, bounds);
  ASSERT_NE(array, nullptr);
  for (LONG row = 1; row <= 2; ++row) {
    for (LONG column = 10; column <= 12; ++column) {
      LONG indices[] = {row, column};
      SHORT value = static_cast<SHORT>(row * 100 + column);
      ASSERT_EQ(SafeArrayPutElement(array, indices, &value), S_OK);
    }
  }
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), S_OK);
  EXPECT_EQ(upper, 12);
  SHORT* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  // The element offset is (row - 1) + (column - 10) * 2, so row 1, column 12 lands at 4 and holds
  // 112.
  const SHORT expected[] = {110, 210, 111, 211, 112, 212};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], expected[i]) << i;
  SafeArrayUnaccessData(array);
  LONG outside[] = {3, 10};
  SHORT value = 0;
  EXPECT_EQ(SafeArrayGetElement(array, outside, &value), DISP_E_BADINDEX);
  SafeArrayDestroy(array);
}

TEST(SafeArray, VariantArraysRoundTripThroughAVariantCopy) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  ASSERT_NE(array, nullptr);
  VARIANT element;
  VariantInit(&element);
  element.vt = VT_BSTR;
  element.bstrVal = SysAllocString(u"first");
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &element), S_OK);
  // Frees the test's string; the array keeps its own copy, which is read back later.
  VariantClear(&element);
  element.vt = VT_R8;
  element.dblVal = 2.5;
  // Index 1 is skipped on purpose: an element never written must read back as VT_EMPTY.
  index = 2;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &element), S_OK);

  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = array;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
  EXPECT_NE(copy.parray, array);
  // Clearing the holder destroys the original array and its string, so the reads below succeed
  // only if the copy was deep.
  ASSERT_EQ(VariantClear(&holder), S_OK);  // the copy stands alone

  VARIANT out;
  VariantInit(&out);
  index = 0;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(out.bstrVal), u"first");
  VariantClear(&out);
  index = 1;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(out.vt, VT_EMPTY);
  index = 2;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(out.vt, VT_R8);
  EXPECT_EQ(out.dblVal, 2.5);
  EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(SafeArray, ReplacingABstrElementFreesTheOldOne) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
  LONG index = 0;
  BSTR first = SysAllocString(u"one");
  BSTR second = SysAllocString(u"two");
  ASSERT_EQ(SafeArrayPutElement(array, &index, first), S_OK);
  ASSERT_EQ(SafeArrayPutElement(array, &index, second), S_OK);  // the sanitizer sees a leak otherwise
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
  EXPECT_NE(out, second);  // a copy
  EXPECT_EQ(std::u16string(out), u"two");
  SysFreeString(out);
  SysFreeString(first);
  SysFreeString(second);
  SafeArrayDestroy(array);
}

TEST(SafeArray, UnsupportedTypesAndSizesAreRefused) {
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_LPSTR, 0, 1), nullptr);
  // The element counts multiply to nearly 2 to the power 96, beyond 64 bits, so the size
  // calculation must detect overflow rather than wrap to a small allocation.
  SAFEARRAYBOUND huge[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

}  // namespace
