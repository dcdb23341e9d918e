/*
 * Checks the row that collects MAPI property values from texts, numbers, binaries, times and
 * streams, and the tag and problem lists used beside it. The row tests append values and then look
 * them up by index, so an index depends on the calls before it: a refused call takes no slot where
 * the count is checked, while MAPI_W_ERRORS_RETURNED goes with an appended error value. A row owns
 * what it holds until Detach hands it to the caller, who then frees it or attaches it to another
 * row.
 */
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/properties/server_text.h"
#include "support/text_encodings.h"
#include "platform/mapi.h"
#include "platform/ole/memory_streams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ULONG Tag(ULONG type, ULONG id = 0x6601) { return PROP_TAG(type, id); }

TEST(PropValues, AddFromTextParsesByType) {
  MAPIPropValues v(16);
  ASSERT_EQ(S_OK, v.AddFromText(Tag(PT_R4), u"1.5"));
  EXPECT_FLOAT_EQ(1.5f, v[0].Value.flt);
  ASSERT_EQ(S_OK, v.AddFromText(Tag(PT_BOOLEAN), u"7"));
  EXPECT_EQ(1, v[1].Value.b);
  ASSERT_EQ(S_OK, v.AddFromText(Tag(PT_LONG), u"  -42x"));
  EXPECT_EQ(-42, v[2].Value.l);
  ASSERT_EQ(S_OK, v.AddFromText(Tag(PT_DOUBLE), u"2.5e2"));
  EXPECT_DOUBLE_EQ(250.0, v[3].Value.dbl);
  // The |*| form gives the byte count before the hex digits, here 2 for 0A and 0B; plain hex
  // without the marker works too.
  ASSERT_EQ(S_OK, v.AddFromText(Tag(PT_BINARY), u"|*|2|0A0B"));
  ASSERT_EQ(2u, v[4].Value.bin.cb);
  EXPECT_EQ(0x0B, v[4].Value.bin.lpb[1]);
  ASSERT_EQ(S_OK, v.AddFromText(Tag(PT_BINARY), u"ff00"));
  EXPECT_EQ(0xFF, v[5].Value.bin.lpb[0]);
  // A count of 3 for two bytes, an odd number of digits, letters that are not hex and a count that
  // is no number. Each leaves an error value under the same property id.
  for (const char16_t* bad : {u"|*|3|0A0B", u"0A0", u"zz", u"|*|x|0A"}) {
    ULONG at = v.Count();
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, v.AddFromText(Tag(PT_BINARY), bad));
    EXPECT_EQ(Tag(PT_ERROR), v[at].ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, v[at].Value.err);
  }
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, v.AddFromText(Tag(PT_CURRENCY), u"12"));
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, v.AddFromText(Tag(PT_SYSTIME), u""));
  ASSERT_EQ(S_OK, v.AddFromText(Tag(PT_SYSTIME), u"2024-03-05T10:20:30Z"));
  SYSTEMTIME st = {};
  FileTimeToSystemTime(&v[v.Count() - 1].Value.ft, &st);
  EXPECT_EQ(2024, st.wYear);
  EXPECT_EQ(30, st.wSecond);
  EXPECT_EQ(E_NOTIMPL, v.AddFromText(Tag(PT_MV_LONG), u"1"));
  // Four bad binaries, the currency text and the empty time; the unsupported multi-valued type
  // adds no error value.
  EXPECT_EQ(6u, v.ErrorCount());
}

