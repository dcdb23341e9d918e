// Properties of messages on storage: every type survives a save and a reopen, strings keep
// the type they were written with, streams, named properties, save modes and the session.
#include <cstring>

#include "msg_test_support.h"

namespace {

using vntest::kCustomSet;
using vntest::kPsMapi;
using vntest::kPublicStrings;
using vntest::Long;
using vntest::MapiBuffer;
using vntest::MsgFixture;
using vntest::Narrow;
using vntest::Ptr;
using vntest::Set;
using vntest::Text;
using vntest::Wide;


// Sets properties on messages held in compound files, saves them, opens the files again and
// compares what comes back with what went in. A typical test writes inside an inner block, so its
// storage and message pointers are gone before the same path is reopened outside it. Arrays of
// values, tags and ids that both halves need are declared before that block. Other tests stay on
// one open message and check result codes, conversions or stream access. The release callback
// reports through a global record, which its test clears before use.
class MessagePropertiesTest : public MsgFixture {};

// Values of every type the layout holds, one property id each.
struct TypedValues {
  // Values() hands out pointers into these arrays instead of copies, so the object has to outlive
  // every SPropValue built from it. The limits are picked to show truncation and sign loss, such
  // as 0x7FFFFFFF beside -2.
  SHORT shorts[2] = {-3, 7};
  LONG longs[3] = {1, -2, 0x7FFFFFFF};
  float floats[2] = {1.5f, -0.25f};
  double doubles[2] = {3.25, -1e300};
  CURRENCY currencies[1] = {};
  LONGLONG bigs[2] = {-5, 0x123456789ALL};
  FILETIME times[2] = {{1, 2}, {0xFFFFFFFF, 0x01D00000}};
  GUID guid = kCustomSet;
  GUID guids[2] = {kCustomSet, kPsMapi};
  // The zero in the middle shows whether binary data is kept by its count. Handling it as a
  // terminated string would keep one byte of the three.
  char bytes1[3] = {1, 0, 2};
  // The second element is an empty binary: count 0 and no pointer, so a reader has to go by the
  // count before touching the data.
  SBinary bins[2] = {{3, reinterpret_cast<LPBYTE>(bytes1)}, {0, nullptr}};
  LPSTR narrows[2] = {const_cast<LPSTR>("one"), const_cast<LPSTR>("caf\xE9")};
  // The last string is one character outside the basic plane, so it takes two UTF-16 units. It
  // would come back damaged if units were converted one at a time.
  LPWSTR wides[3] = {const_cast<LPWSTR>(u"\u00FCber"), const_cast<LPWSTR>(u"x"), const_cast<LPWSTR>(u"\U0001F600")};

