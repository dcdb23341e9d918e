/*
 * Checks the byte layout of stored property values by writing them to memory streams and comparing
 * the result with records put together by hand. A record is a 24-byte header ending in a 16-byte
 * value field, followed by the data that does not go into that field. Write and Read run the
 * tested functions on a fresh Stream, while Header, U32 and Cat build the expected bytes. Most
 * values are also read back, and damaged records go straight to the reader.
 */
#include "storekit/properties/prop_stream_record.h"
#include "platform/mapi.h"
#include "platform/ole/memory_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using RecordBytes = std::vector<BYTE>;

struct Stream {
  IStream* p = nullptr;
  Stream() { EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &p)); }
  explicit Stream(const RecordBytes& b) : Stream() {
    ULONG written = 0;
    if (!b.empty()) p->Write(b.data(), static_cast<ULONG>(b.size()), &written);
    Rewind();
  }
  ~Stream() { p->Release(); }
  void Rewind() {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    p->Seek(zero, STREAM_SEEK_SET, nullptr);
  }
  // Returns the whole stream wherever its position is and leaves the position at 0.
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed.
  RecordBytes Content() {
    STATSTG stat = {};
    p->Stat(&stat, STATFLAG_NONAME);
    RecordBytes b(stat.cbSize.QuadPart);
    Rewind();
    ULONG read = 0;
    if (!b.empty()) p->Read(b.data(), static_cast<ULONG>(b.size()), &read);
    Rewind();
    return b;
  }
};

// Frees what the reader allocated; MAPIFreeBuffer accepts null, so a failed read needs no special
// case. Use one object per read, since a second read would overwrite the pointer.
struct Value {
  SPropValue* p = nullptr;
  ~Value() { MAPIFreeBuffer(p); }
};