TEST(PropValues, AddValueKeepsWholeSixtyFourBitValues) {
  MAPIPropValues v(8);
  const ULONGLONG raw = 0x400921FB54442D18ull;  // pi
  for (ULONG type : {PT_DOUBLE, PT_CURRENCY, PT_I8}) ASSERT_EQ(S_OK, v.AddValue(Tag(type), type, raw));
  EXPECT_DOUBLE_EQ(3.141592653589793, v[0].Value.dbl);
  EXPECT_EQ(static_cast<LONGLONG>(raw), v[1].Value.cur.int64);
  EXPECT_EQ(static_cast<LONGLONG>(raw), v[2].Value.li.QuadPart);
  // Only the low 32 bits belong to a PT_LONG. The high half must be cleared in the slot too, which
  // the check through li shows.
  ASSERT_EQ(S_OK, v.AddValue(Tag(PT_LONG), PT_LONG, 0xFFFFFFFF00000005ull));
  EXPECT_EQ(5, v[3].Value.l);
  EXPECT_EQ(5, v[3].Value.li.QuadPart);
  // A multi-valued type cannot be made from a number: the call returns S_OK but fills the slot
  // with an error value.
  ASSERT_EQ(S_OK, v.AddValue(Tag(PT_MV_LONG), PT_MV_LONG, 1));
  EXPECT_EQ(Tag(PT_ERROR), v[4].ulPropTag);
  EXPECT_EQ(1u, v.ErrorCount());
  // A number is never taken for the address of a text, binary, time, GUID or object.
  for (ULONG type : {PT_STRING8, PT_UNICODE, PT_BINARY, PT_SYSTIME, PT_CLSID, PT_OBJECT}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(MAPI_E_NO_SUPPORT, v.AddValue(Tag(type), type, 3));
  }
  EXPECT_EQ(5u, v.Count());
  MAPIPropValues full(1);
  ASSERT_EQ(S_OK, full.AddValue(Tag(PT_LONG), PT_LONG, 1));
  EXPECT_EQ(E_FAIL, full.AddValue(Tag(PT_LONG), PT_LONG, 1));
  EXPECT_EQ(E_UNEXPECTED, full.AddStringA(Tag(PT_STRING8), "x"));
  EXPECT_EQ(E_OUTOFMEMORY, full.AddValueCopy(full[0]));
  EXPECT_EQ(1u, full.Count());
}

TEST(PropValues, StringsAndBinaries) {
  MAPIPropValues v(16);
  // The escape form announces a decoded length of 3 and puts 0x01 at index 1, in place of the dot.
  // Length 4 does not fit the same text, so the next call keeps it undecoded.
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_UNICODE), u"|$|3|1|01@1|a.b"));
  // The literal is split because \x01b would be read as the single character 0x1B.
  EXPECT_EQ(std::u16string(u"a\x01" u"b"), std::u16string(v[0].Value.lpszW));
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_UNICODE), u"|$|4|1|01@1|a.b"));  // length changed: kept as is
  EXPECT_EQ(std::u16string(u"|$|4|1|01@1|a.b"), std::u16string(v[1].Value.lpszW));
  ULONG bytes = 0;
  // A wide text under a binary tag is stored as its UTF-16 bytes without the terminator, so two
  // characters give 4 bytes.
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_BINARY), u"ab", &bytes));
  ASSERT_EQ(4u, v[2].Value.bin.cb);
  EXPECT_EQ(0, std::memcmp("a\0b\0", v[2].Value.bin.lpb, 4));
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_STRING8), u"caf\u00e9"));
  EXPECT_STREQ("caf\xe9", v[3].Value.lpszA);
  ASSERT_EQ(S_OK, v.AddStringA(Tag(PT_UNSPECIFIED), "x", &bytes));
  EXPECT_EQ(Tag(PT_STRING8), v[4].ulPropTag);
  EXPECT_EQ(2u, bytes);
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddStringA(Tag(PT_LONG), "x"));
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddStringW(Tag(PT_UNICODE), nullptr));

  const BYTE three[] = {1, 2, 3};
  ASSERT_EQ(S_OK, v.AddBinary(Tag(PT_ERROR), three, 3));
  EXPECT_EQ(Tag(PT_BINARY), v[5].ulPropTag);
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddBinary(Tag(PT_LONG), three, 3));
  EXPECT_EQ(S_OK, v.AddBinaryFromHex(Tag(PT_BINARY), ""));
  EXPECT_EQ(0u, v[6].Value.bin.cb);
  EXPECT_EQ(E_FAIL, v.AddBinaryFromHex(Tag(PT_BINARY), "0G"));
  EXPECT_EQ(7u, v.Count());
}