  // Builds one SPropValue for each type, on ids 0x6700 to 0x6719. Multi-value, binary and GUID
  // entries point at members of this object, so copying the vector does not copy their data.
  std::vector<SPropValue> Values() {
    std::vector<SPropValue> values;
    // The value starts zeroed and the callback then fills the one union member that fits the type.
    // Tag type and member must agree, because nothing here checks one against the other.
    auto add = [&](ULONG type, ULONG id, auto fill) {
      SPropValue prop{};
      prop.ulPropTag = PROP_TAG(type, id);
      fill(prop.Value);
      values.push_back(prop);
    };
    currencies[0].int64 = 123456789;
    add(PT_I2, 0x6700, [](_PV& v) { v.i = -12; });
    add(PT_LONG, 0x6701, [](_PV& v) { v.l = -123456; });
    add(PT_R4, 0x6702, [](_PV& v) { v.flt = 2.5f; });
    add(PT_DOUBLE, 0x6703, [](_PV& v) { v.dbl = 6.02e23; });
    add(PT_CURRENCY, 0x6704, [](_PV& v) { v.cur.int64 = -99999; });
    add(PT_APPTIME, 0x6705, [](_PV& v) { v.at = 45000.5; });
    add(PT_ERROR, 0x6706, [](_PV& v) { v.err = MAPI_E_NOT_FOUND; });
    add(PT_BOOLEAN, 0x6707, [](_PV& v) { v.b = 1; });
    // This number needs more than 32 bits: its magnitude has 0x12 in the high half and 0x3456789A
    // in the low half. Losing the high half or the sign would change the value that is compared.
    add(PT_I8, 0x6708, [](_PV& v) { v.li.QuadPart = -0x123456789ALL; });
    add(PT_SYSTIME, 0x6709, [](_PV& v) { v.ft = FILETIME{0x89ABCDEF, 0x01D9ABCD}; });
    add(PT_STRING8, 0x670A, [](_PV& v) { v.lpszA = const_cast<LPSTR>("plain caf\xE9"); });
    add(PT_UNICODE, 0x670B, [](_PV& v) { v.lpszW = const_cast<LPWSTR>(u"\u65E5\u672C \U0001F600"); });
    add(PT_BINARY, 0x670C, [this](_PV& v) { v.bin = {3, reinterpret_cast<LPBYTE>(bytes1)}; });
    add(PT_CLSID, 0x670D, [this](_PV& v) { v.lpguid = &guid; });
    add(PT_MV_I2, 0x670E, [this](_PV& v) { v.MVi = {2, shorts}; });
    add(PT_MV_LONG, 0x670F, [this](_PV& v) { v.MVl = {3, longs}; });
    add(PT_MV_R4, 0x6710, [this](_PV& v) { v.MVflt = {2, floats}; });
    add(PT_MV_DOUBLE, 0x6711, [this](_PV& v) { v.MVdbl = {2, doubles}; });
    add(PT_MV_CURRENCY, 0x6712, [this](_PV& v) { v.MVcur = {1, currencies}; });
    // PT_APPTIME values are doubles too, so the array from the PT_MV_DOUBLE entry serves again
    // under another type.
    add(PT_MV_APPTIME, 0x6713, [this](_PV& v) { v.MVat = {2, doubles}; });
    add(PT_MV_I8, 0x6714, [this](_PV& v) { v.MVli = {2, reinterpret_cast<LARGE_INTEGER*>(bigs)}; });
    add(PT_MV_SYSTIME, 0x6715, [this](_PV& v) { v.MVft = {2, times}; });
    add(PT_MV_CLSID, 0x6716, [this](_PV& v) { v.MVguid = {2, guids}; });
    add(PT_MV_BINARY, 0x6717, [this](_PV& v) { v.MVbin = {2, bins}; });
    add(PT_MV_STRING8, 0x6718, [this](_PV& v) { v.MVszA = {2, narrows}; });
    add(PT_MV_UNICODE, 0x6719, [this](_PV& v) { v.MVszW = {3, wides}; });
    return values;
  }
};

// Exact equality of two values of one type (LPropCompareProp folds the case of strings).
bool SameValue(const SPropValue& a, const SPropValue& b) {
  // Comparing whole tags first makes the union reads below valid, since both values then hold the
  // same member. A string that came back under the other string type also fails here, before its
  // text is looked at.
  if (a.ulPropTag != b.ulPropTag) return false;
  const ULONG type = PROP_TYPE(a.ulPropTag);
  if (type == PT_STRING8) return std::strcmp(a.Value.lpszA, b.Value.lpszA) == 0;
  if (type == PT_UNICODE) return std::u16string(a.Value.lpszW) == std::u16string(b.Value.lpszW);
  if (type == PT_MV_STRING8 || type == PT_MV_UNICODE) {
    // The count is read through MVszA for both string types, because the 8-bit and Unicode array
    // structures both begin with cValues. Unequal counts return here, so the loop cannot index
    // past the shorter array.
    if (a.Value.MVszA.cValues != b.Value.MVszA.cValues) return false;
    for (ULONG i = 0; i < a.Value.MVszA.cValues; ++i) {
      const bool same = type == PT_MV_STRING8
                            ? std::strcmp(a.Value.MVszA.lppszA[i], b.Value.MVszA.lppszA[i]) == 0
                            : std::u16string(a.Value.MVszW.lppszW[i]) == std::u16string(b.Value.MVszW.lppszW[i]);
      if (!same) return false;
    }
    return true;
  }
  if (type == PT_ERROR) return a.Value.err == b.Value.err;
  // Booleans are compared as true or false, so a stored 1 that came back as 0xFFFF would still be
  // equal.
  if (type == PT_BOOLEAN) return (a.Value.b != 0) == (b.Value.b != 0);
  return LPropCompareProp(const_cast<SPropValue*>(&a), const_cast<SPropValue*>(&b)) == 0;
}

TEST_F(MessagePropertiesTest, EveryTypeSurvivesSaveAndReopen) {
  // Declared outside the inner block because the expected values still point into it when they are
  // compared after the reopen.
  TypedValues typed;
  std::vector<SPropValue> values = typed.Values();
  const std::u16string path = folder_(u"types.msg");
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    LPSPropProblemArray problems = nullptr;
    // S_OK alone does not prove that each value was taken, since refused values are listed in the
    // problem array. The null check that follows shows that none was refused.
    ASSERT_EQ(message->SetProps(static_cast<ULONG>(values.size()), values.data(), &problems), S_OK);
    EXPECT_EQ(problems, nullptr);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(OpenFile(path, storage, message), S_OK);
  for (const SPropValue& expected : values) {
    SCOPED_TRACE(::testing::Message() << std::hex << expected.ulPropTag);
    LPSPropValue got = nullptr;
    // The PT_ERROR property was stored with MAPI_E_NOT_FOUND, and the same code is the expected
    // result of asking for it alone. That case need not deliver a value, so got is tested for null
    // before the comparison.
    ASSERT_EQ(HrGetOneProp(message.get(), expected.ulPropTag, &got), PROP_TYPE(expected.ulPropTag) == PT_ERROR
                                                                           ? MAPI_E_NOT_FOUND
                                                                           : S_OK);
    if (got != nullptr) {
      EXPECT_TRUE(SameValue(expected, *got));
    }
    MAPIFreeBuffer(got);
  }
  // PT_ERROR values come back as they were stored, through GetProps.
  SizedSPropTagArray(1, errorTag) = {1, {PROP_TAG(PT_ERROR, 0x6706)}};
  ULONG count = 0;
  MapiBuffer<SPropValue> got;
  // The warning says that a returned value has type PT_ERROR, which is just what was stored here.
  // The array is still filled, so the code can be read from its first element.
  ASSERT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&errorTag), 0, &count, got.out()), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(got.p[0].Value.err, MAPI_E_NOT_FOUND);
}

