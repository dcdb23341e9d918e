/*
 * Checks conversions between SPropValue and VARIANT in both directions, the byte layout of a flat
 * entry list, and the copying of rows into a row set. The tests that store variants append to one
 * MAPIPropValues and read results back by position; a refused conversion takes no slot, so the
 * indexes follow the successful calls. Variants that own strings or arrays are cleared before
 * reuse, while numeric ones are simply overwritten.
 */
#include "storekit/properties/flat_entry_list.h"
#include "storekit/properties/prop_values.h"
#include "storekit/properties/prop_variants.h"
#include "storekit/properties/row_set.h"
#include "platform/mapi.h"
#include "platform/ole/bstr.h"
#include "platform/ole/safearray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The type goes in the low 16 bits and the id above it, so PT_LONG (3) gives 0x66010003.
constexpr ULONG TypedTag(ULONG type, ULONG id = 0x6601) { return PROP_TAG(type, id); }

// SafeArrayGetElement hands back a copy of the string, which is freed here once the result holds
// its text. A null element yields a marker text, so it can't pass for an empty string.
std::u16string ArrayString(const VARIANT& v, LONG index) {
  BSTR text = nullptr;
  SafeArrayGetElement(v.parray, &index, &text);
  std::u16string out = text ? std::u16string(text) : u"<null>";
  SysFreeString(text);
  return out;
}

TEST(PropVariants, ValuesToVariantsAndKinds) {
  // v goes in uninitialised, so PropValueToVariant has to treat it as pure output; releasing an
  // earlier content stays with the caller.
  VARIANT v;
  ULONG kind = 99;
  SPropValue value = {};
  value.ulPropTag = TypedTag(PT_BOOLEAN);
  value.Value.b = 1;
  ASSERT_EQ(S_OK, PropValueToVariant(value, &v, &kind));
  EXPECT_EQ(VT_BOOL, v.vt);
  // True is 1 in the property value but -1, all 16 bits set, in a VARIANT.
  EXPECT_EQ(-1, v.boolVal);
  EXPECT_EQ(kServerKindBoolean, kind);

  BYTE bytes[] = {0x0A, 0xFF};
  SBinary elements[] = {{2, bytes}, {0, nullptr}};
  value.ulPropTag = TypedTag(PT_MV_BINARY);
  value.Value.MVbin = {2, elements};
  ASSERT_EQ(S_OK, PropValueToVariant(value, &v, &kind));
  EXPECT_EQ(VT_ARRAY | VT_BSTR, v.vt);
  EXPECT_EQ(kServerKindStringList, kind);
  // After the marker come the byte count, a bar and two uppercase hex digits per byte. The empty
  // element below keeps its place with count 0 and no digits.
  EXPECT_EQ(std::u16string(u"|*|2|0AFF"), ArrayString(v, 0));
  EXPECT_EQ(std::u16string(u"|*|0|"), ArrayString(v, 1));

  // The text form goes back through the server-text reader.
  MAPIPropValues back(4);
  BSTR first = nullptr;
  LONG zero = 0;
  SafeArrayGetElement(v.parray, &zero, &first);
  ASSERT_EQ(S_OK, back.AddFromText(TypedTag(PT_BINARY), first));
  SysFreeString(first);
  VariantClear(&v);
  // Text and array are already released at this point, so the value must hold its own bytes.
  ASSERT_EQ(2u, back[0].Value.bin.cb);
  EXPECT_EQ(0xFF, back[0].Value.bin.lpb[1]);

  GUID guid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  value.ulPropTag = TypedTag(PT_CLSID);
  value.Value.lpguid = &guid;
  ASSERT_EQ(S_OK, PropValueToVariant(value, &v, &kind));
  EXPECT_EQ(std::u16string(u"{11223344-5566-7788-99AA-BBCCDDEEFF00}"), std::u16string(v.bstrVal));
  EXPECT_EQ(kServerKindGuidText, kind);
  VariantClear(&v);

  // Currency is refused on the way out, although an integer VARIANT can be stored under a currency
  // tag.
  value.ulPropTag = TypedTag(PT_CURRENCY);
  EXPECT_EQ(MAPI_E_NO_SUPPORT, PropValueToVariant(value, &v, &kind));
}