// The same values, of every kind that takes bytes beside the array (texts that fit the spare
// bytes, fill them exactly, or outgrow them; binaries around the alignment; lists; a copy),
// added once without spare bytes and once with each of several amounts.
void AddSpareCases(MAPIPropValues& v) {
  // A failed ASSERT here only leaves this helper, so the callers compare the count afterwards.
  const std::u16string longText(200, u'w');
  const BYTE bytes[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_UNICODE, 0x0001), u"IPM.Document.docx"));
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_UNICODE, 0x0002), u""));
  // Lengths just below, at and just above 16 show padding mistakes between neighbouring values.
  ASSERT_EQ(S_OK, v.AddBinary(Tag(PT_BINARY, 0x0003), bytes, 15));
  ASSERT_EQ(S_OK, v.AddBinary(Tag(PT_BINARY, 0x0004), bytes, 16));
  ASSERT_EQ(S_OK, v.AddBinary(Tag(PT_BINARY, 0x0005), bytes, 17));
  ASSERT_EQ(S_OK, v.AddBinary(Tag(PT_BINARY, 0x0006), nullptr, 0));
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_UNICODE, 0x0007), longText.c_str()));
  ASSERT_EQ(S_OK, v.AddStringA(Tag(PT_STRING8, 0x0008), "x"));
  ASSERT_EQ(S_OK, v.AddMultiStringA(Tag(PT_MV_STRING8, 0x0009), "a; bb;ccc"));
  ASSERT_EQ(S_OK, v.AddNumber(Tag(PT_LONG, 0x000A), 7));
  ASSERT_EQ(S_OK, v.AddBinary(Tag(PT_BINARY, 0x000B), bytes, 40));
  ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_UNICODE, 0x000C), u"Aurelia Quenby"));
  SPropValue copy{};
  copy.ulPropTag = Tag(PT_UNICODE, 0x000D);
  copy.Value.lpszW = const_cast<LPWSTR>(u"copied text");
  ASSERT_EQ(S_OK, v.AddValueCopy(copy));
}

// Renders tag and content but no address, so values stored in different places compare equal. A
// type without a case yields a question mark, and only its tag is then compared.
std::string SpareValueText(const SPropValue& value) {
  std::string text = std::to_string(value.ulPropTag) + "=";
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE: {
      const std::u16string wide = value.Value.lpszW;
      return text + std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    case PT_STRING8: return text + value.Value.lpszA;
    case PT_BINARY: return text + std::string(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb);
    case PT_MV_STRING8: {
      for (ULONG i = 0; i < value.Value.MVszA.cValues; ++i) text += std::string(value.Value.MVszA.lppszA[i]) + "|";
      return text;
    }
    case PT_LONG: return text + std::to_string(value.Value.l);
    default: return text + "?";
  }
}

// Values whose bytes lie in the array's spare bytes are the values chained blocks hold: equal
// one by one, each aligned as a chained block is, none overlapping the next (a later value
// would spoil an earlier one), and the row freed as one block.
// A text value is the decoder's answer when it decodes and the text as it stands otherwise,
// for texts near the escape form's marker as for texts in it.
TEST(PropValues, TextsDecodeExactlyAsTheControlCharDecoderDoes) {
  // Includes cut-off markers, markers not at the start, wrong lengths and the binary marker, which
  // must stay ordinary text wherever the decoder refuses them.
  const std::u16string texts[] = {
      u"", u"|", u"|$", u"|$|", u"$|3|1|01@1|a.b", u" |$|3|1|01@1|a.b", u"|$$|3|1|01@1|a.b",
      u"|$|3|1|01@1|a.b", u"|$|4|1|01@1|a.b", u"|$|3|0|a.b", u"|$|5|2|01@1|02@3|a.b.c", u"|$|x|1|01@1|a.b",
      u"|*|2|0A0B", u"RE: Plan"};
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    ControlCharDecoder decoder(text.c_str());
    const bool decodes = decoder.Unescape() != 0;
    const std::u16string expected = decodes ? std::u16string(decoder.Result().GetText() ? decoder.Result().GetText() : u"")
                                            : text;
    MAPIPropValues v(1);
    ASSERT_EQ(S_OK, v.AddStringW(Tag(PT_UNICODE), text.c_str()));
    EXPECT_EQ(expected, std::u16string(v[0].Value.lpszW));
    std::u16string decoded;
    // The second decoder must agree on whether the text decodes; its output is compared only if it
    // does.
    EXPECT_EQ(decodes, DecodeEscapedText(text.c_str(), decoded));
    if (decodes) {
      EXPECT_EQ(expected, decoded);
    }
  }
}