TEST_F(MessagePropertiesTest, StringsKeepTheirTypeAndConvertOnRequest) {
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(CreateFile(folder_(u"strings.msg"), storage, message), S_OK);
  // The two strings go in under different types, the subject as 8-bit and the body as Unicode, so
  // the checks below cover conversion in both directions.
  ASSERT_EQ(Set(message.get(), {Narrow(PR_SUBJECT_A, "caf\xE9"), Wide(PR_BODY_W, u"\u00FCber")}), S_OK);

  // Asked without a type and with MAPI_UNICODE, every string is Unicode; the list without
  // the flag names them 8-bit.
  MapiBuffer<SPropTagArray> list;
  // With flags 0 the body is listed as PR_BODY_A although it was written as Unicode. The types in
  // this list follow the flag, not the way the value was set.
  ASSERT_EQ(message->GetPropList(0, list.out()), S_OK);
  ASSERT_EQ(list.p->cValues, 2u);
  EXPECT_EQ(list.p->aulPropTag[0], PR_SUBJECT_A);
  EXPECT_EQ(list.p->aulPropTag[1], PR_BODY_A);
  ULONG count = 0;
  MapiBuffer<SPropValue> all;
  // A null tag array asks for every property of the message. The subject, stored as the single
  // byte E9 after "caf", comes back as U+00E9 under the Unicode tag.
  ASSERT_EQ(message->GetProps(nullptr, MAPI_UNICODE, &count, all.out()), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(all.p[0].ulPropTag, PR_SUBJECT_W);
  EXPECT_EQ(std::u16string(all.p[0].Value.lpszW), u"caf\u00E9");

  EXPECT_EQ(Text(message.get(), PR_SUBJECT_W), u"caf\u00E9");
  LPSPropValue body = nullptr;
  ASSERT_EQ(HrGetOneProp(message.get(), PR_BODY_A, &body), S_OK);
  // The literal is split because b and e are hexadecimal digits: written in one piece, the escape
  // would run on past FC into the letters of the word.
  EXPECT_STREQ(body->Value.lpszA, "\xFC" "ber");
  MAPIFreeBuffer(body);

  // A value of another type is not found under a tag of a different type.
  LPSPropValue wrong = nullptr;
  // The id exists, but a string is not converted to a number, so the answer is the same as for a
  // missing property.
  EXPECT_EQ(HrGetOneProp(message.get(), PROP_TAG(PT_LONG, PROP_ID(PR_SUBJECT_W)), &wrong), MAPI_E_NOT_FOUND);
  // Setting the other string type replaces the value: one property per id.
  ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"new")}), S_OK);
  // The count stays at 2 after the subject was set once as 8-bit and once as Unicode. Keeping both
  // forms would have made it 3.
  ASSERT_EQ(message->GetPropList(MAPI_UNICODE, list.out()), S_OK);
  EXPECT_EQ(list.p->cValues, 2u);
}