// A VT_ARRAY|VT_BSTR of the texts.
VARIANT TextArray(std::initializer_list<const char16_t*> texts) {
  VARIANT v;
  VariantInit(&v);
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  LONG i = 0;
  for (const char16_t* text : texts) {
    BSTR s = SysAllocString(text);
    // SafeArrayPutElement stores its own copy of a BSTR, so s must be freed on each pass.
    SafeArrayPutElement(array, &i, s);
    SysFreeString(s);
    ++i;
  }
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = array;
  // The caller takes over the array and releases it, strings included, with VariantClear.
  return v;
}

TEST(PropVariants, VariantsToValues) {
  MAPIPropValues values(8);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");
  // With PT_UNSPECIFIED the variant decides the type, and the stored tag becomes PT_STRING8.
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_UNSPECIFIED), v));
  EXPECT_EQ(TypedTag(PT_STRING8), values[0].ulPropTag);
  EXPECT_STREQ("text", values[0].Value.lpszA);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_MV_STRING8), v));
  EXPECT_EQ(1u, values[1].Value.MVszA.cValues);
  VariantClear(&v);

  v.vt = VT_R8;
  v.dblVal = 1.0;
  // A real is refused when the tag names no type, and the next stored value lands at index 2.
  EXPECT_EQ(MAPI_E_NO_SUPPORT, values.AddVariant(TypedTag(PT_UNSPECIFIED), v));

  v = TextArray({u"a", u"b", u"c"});
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_MV_STRING8), v));
  ASSERT_EQ(3u, values[2].Value.MVszA.cValues);
  EXPECT_STREQ("c", values[2].Value.MVszA.lppszA[2]);
  VariantClear(&v);

  BYTE bytes[] = {1, 2, 3};
  ASSERT_EQ(S_OK, BinaryToVariant(bytes, 3, &v));
  EXPECT_EQ(static_cast<ULONG>(PT_BINARY), VariantTypeToPropType(v));
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_BINARY), v));
  EXPECT_EQ(3u, values[3].Value.bin.cb);
  VariantClear(&v);

  v.vt = VT_BOOL;
  v.boolVal = -1;
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_BOOLEAN), v));
  EXPECT_EQ(1, values[4].Value.b);
}

// Server values read in their own type: reals into real tags only, and a list of texts into
// a Unicode list with every text kept.
TEST(PropVariants, RealsAndUnicodeListsFromVariants) {
  MAPIPropValues values(8);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = 2.5;
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_DOUBLE), v));
  EXPECT_EQ(2.5, values[0].Value.dbl);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_R4), v));
  EXPECT_EQ(2.5f, values[1].Value.flt);
  EXPECT_EQ(MAPI_E_NO_SUPPORT, values.AddVariant(TypedTag(PT_LONG), v));
  v.vt = VT_R4;
  v.fltVal = -0.25f;
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_DOUBLE), v));
  EXPECT_EQ(-0.25, values[2].Value.dbl);

  // The empty text sits in the middle so that a reader stopping at it would lose the third one.
  const char16_t* texts[] = {u"Gr\u00FC\u00DFe", u"", u"\u6771\u4EAC"};
  v = TextArray({texts[0], texts[1], texts[2]});
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_MV_UNICODE), v));
  ASSERT_EQ(TypedTag(PT_MV_UNICODE), values[3].ulPropTag);
  ASSERT_EQ(3u, values[3].Value.MVszW.cValues);
  for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(std::u16string(texts[i]), values[3].Value.MVszW.lppszW[i]) << i;
  VariantClear(&v);
}