TEST(PropValues, SpareBytesHoldTheSameValuesAsChainedBlocks) {
  MAPIPropValues plain(16);
  AddSpareCases(plain);
  ASSERT_EQ(13u, plain.Count());
  std::vector<std::string> expected;
  for (ULONG i = 0; i < plain.Count(); ++i) expected.push_back(SpareValueText(plain[i]));

  for (ULONG spare : {1u, 15u, 16u, 40u, 48u, 100u, 16u * 64u, 4096u}) {
    SCOPED_TRACE("spare bytes " + std::to_string(spare));
    MAPIPropValues spared(16, spare);
    AddSpareCases(spared);
    ASSERT_EQ(plain.Count(), spared.Count());
    const BYTE* block = reinterpret_cast<const BYTE*>(spared.Values());
    // An upper bound for the row's own block: 16 slots, at most one alignment step of padding,
    // then the spare bytes. A pointer outside it belongs to a separate block.
    const BYTE* spareEnd = block + 16 * sizeof(SPropValue) + sizeof(std::max_align_t) + spare;
    int inSpare = 0;
    for (ULONG i = 0; i < spared.Count(); ++i) {
      EXPECT_EQ(expected[i], SpareValueText(spared[i])) << "value " << i;
      const SPropValue& value = spared[i];
      const void* bytes = nullptr;
      switch (PROP_TYPE(value.ulPropTag)) {
        case PT_BINARY: bytes = value.Value.bin.lpb; break;
        case PT_UNICODE: bytes = value.Value.lpszW; break;
        case PT_STRING8: bytes = value.Value.lpszA; break;
        case PT_MV_STRING8: bytes = value.Value.MVszA.lppszA; break;
        default: break;
      }
      // Numbers have no separate bytes, and an empty binary may have a null pointer.
      if (!bytes) continue;
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t)) << "value " << i;
      if (bytes > static_cast<const void*>(block) && bytes < static_cast<const void*>(spareEnd)) ++inSpare;
    }
    // A spare amount that holds the first text holds it in the array's block.
    if (spare >= 48) {
      // The first text has 17 characters, 36 bytes with its terminator and 48 once rounded up to
      // steps of 16, so from 48 on at least that one must lie inside.
      EXPECT_GT(inSpare, 0);
    }
    // Reset keeps the spare bytes: the same values come out again.
    ASSERT_EQ(S_OK, spared.Reset());
    AddSpareCases(spared);
    for (ULONG i = 0; i < spared.Count(); ++i) EXPECT_EQ(expected[i], SpareValueText(spared[i])) << "after reset " << i;
    // Handed out, the row is still whole and is freed by the one free of its block; a copy of
    // it is the copy of the chained row.
    ULONG count = 0;
    LPSPropValue row = nullptr;
    // The row is the caller's from here on; dup is a separate block, so each needs its own
    // MAPIFreeBuffer.
    spared.Detach(&count, &row);
    LPSPropValue dup = nullptr;
    ASSERT_EQ(S_OK, ScDupPropset(static_cast<int>(count), row, MAPIAllocateBuffer, &dup));
    for (ULONG i = 0; i < count; ++i) EXPECT_EQ(expected[i], SpareValueText(dup[i])) << "copy " << i;
    MAPIFreeBuffer(dup);
    MAPIFreeBuffer(row);
  }
}