TEST_F(MessagePropertiesTest, SetAndDeleteReportProblemsPerValue) {
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(CreateFile(folder_(u"problems.msg"), storage, message), S_OK);
  // Entries 0 and 3 are valid. Entry 1 has the type PT_OBJECT, which cannot be set this way, and
  // entry 2 uses an id from the named range at 0x8000 and above without any name mapped to it.
  SPropValue values[4] = {Long(PR_IMPORTANCE, 2), Long(PROP_TAG(PT_OBJECT, 0x6800), 0), Long(PROP_TAG(PT_LONG, 0x8005), 1),
                          Wide(PR_SUBJECT_W, u"kept")};
  LPSPropProblemArray problems = nullptr;
  // The call succeeds although two of four values are refused; the caller learns of them only
  // through the problem array. The subject comes after both bad entries and is still stored, so a
  // refusal does not stop the rest.
  ASSERT_EQ(message->SetProps(4, values, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 2u);
  // ulIndex is the position in the array passed in, not in the problem list: problem 0 points at
  // value 1 and problem 1 at value 2.
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_INVALID_TYPE);
  EXPECT_EQ(problems->aProblem[1].ulIndex, 2u);
  EXPECT_EQ(problems->aProblem[1].scode, MAPI_E_UNEXPECTED_ID);  // a named id nobody mapped
  MAPIFreeBuffer(problems);
  EXPECT_EQ(Text(message.get(), PR_SUBJECT_W), u"kept");

  // PR_IMPORTANCE was set above and PR_BODY_W was not, so one deletion works and the other is
  // reported as a problem, again with S_OK for the call.
  SizedSPropTagArray(2, doomed) = {2, {PR_IMPORTANCE, PR_BODY_W}};
  ASSERT_EQ(message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&doomed), &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_NOT_FOUND);
  MAPIFreeBuffer(problems);
  // The importance was 2 before; -1 is what the helper gives once the property is gone.
  EXPECT_EQ(vntest::LongOf(message.get(), PR_IMPORTANCE), -1);
}

TEST_F(MessagePropertiesTest, PropertyStreamsReadWriteAndRefuse) {
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(CreateFile(folder_(u"streams.msg"), storage, message), S_OK);
  ASSERT_EQ(Set(message.get(), {Wide(PR_BODY_W, u"abc"), Long(PR_IMPORTANCE, 1)}), S_OK);

  Ptr<IStream> stream;
  ASSERT_EQ(message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, stream.AsUnknownOut()), S_OK);
  char16_t text[8] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(text, sizeof text, &read), S_OK);
  // Three characters of two bytes each, so the stream carries no terminator. The text still ends
  // properly because the buffer has eight units and was zeroed beforehand.
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(std::u16string(text), u"abc");
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);  // opened without MAPI_MODIFY

  // Written and committed: the value changes at once.
  ASSERT_EQ(message->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, stream.AsUnknownOut()), S_OK);
  // 16 bytes are the eight characters of "new body" without a terminator, matching how the value
  // is read from a stream. The commit then makes the text visible through the property, with no
  // SaveChanges in between.
  ASSERT_EQ(stream->Write(u"new body", 16, nullptr), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(Text(message.get(), PR_BODY_W), u"new body");
  // Written and released without a commit: the value is kept all the same.
  ASSERT_EQ(message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, stream.AsUnknownOut()),
            S_OK);
  ASSERT_EQ(stream->Write("\x01\x02", 2, nullptr), S_OK);
  // Dropping the stream has to come before the read below, because here the release takes the
  // place of the commit.
  stream.Reset();
  // The expected string is built with an explicit length, so both bytes count whatever their
  // values are.
  EXPECT_EQ(vntest::Bytes(message.get(), PR_RTF_COMPRESSED), std::string("\x01\x02", 2));
  // An 8-bit view of a Unicode value.
  ASSERT_EQ(message->OpenProperty(PR_BODY_A, &IID_IStream, 0, 0, stream.AsUnknownOut()), S_OK);
  char narrow[16] = {};
  ASSERT_EQ(stream->Read(narrow, sizeof narrow, &read), S_OK);
  EXPECT_STREQ(narrow, "new body");

  // Three different refusals: a property that was not set, a number, which has no stream form, and
  // a string asked for as an IMessage. Each has its own code, so callers can tell a missing value
  // from an unsupported request.
  EXPECT_EQ(message->OpenProperty(PR_HTML, &IID_IStream, 0, 0, stream.AsUnknownOut()), MAPI_E_NOT_FOUND);
  EXPECT_EQ(message->OpenProperty(PR_IMPORTANCE, &IID_IStream, 0, 0, stream.AsUnknownOut()),
            MAPI_E_INTERFACE_NOT_SUPPORTED);
  EXPECT_EQ(message->OpenProperty(PR_BODY_W, &IID_IMessage, 0, 0, stream.AsUnknownOut()), MAPI_E_NO_SUPPORT);
}