TEST(PropVariants, NumbersAreConvertedToTheTagsType) {
  // Fills the union member that belongs to vt. These variants own no memory, so the temporaries
  // need no VariantClear.
  auto variant = [](VARTYPE vt, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_I2) v.iVal = static_cast<SHORT>(value);
    else if (vt == VT_BOOL) v.boolVal = static_cast<VARIANT_BOOL>(value);
    else v.lVal = value;
    return v;
  };
  MAPIPropValues values(16);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_LONG), variant(VT_I2, -1)));
  EXPECT_EQ(-1, values[0].Value.l);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_I2), variant(VT_I2, -1)));
  EXPECT_EQ(-1, values[1].Value.i);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_DOUBLE), variant(VT_I4, 3)));
  EXPECT_EQ(3.0, values[2].Value.dbl);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_R4), variant(VT_I4, -7)));
  EXPECT_EQ(-7.0f, values[3].Value.flt);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_I8), variant(VT_I4, -2)));
  EXPECT_EQ(-2, values[4].Value.li.QuadPart);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_CURRENCY), variant(VT_I4, 5)));
  // Currency counts ten-thousandths: 5 * 10000.
  EXPECT_EQ(50000, values[5].Value.cur.int64);
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_BOOLEAN), variant(VT_I4, 9)));
  EXPECT_EQ(1, values[6].Value.b);
  // A true boolean arrives as the number 1, not as its stored bits, which would read -1.
  ASSERT_EQ(S_OK, values.AddVariant(TypedTag(PT_LONG), variant(VT_BOOL, -1)));
  EXPECT_EQ(1, values[7].Value.l);
  // A type that holds no number, or a number the type cannot hold: nothing stored.
  for (ULONG type : {PT_UNICODE, PT_STRING8, PT_BINARY, PT_SYSTIME, PT_CLSID, PT_OBJECT, PT_ERROR, PT_APPTIME}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(MAPI_E_NO_SUPPORT, values.AddVariant(TypedTag(type), variant(VT_I4, 3)));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, values.AddVariant(TypedTag(type), variant(VT_BOOL, -1)));
  }
  // 70000 is above the 16-bit maximum of 32767; cutting it down would silently store 4464.
  EXPECT_EQ(MAPI_E_NO_SUPPORT, values.AddVariant(TypedTag(PT_I2), variant(VT_I4, 70000)));
  // Eight conversions succeeded above. The 17 refused ones add neither a value nor a counted
  // error.
  EXPECT_EQ(8u, values.Count());
  EXPECT_EQ(0u, values.ErrorCount());
}

TEST(FlatEntryList, EntriesStartOnFourByteBoundaries) {
  MAPIFlatEntryList list;
  std::vector<BYTE> first(152, 0xAA), second(22, 0xBB);
  ASSERT_EQ(S_OK, list.AddEntry({152, first.data()}));
  ASSERT_EQ(S_OK, list.AddEntry({22, second.data()}));
  ASSERT_EQ(S_OK, list.AddEntry({0, nullptr}));
  ASSERT_EQ(S_OK, list.Build());
  // An 8-byte header (entry count, then the byte size of what follows) precedes the entries, each
  // a 4-byte length plus data. The first ends at 8 + 4 + 152 = 164, the second at 164 + 4 + 22 =
  // 190, padded to 192, and the empty one adds its length word: 196 in total, 188 without the
  // header.
  ASSERT_EQ(196u, list.Size());
  auto u32 = [&](ULONG at) {
    ULONG v;
    std::memcpy(&v, list.List() + at, 4);
    return v;
  };
  EXPECT_EQ(3u, u32(0));
  EXPECT_EQ(188u, u32(4));
  EXPECT_EQ(152u, u32(8));
  EXPECT_EQ(22u, u32(164));
  EXPECT_EQ(0xBB, list.List()[168 + 21]);
  EXPECT_EQ(0, list.List()[168 + 22]);  // zero fill
  EXPECT_EQ(0u, u32(192));
}

}  // namespace

namespace {

TEST(RowSet, RowsHoldCopiesAndIndexesAreChecked) {
  MAPIRowSet rows(2);
  WCHAR name[] = u"Ann";
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_DISPLAY_NAME_W;
  values[0].Value.lpszW = name;
  values[1].ulPropTag = PR_RECIPIENT_TYPE;
  values[1].Value.l = 1;
  EXPECT_EQ(E_INVALIDARG, rows.SetRow(2, 2, values));
  ASSERT_EQ(S_OK, rows.SetRow(0, 2, values));
  // Changing the source after SetRow shows that the row copied the text and not just the pointer.
  name[0] = u'X';
  ASSERT_NE(nullptr, rows.Rows());
  // The set was made for two rows, but cRows counts the one that was filled.
  EXPECT_EQ(1u, rows.Rows()->cRows);
  EXPECT_EQ(std::u16string(u"Ann"), std::u16string(rows.Rows()->aRow[0].lpProps[0].Value.lpszW));
}

}  // namespace