TEST(PropValues, MultiValuedTexts) {
  MAPIPropValues v(16);
  ASSERT_EQ(S_OK, v.AddMultiStringA(Tag(PT_MV_STRING8), "a; b;c"));
  ASSERT_EQ(3u, v[0].Value.MVszA.cValues);
  EXPECT_STREQ("b", v[0].Value.MVszA.lppszA[1]);
  // An empty text is one empty string, not an empty list, and a lone semicolon gives two.
  ASSERT_EQ(S_OK, v.AddMultiStringA(Tag(PT_MV_STRING8), ""));
  ASSERT_EQ(1u, v[1].Value.MVszA.cValues);
  EXPECT_STREQ("", v[1].Value.MVszA.lppszA[0]);
  ASSERT_EQ(S_OK, v.AddMultiStringA(Tag(PT_MV_STRING8), ";"));
  EXPECT_EQ(2u, v[2].Value.MVszA.cValues);
  ASSERT_EQ(S_OK, v.AddMultiStringFromText(Tag(PT_MV_UNICODE), u"x; y"));
  EXPECT_EQ(std::u16string(u"y"), std::u16string(v[3].Value.MVszW.lppszW[1]));
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddMultiStringA(Tag(PT_MV_STRING8), nullptr));

  const WCHAR* texts[] = {u"one", u"two"};
  ASSERT_EQ(S_OK, v.AddMultiStringFromWide(Tag(PT_MV_STRING8), 2, texts));
  EXPECT_STREQ("two", v[4].Value.MVszA.lppszA[1]);
  ASSERT_EQ(S_OK, v.AddMultiStringFromWide(Tag(PT_MV_STRING8), 0, nullptr));
  EXPECT_EQ(1u, v[5].Value.MVszA.cValues);

  // The null entry is skipped while the empty text stays as a zero-length binary, so four entries
  // give three values.
  const WCHAR* hex[] = {u"|*|2|0AFF", u"", u"01", nullptr};
  ASSERT_EQ(S_OK, v.AddMultiValueFromText(Tag(PT_MV_BINARY), 4, hex));
  ASSERT_EQ(3u, v[6].Value.MVbin.cValues);
  EXPECT_EQ(0xFF, v[6].Value.MVbin.lpbin[0].lpb[1]);
  EXPECT_EQ(0u, v[6].Value.MVbin.lpbin[1].cb);
  const WCHAR* badHex[] = {u"0"};
  EXPECT_EQ(E_FAIL, v.AddMultiValueFromText(Tag(PT_MV_BINARY), 1, badHex));
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddMultiValueFromText(Tag(PT_MV_LONG), 1, texts));
  EXPECT_EQ(E_NOTIMPL, v.AddMultiValueFromText(Tag(PT_MV_I8), 1, texts));
  EXPECT_EQ(7u, v.Count());
}