TEST_F(MessagePropertiesTest, NamedPropertiesMapAndSurviveReopen) {
  const std::u16string path = folder_(u"named.msg");
  MAPINAMEID numeric{const_cast<LPGUID>(&kCustomSet), MNID_ID, {}};
  numeric.Kind.lID = 0x8233;
  MAPINAMEID named{const_cast<LPGUID>(&kPublicStrings), MNID_STRING, {}};
  named.Kind.lpwstrName = const_cast<LPWSTR>(u"Keywords-\u00E9");
  MAPINAMEID tagged{const_cast<LPGUID>(&kPsMapi), MNID_ID, {}};
  // Under PS_MAPI the numeric name is itself a property id. 0x0037 is the id of PR_SUBJECT, so
  // this name needs no new mapping.
  tagged.Kind.lID = 0x0037;
  LPMAPINAMEID names[3] = {&numeric, &named, &tagged};
  // The ids are kept outside the block so that the reopened file can be asked for the same
  // numbers.
  ULONG numericId = 0, stringId = 0;
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    MapiBuffer<SPropTagArray> tags;
    // Without MAPI_CREATE an unknown name does not fail the call. Its slot holds type PT_ERROR
    // with id 0, and the PS_MAPI name in the same request is still resolved.
    ASSERT_EQ(message->GetIDsFromNames(3, names, 0, tags.out()), MAPI_W_ERRORS_RETURNED);  // not made without MAPI_CREATE
    EXPECT_EQ(tags.p->aulPropTag[0], PROP_TAG(PT_ERROR, 0));
    EXPECT_EQ(tags.p->aulPropTag[2], PROP_TAG(PT_UNSPECIFIED, 0x0037));  // PS_MAPI names the tagged property
    ASSERT_EQ(message->GetIDsFromNames(3, names, MAPI_CREATE, tags.out()), S_OK);
    numericId = PROP_ID(tags.p->aulPropTag[0]);
    stringId = PROP_ID(tags.p->aulPropTag[1]);
    // New names take ids upward from 0x8000 in the order asked. The PS_MAPI name uses none of
    // them, so the two others get 0x8000 and 0x8001.
    EXPECT_EQ(numericId, 0x8000u);
    EXPECT_EQ(stringId, 0x8001u);
    ASSERT_EQ(message->GetIDsFromNames(2, names, MAPI_CREATE, tags.out()), S_OK);
    EXPECT_EQ(PROP_ID(tags.p->aulPropTag[1]), stringId);  // the same name keeps its id
    // Only the id is taken from the returned tags; the caller adds the type when it sets a value.
    ASSERT_EQ(Set(message.get(), {Long(PROP_TAG(PT_LONG, numericId), 42), Wide(PROP_TAG(PT_UNICODE, stringId), u"v")}),
              S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(OpenFile(path, storage, message), S_OK);
  EXPECT_EQ(vntest::LongOf(message.get(), PROP_TAG(PT_LONG, numericId)), 42);
  EXPECT_EQ(Text(message.get(), PROP_TAG(PT_UNICODE, stringId)), u"v");
  MapiBuffer<SPropTagArray> tags;
  // MAPI_CREATE is left out on purpose: S_OK then means that both names were read from the saved
  // file and were not made again.
  ASSERT_EQ(message->GetIDsFromNames(2, names, 0, tags.out()), S_OK);
  EXPECT_EQ(PROP_ID(tags.p->aulPropTag[0]), numericId);
  EXPECT_EQ(PROP_ID(tags.p->aulPropTag[1]), stringId);

  // Names from ids: the known ones, a tagged id, and an id nobody mapped.
  SizedSPropTagArray(3, ids) = {3, {PROP_TAG(PT_LONG, stringId), PR_SUBJECT_W, PROP_TAG(PT_LONG, 0x9000)}};
  LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(&ids);
  ULONG count = 0;
  MapiBuffer<LPMAPINAMEID> found;
  ASSERT_EQ(message->GetNamesFromIDs(&asked, nullptr, 0, &count, found.out()), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 3u);
  ASSERT_NE(found.p[0], nullptr);
  EXPECT_EQ(found.p[0]->ulKind, MNID_STRING);
  EXPECT_EQ(std::u16string(found.p[0]->Kind.lpwstrName), u"Keywords-\u00E9");
  EXPECT_TRUE(IsEqualGUID(*found.p[0]->lpguid, kPublicStrings));
  // An ordinary id below 0x8000 is named too: its set is PS_MAPI and its number is the id itself,
  // the reverse of the tagged name used above.
  ASSERT_NE(found.p[1], nullptr);
  EXPECT_TRUE(IsEqualGUID(*found.p[1]->lpguid, kPsMapi));
  EXPECT_EQ(found.p[1]->Kind.lID, 0x0037);
  // An id without a mapping leaves a null entry, so callers have to test each pointer even when
  // the call returns a success code.
  EXPECT_EQ(found.p[2], nullptr);

  // Every name of one set, with the tags handed back.
  LPSPropTagArray none = nullptr;
  // A null tag array together with a set GUID lists the names of that set. Only 0x8233 belongs to
  // kCustomSet, as the string name lives in another set, hence a count of 1. The matching tags
  // come back through the first argument.
  ASSERT_EQ(message->GetNamesFromIDs(&none, const_cast<LPGUID>(&kCustomSet), 0, &count, found.out()), S_OK);
  MapiBuffer<SPropTagArray> returned;
  // The array arrived as a raw pointer and is put into a MapiBuffer like the other returned
  // buffers; none still points at it for the check below.
  returned.p = none;
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(found.p[0]->Kind.lID, 0x8233);
  EXPECT_EQ(PROP_ID(none->aulPropTag[0]), numericId);
}

TEST_F(MessagePropertiesTest, SaveModesAndReadOnlyFiles) {
  const std::u16string path = folder_(u"modes.msg");
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    // The two flags ask for opposite states after the save, so together they are refused. The next
    // line tries a bit that is not a known flag, which has a code of its own.
    EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(message->SaveChanges(0x1000), MAPI_E_UNKNOWN_FLAGS);
    ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"one")}), S_OK);
    // After this mode the same message can go on being changed, which the next Set relies on.
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE), S_OK);
    ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"two")}), S_OK);
    // This save still writes "two"; only what comes after it is locked. Setting and saving are
    // then refused while reading goes on working.
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READONLY), S_OK);
    EXPECT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"three")}), MAPI_E_NO_ACCESS);
    EXPECT_EQ(message->SaveChanges(0), MAPI_E_NO_ACCESS);
    EXPECT_EQ(Text(message.get(), PR_SUBJECT_W), u"two");
  }
  // A file opened for reading: changes stay in memory, saving them is refused.
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(OpenFile(path, storage, message), S_OK);
  EXPECT_EQ(Text(message.get(), PR_SUBJECT_W), u"two");
  // Unlike the message locked by KEEP_OPEN_READONLY above, this one accepts the change, and the
  // refusal comes only at SaveChanges.
  ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"local")}), S_OK);
  EXPECT_EQ(message->SaveChanges(0), MAPI_E_NO_ACCESS);
}