RecordBytes U32(ULONG v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
RecordBytes Cat(std::initializer_list<RecordBytes> parts) {
  RecordBytes out;
  for (const RecordBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The 24-byte header: tag, zero filler, then the value field.
RecordBytes Header(ULONG tag, RecordBytes field) {
  field.resize(16, 0);
  return Cat({U32(tag), U32(0), field});
}

RecordBytes Write(const SPropValue& v) {
  Stream s;
  EXPECT_EQ(S_OK, WritePropValueStream(s.p, &v));
  return s.Content();
}

HRESULT Read(const RecordBytes& record, Value& out) {
  Stream s(record);
  return ReadPropValueStream(s.p, &out.p);
}

// Sets only the tag. The caller must fill the part of the union that its type uses, as the rest
// still holds 0xCD bytes.
SPropValue Make(ULONG tag) {
  SPropValue v;
  std::memset(&v, 0xCD, sizeof v);  // stale bytes that must not reach the record
  v.ulPropTag = tag;
  return v;
}

constexpr ULONG kId = 0x6601u << 16;

// raw holds the value's bit pattern and width its size in the record. PT_LONG with -5 gives FB FF
// FF FF and 12 zeros; 0x3FC00000 and 0x3FF8000000000000 are 1.5 as float and as double.
TEST(PropStreamRecord, FixedSizeTypesWriteTheirValueAndZeros) {
  struct Case {
    ULONG type;
    LONGLONG raw;
    size_t width;
  } cases[] = {
      {PT_I2, 0x1234, 2},   {PT_BOOLEAN, 1, 2},   {PT_LONG, -5, 4},  {PT_R4, 0x3FC00000, 4},
      {PT_ERROR, MAPI_E_NO_ACCESS, 4}, {PT_NULL, 7, 4}, {PT_DOUBLE, 0x3FF8000000000000, 8},
      {PT_CURRENCY, -123456789012345, 8}, {PT_APPTIME, 0x40E5000000000000, 8},
      {PT_I8, 0x0102030405060708, 8}, {PT_SYSTIME, 0x01D0000000000001, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SPropValue v = Make(kId | c.type);
    // Copies only the bytes of the type and leaves the others at 0xCD, so a writer that stored the
    // whole union would fail the comparison for the narrow types.
    std::memcpy(&v.Value, &c.raw, c.width);
    RecordBytes field(reinterpret_cast<const BYTE*>(&c.raw), reinterpret_cast<const BYTE*>(&c.raw) + c.width);
    RecordBytes record = Write(v);
    EXPECT_EQ(Header(kId | c.type, field), record);
    Value back;
    ASSERT_EQ(S_OK, Read(record, back));
    EXPECT_EQ(kId | c.type, back.p->ulPropTag);
    EXPECT_EQ(0, std::memcmp(&back.p->Value, &c.raw, c.width));
  }
}

TEST(PropStreamRecord, StringsBinariesAndGuids) {
  SPropValue a = Make(kId | PT_STRING8);
  char text[] = "abc";
  a.Value.lpszA = text;
  RecordBytes record = Write(a);
  // A string has neither length nor terminator in the record, 24 + 3 bytes here, so its end is the
  // end of the stream and the reader has to add the terminator.
  EXPECT_EQ(Cat({Header(kId | PT_STRING8, {}), {'a', 'b', 'c'}}), record);
  Value backA;
  ASSERT_EQ(S_OK, Read(record, backA));
  EXPECT_STREQ("abc", backA.p->Value.lpszA);

  SPropValue w = Make(kId | PT_UNICODE);
  WCHAR wide[] = u"ab";
  w.Value.lpszW = wide;
  record = Write(w);
  EXPECT_EQ(28u, record.size());
  EXPECT_EQ(Cat({Header(kId | PT_UNICODE, {}), {0x61, 0, 0x62, 0}}), record);
  Value backW;
  ASSERT_EQ(S_OK, Read(record, backW));
  EXPECT_EQ(std::u16string(u"ab"), std::u16string(backW.p->Value.lpszW));

  SPropValue empty = Make(kId | PT_UNICODE);
  empty.Value.lpszW = nullptr;
  EXPECT_EQ(Header(kId | PT_UNICODE, {}), Write(empty));

  SPropValue g = Make(kId | PT_CLSID);
  GUID guid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  g.Value.lpguid = &guid;
  record = Write(g);
  ASSERT_EQ(40u, record.size());
  Value backG;
  ASSERT_EQ(S_OK, Read(record, backG));
  EXPECT_EQ(0, std::memcmp(&guid, backG.p->Value.lpguid, sizeof guid));

  SPropValue b = Make(kId | PT_BINARY);
  BYTE data[] = {9, 8, 7};
  b.Value.bin.cb = 3;
  b.Value.bin.lpb = data;
  EXPECT_EQ(Cat({Header(kId | PT_BINARY, U32(3)), {9, 8, 7}}), Write(b));
  // lpb still points at data; the count alone decides that nothing follows the header, and the
  // reader then returns a null pointer.
  b.Value.bin.cb = 0;
  record = Write(b);
  EXPECT_EQ(Header(kId | PT_BINARY, U32(0)), record);
  Value backB;
  ASSERT_EQ(S_OK, Read(record, backB));
  EXPECT_EQ(0u, backB.p->Value.bin.cb);
  EXPECT_EQ(nullptr, backB.p->Value.bin.lpb);
}

TEST(PropStreamRecord, MultiValuedTypes) {
  SPropValue l = Make(kId | PT_MV_LONG);
  LONG longs[] = {1, -1};
  l.Value.MVl = {2, longs};
  RecordBytes record = Write(l);
  EXPECT_EQ(Cat({Header(kId | PT_MV_LONG, U32(2)), U32(1), U32(0xFFFFFFFF)}), record);
  Value backL;
  ASSERT_EQ(S_OK, Read(record, backL));
  ASSERT_EQ(2u, backL.p->Value.MVl.cValues);
  EXPECT_EQ(-1, backL.p->Value.MVl.lpl[1]);

  SPropValue s = Make(kId | PT_MV_STRING8);
  char one[] = "x", three[] = "yz";
  LPSTR strings[] = {one, nullptr, three};
  s.Value.MVszA = {3, strings};
  record = Write(s);
  // Three elements reserve 8 zero bytes each, then the strings follow with their terminators. The
  // null element is stored as a lone terminator and so comes back as an empty string.
  EXPECT_EQ(Cat({Header(kId | PT_MV_STRING8, U32(3)), RecordBytes(24, 0), {'x', 0, 0, 'y', 'z', 0}}), record);
  Value backS;
  ASSERT_EQ(S_OK, Read(record, backS));
  ASSERT_EQ(3u, backS.p->Value.MVszA.cValues);
  EXPECT_STREQ("x", backS.p->Value.MVszA.lppszA[0]);
  EXPECT_STREQ("", backS.p->Value.MVszA.lppszA[1]);
  EXPECT_STREQ("yz", backS.p->Value.MVszA.lppszA[2]);

  SPropValue u = Make(kId | PT_MV_UNICODE);
  WCHAR wa[] = u"q";
  LPWSTR wides[] = {wa};
  u.Value.MVszW = {1, wides};
  record = Write(u);
  EXPECT_EQ(Cat({Header(kId | PT_MV_UNICODE, U32(1)), RecordBytes(8, 0), {'q', 0, 0, 0}}), record);
  Value backU;
  ASSERT_EQ(S_OK, Read(record, backU));
  EXPECT_EQ(std::u16string(u"q"), std::u16string(backU.p->Value.MVszW.lppszW[0]));

  SPropValue b = Make(kId | PT_MV_BINARY);
  BYTE two[] = {0xA, 0xB}, three3[] = {1, 2, 3};
  SBinary elements[] = {{2, two}, {0, nullptr}, {3, three3}};
  b.Value.MVbin = {3, elements};
  record = Write(b);
  // Each element takes 16 bytes here: its length, 4 zeros and 8 zeros where a pointer would be.
  // The length is then repeated in front of each element's bytes, so the record has 24 + 48 + 17
  // bytes.
  RecordBytes array = Cat({U32(2), U32(0), RecordBytes(8, 0), RecordBytes(16, 0), U32(3), U32(0), RecordBytes(8, 0)});
  EXPECT_EQ(Cat({Header(kId | PT_MV_BINARY, U32(3)), array, U32(2), {0xA, 0xB}, U32(0), U32(3), {1, 2, 3}}),
            record);
  Value backB;
  ASSERT_EQ(S_OK, Read(record, backB));
  ASSERT_EQ(3u, backB.p->Value.MVbin.cValues);
  const SBinary* e = backB.p->Value.MVbin.lpbin;
  EXPECT_EQ(2u, e[0].cb);
  EXPECT_EQ(0xB, e[0].lpb[1]);
  EXPECT_EQ(0u, e[1].cb);
  EXPECT_EQ(3u, e[2].cb);
  EXPECT_EQ(3, e[2].lpb[2]);
}

TEST(PropStreamRecord, MissingAndErrorRecords) {
  Value empty;
  // An empty stream counts as a missing property, not as damage: the result is a warning plus an
  // allocated error value with id 0.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, Read({}, empty));
  ASSERT_NE(nullptr, empty.p);
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0), empty.p->ulPropTag);
  EXPECT_EQ(MAPI_E_NOT_FOUND, empty.p->Value.err);

  Value computed;
  // A stored MAPI_E_COMPUTED is read as MAPI_E_NOT_FOUND, while MAPI_E_NO_ACCESS in the fixed-size
  // test comes back unchanged.
  ASSERT_EQ(S_OK, Read(Header(kId | PT_ERROR, U32(MAPI_E_COMPUTED)), computed));
  EXPECT_EQ(MAPI_E_NOT_FOUND, computed.p->Value.err);

  // Unknown types keep no pointer from the file.
  Value object;
  RecordBytes field(16, 0xEE);
  ASSERT_EQ(S_OK, Read(Header(kId | PT_OBJECT, field), object));
  EXPECT_EQ(nullptr, object.p->Value.lpv);
}

TEST(PropStreamRecord, CorruptRecordsAreRejected) {
  // The huge count is 0x40000000 elements of 4 bytes, exactly 2^32 bytes, which wraps to 0 in
  // 32-bit arithmetic and would then pass a length check.
  const RecordBytes cases[] = {
      RecordBytes(10, 0),                                                   // shorter than a header
      Header(kId | PT_CLSID, {}),                                           // GUID missing
      Cat({Header(kId | PT_UNICODE, {}), {'a', 0, 'b'}}),                   // half a code unit
      Cat({Header(kId | PT_UNICODE, {}), RecordBytes(25, 'x')}),
      Cat({Header(kId | PT_MV_LONG, U32(3)), U32(1)}),                      // array past the end
      Header(kId | PT_MV_LONG, U32(0x40000000)),                            // huge count
      Cat({Header(kId | PT_MV_STRING8, U32(2)), RecordBytes(16, 0), {'a', 0, 'b'}}),  // no terminator
      Cat({Header(kId | PT_MV_STRING8, U32(1)), RecordBytes(8, 0)}),        // string missing
      Cat({Header(kId | PT_MV_UNICODE, U32(1)), RecordBytes(8, 0), {'a', 0, 'b'}}),
      Cat({Header(kId | PT_MV_BINARY, U32(1)), U32(5), RecordBytes(12, 0), U32(5), {1, 2}}),  // bytes past the end
      Cat({Header(kId | PT_MV_BINARY, U32(2)), RecordBytes(32, 0), U32(0)}),  // second length missing
  };
  for (const RecordBytes& record : cases) {
    Value v;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, Read(record, v));
    EXPECT_EQ(nullptr, v.p);
  }
}

TEST(PropStreamRecord, ShorterValueCutsTheStreamAndDataIsReplacedInPlace) {
  Stream s;
  RecordBytes hundred(100, 0x55), ten(10, 0x66);
  SPropValue b = Make(kId | PT_BINARY);
  b.Value.bin = {100, hundred.data()};
  ASSERT_EQ(S_OK, WritePropValueStream(s.p, &b));
  b.Value.bin = {10, ten.data()};
  // There is no Rewind between the writes, so the writer must start at 0 by itself. It must also
  // shorten the stream from 124 to 34 bytes, or old data would stay behind the new.
  ASSERT_EQ(S_OK, WritePropValueStream(s.p, &b));
  EXPECT_EQ(34u, s.Content().size());

  // Only size and data are passed: the tag stays as the earlier write left it, and the count in
  // the header changes from 10 to 4.
  ASSERT_EQ(S_OK, WritePropValueStreamFromBuffer(s.p, 4, RecordBytes{1, 2, 3, 4}.data()));
  RecordBytes record = s.Content();
  EXPECT_EQ(Cat({Header(kId | PT_BINARY, U32(4)), {1, 2, 3, 4}}), record);

  Stream source(RecordBytes{7, 8, 9});
  ASSERT_EQ(S_OK, WritePropValueStreamFromStream(s.p, 3, source.p));
  EXPECT_EQ(Cat({Header(kId | PT_BINARY, U32(3)), {7, 8, 9}}), s.Content());

  Stream target;
  ASSERT_EQ(S_OK, CopyPropValueStreamData(s.p, target.p));
  EXPECT_EQ((RecordBytes{7, 8, 9}), target.Content());
}

}  // namespace