TEST(PropValues, ValueCopiesAndTimes) {
  MAPIPropValues source(4);
  char a[] = "x", b[] = "yy";
  LPSTR strings[] = {a, b};
  SPropValue mv = {};
  mv.ulPropTag = Tag(PT_MV_STRING8);
  mv.Value.MVszA = {2, strings};
  MAPIPropValues v(8);
  ASSERT_EQ(S_OK, v.AddValueCopy(mv));
  b[0] = 'z';  // the copy owns its data
  EXPECT_STREQ("yy", v[0].Value.MVszA.lppszA[1]);
  SPropValue unspecified = {};
  unspecified.ulPropTag = Tag(PT_UNSPECIFIED, 0x1234);
  ASSERT_EQ(S_OK, v.AddValueCopy(unspecified));
  EXPECT_EQ(Tag(PT_ERROR, 0x1234), v[1].ulPropTag);
  SPropValue zeroTime = {};
  zeroTime.ulPropTag = Tag(PT_SYSTIME);
  // A zero time counts as no time at all, both as FILETIME and as variant date, and takes no slot.
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddValueCopy(zeroTime));
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddVariantTime(Tag(PT_SYSTIME), 0.0));
  // Variant dates count days from 30 December 1899, so 45000.5 is noon on 15 March 2023.
  ASSERT_EQ(S_OK, v.AddVariantTime(Tag(PT_UNSPECIFIED), 45000.5));
  EXPECT_EQ(Tag(PT_SYSTIME), v[2].ulPropTag);
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, v.AddTimeFromText(Tag(PT_SYSTIME), u"2024-01"));
  EXPECT_EQ(Tag(PT_ERROR), v[3].ulPropTag);
  ASSERT_EQ(S_OK, v.AddTimeFromText(Tag(PT_SYSTIME), u"2024-02-29T23:59:58"));
  // The time itself is valid, as the third field is the day of the week, but the tag asks for a
  // number.
  EXPECT_EQ(MAPI_E_NO_SUPPORT, v.AddSystemTime(Tag(PT_LONG), SYSTEMTIME{2020, 1, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(5u, v.Count());

  ULONG count = 0;
  SPropValue* values = nullptr;
  v.Detach(&count, &values);
  EXPECT_EQ(5u, count);
  EXPECT_EQ(0u, v.Count());
  MAPIPropValues again;
  // Attach takes the block over and clears the caller's pointer, so that one owner frees it.
  again.Attach(&count, &values);
  EXPECT_EQ(nullptr, values);
  EXPECT_EQ(5u, again.Count());
}

TEST(PropValues, FromStreamStoresOnlyBinaryOrStringContent) {
  IStream* stream = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ULONG written = 0;
  stream->Write("hello", 5, &written);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  MAPIPropValues v(4);
  // Writing leaves the position behind the text, and a call may move it again, so the test goes
  // back to the start before each read.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(S_OK, v.AddFromStream(Tag(PT_STRING8), stream));
  EXPECT_STREQ("hello", v[0].Value.lpszA);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(S_OK, v.AddFromStream(Tag(PT_BINARY), stream));
  EXPECT_EQ(5u, v[1].Value.bin.cb);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(MAPI_E_NOT_FOUND, v.AddFromStream(Tag(PT_LONG), stream));
  stream->Seek(zero, STREAM_SEEK_END, nullptr);
  // At the end of the stream nothing is left to read, and the list is stored with a count of 0
  // rather than refused.
  ASSERT_EQ(S_OK, v.AddFromStream(Tag(PT_MV_BINARY), stream));
  EXPECT_EQ(0u, v[2].Value.MVbin.cValues);
  EXPECT_EQ(3u, v.Count());
  stream->Release();
}

TEST(PropValues, NamedPropertyRemapping) {
  MAPIPropValues v(4);
  v.AddValue(Tag(PT_LONG, 0x8001), PT_LONG, 1);
  v.AddValue(Tag(PT_BOOLEAN, 0x8002), PT_BOOLEAN, 1);
  v.AddValue(Tag(PT_LONG, 0x8003), PT_LONG, 1);
  v.AddValue(Tag(PT_LONG, 0x0037), PT_LONG, 1);
  // Old and new tags correspond by index. SizedSPropTagArray has the layout of SPropTagArray with
  // room for a fixed number of tags, hence the casts.
  SizedSPropTagArray(2, oldTags) = {2, {Tag(PT_LONG, 0x8001), Tag(PT_LONG, 0x8002)}};
  SizedSPropTagArray(2, newTags) = {2, {Tag(PT_STRING8, 0x9001), Tag(PT_ERROR, 0x9002)}};
  EXPECT_EQ(S_OK, v.RemapNamedProps(reinterpret_cast<SPropTagArray*>(&oldTags), reinterpret_cast<SPropTagArray*>(&newTags)));
  // Only the id comes from the new tag: the value stays a PT_LONG although the new tag says
  // PT_STRING8.
  EXPECT_EQ(Tag(PT_LONG, 0x9001), v[0].ulPropTag);
  // 0x8002 matches by id although its type differs from the old tag's, and a new tag of type
  // PT_ERROR turns it into PR_NULL.
  EXPECT_EQ(PR_NULL, v[1].ulPropTag);
  // 0x8003 is in the named range but not in the old list, so its tag is cleared; 0x0037 lies below
  // 0x8000 and stays.
  EXPECT_EQ(0u, v[2].ulPropTag);
  EXPECT_EQ(Tag(PT_LONG, 0x0037), v[3].ulPropTag);
  v.RemoveType(PT_LONG);
  // The first and last values go; PR_NULL and the cleared tag are not of type PT_LONG.
  EXPECT_EQ(2u, v.Count());
}

TEST(PropTagArrays, MergeRemoveCompactAndGrowth) {
  MAPIPropTagArray2 tags;
  SizedSPropTagArray(2, twice) = {2, {0x10, 0x10}};
  // Incoming tags are compared with those held before the merge, not with each other, so both
  // copies are added.
  ASSERT_EQ(S_OK, tags.MergeTags(reinterpret_cast<SPropTagArray*>(&twice)));
  EXPECT_EQ(2u, tags.Count());
  EXPECT_EQ(2, tags.AddedCount());
  SizedSPropTagArray(2, zeroAndHeld) = {2, {0, 0x10}};
  ASSERT_EQ(S_OK, tags.MergeTags(reinterpret_cast<SPropTagArray*>(&zeroAndHeld)));
  EXPECT_EQ(2u, tags.Count());
  ASSERT_EQ(S_OK, tags.AppendTag(0x20));
  ASSERT_EQ(S_OK, tags.RemoveAt(0));
  tags.Compact();
  EXPECT_EQ(tags.Count(), tags.Tags()->cValues);
  EXPECT_EQ(E_INVALIDARG, tags.RemoveAt(5));

  MAPIPropTagList list(ULONG{0});
  ASSERT_EQ(S_OK, list.Append(1));
  // The first append makes room for 256 tags, and the 257th raises it to 512. Past the last tag,
  // TagAt returns 0.
  EXPECT_EQ(256u, list.Capacity());
  for (ULONG i = 1; i < 257; ++i) ASSERT_EQ(S_OK, list.Append(i + 1));
  EXPECT_EQ(512u, list.Capacity());
  EXPECT_EQ(257u, list.TagAt(256));
  EXPECT_EQ(0u, list.TagAt(257));

  SizedSPropTagArray(3, range) = {3, {Tag(PT_LONG, 0x8001), Tag(PT_LONG, 0x0037), Tag(PT_LONG, 0x8002)}};
  EXPECT_EQ(S_OK, RemoveTagsInIdRange(0x8000, 0xFFFE, reinterpret_cast<SPropTagArray*>(&range)));
  ASSERT_EQ(1u, range.cValues);
  EXPECT_EQ(Tag(PT_LONG, 0x0037), range.aulPropTag[0]);

  SizedSPropTagArray(1, subjectW) = {1, {0x0037001F}};
  SizedSPropTagArray(1, bodyW) = {1, {0x1000001F}};
  // The id 0x0037 is the same, but 001E asks for the 8-bit string and the array holds 001F, the
  // Unicode form; this still counts as a match.
  EXPECT_EQ(3, TagArrayContains(0x0037001E, reinterpret_cast<SPropTagArray*>(&subjectW), true));
  EXPECT_EQ(0, TagArrayContains(0x0037001E, reinterpret_cast<SPropTagArray*>(&bodyW), true));

  MAPIPropProblems unwanted(false);
  SPropValue value = {};
  EXPECT_EQ(S_FALSE, unwanted.AddProblem(&value, 0, MAPI_E_NO_ACCESS));
  MAPIPropProblems wanted(true);
  ASSERT_EQ(S_OK, wanted.AddProblem(&value, 0, MAPI_E_NO_ACCESS));
  ASSERT_EQ(S_OK, wanted.AddProblem(&value, 0, MAPI_E_NOT_FOUND));
  SPropProblemArray* problems = nullptr;
  wanted.Detach(&problems);
  ASSERT_NE(nullptr, problems);
  EXPECT_EQ(2u, problems->cProblem);
  EXPECT_EQ(MAPI_E_NOT_FOUND, problems->aProblem[1].scode);
  MAPIFreeBuffer(problems);

  SPropTagArray* copied = nullptr;
  MAPIAllocateBuffer(CbNewSPropTagArray(1), reinterpret_cast<void**>(&copied));
  copied->cValues = 1;
  copied->aulPropTag[0] = PR_MESSAGE_FLAGS;
  // Takes the address of the pointer because the array, allocated for one tag, has to make room
  // for three more.
  ASSERT_EQ(S_OK, AddAlwaysCopiedTags(&copied));
  EXPECT_EQ(4u, copied->cValues);
  MAPIFreeBuffer(copied);

  MAPIPropTagArray2WithVnxPropIds named;
  ASSERT_EQ(S_OK, named.AddTagWithName(0x00010003, u"displayname"));
  // Id 0x0001 is already held, so the different type does not make a new entry and the next tag
  // gets index 1.
  EXPECT_EQ(S_FALSE, named.AddTagWithName(0x0001001F, u"other"));
  ASSERT_EQ(S_OK, named.AddTagWithName(0x00020003, nullptr));
  EXPECT_EQ(std::u16string(u"displayname"), std::u16string(named.NameAt(0)));
  EXPECT_EQ(nullptr, named.NameAt(1));
}

}  // namespace