TEST_F(MessagePropertiesTest, NoCommitFlagLeavesTheCommitToTheCaller) {
  const std::u16string path = folder_(u"nocommit.msg");
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  // Others may read the file while it is open for writing.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_DENY_WRITE | STGM_READWRITE, 0,
                             &storage),
            S_OK);
  ASSERT_EQ(OpenOn(storage.get(), &message, IMSG_NO_ISTG_COMMIT), S_OK);
  ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"pending")}), S_OK);
  ASSERT_EQ(message->SaveChanges(0), S_OK);
  {
    Ptr<IStorage> other;
    Ptr<IMessage> reopened;
    ASSERT_EQ(OpenFile(path, other, reopened), S_OK);
    // SaveChanges has succeeded, yet a second reader finds no subject: with IMSG_NO_ISTG_COMMIT
    // the saved data waits in the open transaction.
    EXPECT_EQ(Text(reopened.get(), PR_SUBJECT_W), u"<missing>");
  }
  // The caller's own commit publishes the change. The file is opened afresh afterwards, and the
  // earlier reader was closed with its block.
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  Ptr<IStorage> other;
  Ptr<IMessage> reopened;
  ASSERT_EQ(OpenFile(path, other, reopened), S_OK);
  EXPECT_EQ(Text(reopened.get(), PR_SUBJECT_W), u"pending");
}

struct ReleaseRecord {
  int calls = 0;
  ULONG data = 0;
};
// Global because the callback is a plain function that receives only a number and the message, so
// it has no other way to reach the test.
ReleaseRecord g_release;
void STDAPICALLTYPE RecordRelease(ULONG ulCallerData, LPMESSAGE) {
  // Calls are counted rather than flagged, so a second notification would be noticed.
  ++g_release.calls;
  g_release.data = ulCallerData;
}

TEST_F(MessagePropertiesTest, ReleaseCallbackSessionCloseAndArguments) {
  Ptr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(folder_(u"session.msg").c_str(), vntest::kCreateFileMode, 0, &storage), S_OK);
  // A raw pointer, because this test takes and drops the references by hand to see which release
  // triggers the callback.
  LPMESSAGE message = nullptr;
  EXPECT_EQ(OpenOn(storage.get(), &message, 0x4), MAPI_E_UNKNOWN_FLAGS);
  // The storage argument is null here, which is refused as a bad parameter; the call before it had
  // a storage but an unknown flag.
  EXPECT_EQ(OpenIMsgOnIStg(session_, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc_.get(), nullptr,
                           nullptr, nullptr, 0, 0, &message),
            MAPI_E_INVALID_PARAMETER);

  g_release = {};
  ASSERT_EQ(OpenOn(storage.get(), &message, MAPI_UNICODE, RecordRelease, 77), S_OK);
  // Adds a reference and drops it again, leaving the first one in place. The callback has to stay
  // silent, as this is not the last release.
  message->AddRef();
  message->Release();
  EXPECT_EQ(g_release.calls, 0);
  // Closing the session ends the message; the object lives until its last release.
  CloseIMsgSession(session_);
  // The handle is closed, so the fixture's member is cleared and no longer refers to it.
  session_ = nullptr;
  EXPECT_EQ(Set(message, {Wide(PR_SUBJECT_W, u"late")}), MAPI_E_INVALID_OBJECT);
  EXPECT_EQ(message->SaveChanges(0), MAPI_E_INVALID_OBJECT);
  message->Release();
  // One call in total after both the session close and the last release, with the caller's number
  // 77 passed through unchanged.
  EXPECT_EQ(g_release.calls, 1);
  EXPECT_EQ(g_release.data, 77u);
}

}  // namespace

namespace {

// The size of a stream of the storage, or -1 when there is none.
long long StreamSize(IStorage* storage, const char16_t* name) {
  Ptr<IStream> stream;
  // Returning -1 keeps a missing stream apart from an existing one of size 0, the difference the
  // empty-string test depends on.
  if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) return -1;
  STATSTG stat{};
  // STATFLAG_NONAME leaves out the stream's name, which the caller would otherwise have to free.
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return -1;
  return static_cast<long long>(stat.cbSize.QuadPart);
}

TEST_F(MessagePropertiesTest, EmptyStringsAreKeptAsZeroLengthStreams) {
  const std::u16string path = folder_(u"empty.msg");
  MAPINAMEID empty{const_cast<LPGUID>(&kPublicStrings), MNID_STRING, {}};
  empty.Kind.lpwstrName = const_cast<LPWSTR>(u"Empty");
  LPMAPINAMEID names[1] = {&empty};
  ULONG namedTag = 0;
  LPSTR emptyElements[2] = {const_cast<LPSTR>(""), const_cast<LPSTR>("b")};
  SPropValue multi{};
  multi.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6720);
  multi.Value.MVszA = {2, emptyElements};
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    MapiBuffer<SPropTagArray> tags;
    ASSERT_EQ(message->GetIDsFromNames(1, names, MAPI_CREATE, tags.out()), S_OK);
    namedTag = PROP_TAG(PT_UNICODE, PROP_ID(tags.p->aulPropTag[0]));
    ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u""), Narrow(PR_SUBJECT_PREFIX_A, ""), Wide(namedTag, u""),
                                  multi, Wide(PR_BODY_W, u"not empty")}),
              S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(OpenFile(path, storage, message), S_OK);
  // The eight digits in a stream name are the property tag: id 0037 with type 001F for Unicode,
  // and below it 003D with 001E for 8-bit. Size 0 means that the stream exists and holds not even
  // a terminator.
  EXPECT_EQ(StreamSize(storage.get(), u"__substg1.0_0037001F"), 0);
  EXPECT_EQ(StreamSize(storage.get(), u"__substg1.0_003D001E"), 0);
  EXPECT_EQ(Text(message.get(), PR_SUBJECT_W), u"");
  EXPECT_EQ(Text(message.get(), PR_SUBJECT_PREFIX_W), u"");
  EXPECT_EQ(Text(message.get(), namedTag), u"");
  EXPECT_EQ(Text(message.get(), PR_BODY_W), u"not empty");
  LPSPropValue prefix = nullptr;
  ASSERT_EQ(HrGetOneProp(message.get(), PR_SUBJECT_PREFIX_A, &prefix), S_OK);
  EXPECT_STREQ(prefix->Value.lpszA, "");
  MAPIFreeBuffer(prefix);
  LPSPropValue elements = nullptr;
  ASSERT_EQ(HrGetOneProp(message.get(), multi.ulPropTag, &elements), S_OK);
  ASSERT_EQ(elements->Value.MVszA.cValues, 2u);
  // An empty element must keep its place in the array; dropping it would move "b" to the front and
  // change the count.
  EXPECT_STREQ(elements->Value.MVszA.lppszA[0], "");
  EXPECT_STREQ(elements->Value.MVszA.lppszA[1], "b");
  MAPIFreeBuffer(elements);
}

// 8-bit strings of a message without PR_MESSAGE_CODEPAGE are in the Windows code page of its
// Internet code page's language, not in the Internet code page itself.
TEST_F(MessagePropertiesTest, EightBitStringsUseTheWindowsCodePageOfTheInternetCodePage) {
  struct Case {
    LONG internetCodePage;
    LONG messageCodePage;  // 0: absent
    const char* bytes;
    const char16_t* text;
  };
  // The bytes are what the file holds and the text is what a Unicode reader should get. With
  // Internet code page 50220, for instance, 93 FA is read as Shift-JIS and gives U+65E5.
  const Case cases[] = {
      {50220, 0, "\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E"},  // ISO-2022-JP mail, Shift-JIS strings
      {50221, 0, "\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E"},
      {50222, 0, "\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E"},
      {51932, 0, "\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E"},
      {50225, 0, "\xC7\xD1\xB1\xDB", u"\uD55C\uAE00"},              // ISO-2022-KR: code page 949
      {52936, 0, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},              // HZ: code page 936
      {20866, 0, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},  // KOI8-R: 1251
      {28591, 0, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},              // ISO-8859-1: 1252
      {932, 0, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},                // a Windows code page is itself
      {65001, 0, "\xE6\x97\xA5", u"\u65E5"},                        // so is UTF-8
      {50220, 1252, "caf\xE9", u"caf\u00E9"},                       // PR_MESSAGE_CODEPAGE wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.internetCodePage << " / " << c.messageCodePage);
    const std::u16string path = folder_(u"legacy.msg");
    {
      Ptr<IStorage> storage;
      Ptr<IMessage> message;
      ASSERT_EQ(CreateFile(path, storage, message), S_OK);
      std::vector<SPropValue> values = {Narrow(PR_SUBJECT_A, c.bytes), Long(PR_INTERNET_CPID, c.internetCodePage)};
      // The property is left out rather than written as 0, so the reader has only PR_INTERNET_CPID
      // to go by.
      if (c.messageCodePage != 0) values.push_back(Long(PR_MESSAGE_CODEPAGE, c.messageCodePage));
      ASSERT_EQ(Set(message.get(), values), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(OpenFile(path, storage, message), S_OK);
    EXPECT_EQ(Text(message.get(), PR_SUBJECT_W), c.text);
  }
}


// A message file keeps one code page: an attachment's names go to and come from 8-bit in its
// message's code page, not in ANSI (which turned a UTF-8 reader's "ü" into a broken byte and
// a Cyrillic name into question marks).
TEST_F(MessagePropertiesTest, AnAttachmentsEightBitStringsUseItsMessagesCodePage) {
  // One case for each property that can give the code page. In 65001 the letter U+00FC becomes the
  // two bytes C3 BC, while in 1251 each Cyrillic letter is one byte, such as CF for U+041F.
  const struct {
    ULONG codePageTag;
    LONG codePage;
    const char16_t* name;
    std::string bytes;
  } cases[] = {
      {PR_INTERNET_CPID, 65001, u"Dachplan S\u00FCd.png", "Dachplan S\xC3\xBC" "d.png"},
      {PR_MESSAGE_CODEPAGE, 1251, u"\u041F\u043B\u0430\u043D.png", "\xCF\xEB\xE0\xED.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(folder_(u"coded.msg"), storage, message), S_OK);
    // The code page is set on the message alone. The attachment gets no such property, so the
    // conversions below can take it only from its parent.
    ASSERT_EQ(Set(message.get(), {Long(c.codePageTag, c.codePage)}), S_OK);
    ULONG number = 0;
    Ptr<IAttach> attach;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    ASSERT_EQ(Set(attach.get(), {Wide(PR_ATTACH_LONG_FILENAME_W, c.name)}), S_OK);
    LPSPropValue narrow = nullptr;
    ASSERT_EQ(HrGetOneProp(attach.get(), PR_ATTACH_LONG_FILENAME_A, &narrow), S_OK);
    EXPECT_EQ(std::string(narrow->Value.lpszA), c.bytes);
    MAPIFreeBuffer(narrow);
    // Now the other way round: the same bytes go in as an 8-bit name and have to come out as the
    // original Unicode text.
    ASSERT_EQ(Set(attach.get(), {Narrow(PR_ATTACH_LONG_FILENAME_A, c.bytes.c_str())}), S_OK);
    EXPECT_EQ(Text(attach.get(), PR_ATTACH_LONG_FILENAME_W), c.name);
  }
}

}  // namespace
