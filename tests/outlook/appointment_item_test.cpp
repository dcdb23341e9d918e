// AppointmentItem members over the appointment's named properties: times shown and taken as
// local times of the machine's zone (New York here, so that a wrong sign or a missing
// daylight hour shows), flags and reminder, location, and the series read from the
// recurrence blob, every field within the blob's length.
#include "events_fixture.h"
#include "platform/ole/dates.h"
#include "platform/testing/clock.h"
#include "tests/common/recurrence_blob_bytes.h"
#include "tests/inbound/calendar_zones.h"
#include "tests/common/system_time.h"

namespace outlooktest {
namespace {

// The two set identifiers differ in one digit of the first field. Tag looks names up with
// MAPI_CREATE, so an id paired with the wrong set gets a fresh, empty property instead of an
// error, and the mistake shows later, as a missing value.
const GUID kAppointmentSet = {0x00062002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kCommonSet = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// A FILETIME tick is 100 ns, so a minute is 60 times 10,000,000 ticks. The recurrence test
// multiplies blob dates by this to get a FILETIME.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;

// Takes the fields as UTC, since SystemTimeToFileTime applies no zone. Expected values built here
// therefore do not depend on the zone the fixture sets. Fields that form no date fail the
// expectation and give a zero time.
FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  const SYSTEMTIME time = vntest::SystemTimeOf(year, month, day, hour, minute);
  FILETIME file{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
  return file;
}

using Blob = vntest::RecurrenceBlobBytes;
using vntest::RecurrenceBlobDate;

// Adds a fixed time zone to the running host, and helpers that work from both sides: raw MAPI
// properties on a message, and the members of the item over it. A test writes on one side and
// reads on the other.
class AppointmentItemTest : public EventsTest {
 protected:
  void SetUp() override {
    // The expected hours in these tests hold for New York alone, so the index into the zone table
    // has to keep pointing at that entry.
    EventsTest::SetUp();
    vnp::testing::SetTimeZone(vntest::kCalendarZones[1].zone);  // America/New_York
  }
  void TearDown() override {
    // The zone is given back here so that the setting does not outlive the test.
    vnp::testing::UseHostTimeZone();
    EventsTest::TearDown();
  }

  // Turns a name (set and number) into a property tag usable on this message. The number, such as
  // 0x820D, is part of the name and not the property id: the id is whatever GetIDsFromNames maps
  // it to. Gives 0 when no array comes back.
  ULONG Tag(IMAPIProp* message, const GUID& set, LONG id, ULONG type) {
    MAPINAMEID name{};
    name.lpguid = const_cast<GUID*>(&set);
    name.ulKind = MNID_ID;
    name.Kind.lID = id;
    MAPINAMEID* names[] = {&name};
    LPSPropTagArray tags = nullptr;
    EXPECT_EQ(message->GetIDsFromNames(1, names, MAPI_CREATE, &tags), S_OK);
    // The returned tag carries no usable type, so the caller's type is put in; the id half stays
    // as it was.
    const ULONG tag = tags != nullptr ? CHANGE_PROP_TYPE(tags->aulPropTag[0], type) : 0;
    MAPIFreeBuffer(tags);
    return tag;
  }

  // A saved appointment with the values (named ones under the appointment and common sets),
  // opened as Outlook's item.
  void MakeAppointment(const std::function<void(IMessage*)>& fill, Ref<IDispatch>& item,
                       const char16_t* messageClass = u"IPM.Appointment") {
    Ref<IMsgStore> store;
    Ref<IMAPIFolder> documents;
    std::vector<BYTE> id;
    OpenDocuments(store, documents, &id);
    // The new message is found by comparing rows: the ids before it is saved against those after.
    const std::vector<std::u16string> before = RowIds(documents.p);
    Ref<IMessage> message;
    ASSERT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);
    SPropValue cls{};
    cls.ulPropTag = PR_MESSAGE_CLASS_W;
    cls.Value.lpszW = const_cast<LPWSTR>(messageClass);
    ASSERT_EQ(HrSetOneProp(message.p, &cls), S_OK);
    // The values go in before SaveChanges, so that the item opened below by its id finds them in
    // the saved message.
    fill(message.p);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    std::u16string hex;
    for (const std::u16string& row : RowIds(documents.p))
      if (std::find(before.begin(), before.end(), row) == before.end()) hex = row;
    // Without a new row there is no id to open. ASSERT macros need a void function, which is why
    // the item comes back through a reference.
    ASSERT_FALSE(hex.empty());
    Ref<IDispatch> nameSpace;
    MapiNameSpace(nameSpace);
    ASSERT_EQ(CallForObject(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD, {hex.c_str(), StoreHex().c_str()}, item),
              S_OK);
    ASSERT_NE(item.p, nullptr);
  }

  // The callback fills the union member that matches the type in the tag. A pointer it stores
  // there must stay good until HrSetOneProp returns.
  void Set(IMessage* message, ULONG tag, const std::function<void(SPropValue&)>& value) {
    SPropValue prop{};
    prop.ulPropTag = tag;
    value(prop);
    EXPECT_EQ(HrSetOneProp(message, &prop), S_OK);
  }

  // The item's date member as local wall-clock time.
  SYSTEMTIME DateOf(IDispatch* object, const char16_t* member) {
    Variant result;
    EXPECT_EQ(Call(object, member, DISPATCH_PROPERTYGET, {}, result.out()), S_OK) << Narrow(member);
    EXPECT_EQ(result.v.vt, VT_DATE) << Narrow(member);
    SYSTEMTIME time{};
    // A VT_DATE carries no zone, and this call merely splits it into fields. The hour compared by
    // a test is thus exactly the one the member gave.
    EXPECT_TRUE(VariantTimeToSystemTime(result.v.date, &time)) << Narrow(member);
    return time;
  }
  LONG LongOf(IDispatch* object, const char16_t* member) {
    Variant result;
    EXPECT_EQ(Call(object, member, DISPATCH_PROPERTYGET, {}, result.out()), S_OK) << Narrow(member);
    // Converting to VT_I4 lets one helper read numbers and booleans. VARIANT_TRUE comes out as -1,
    // not 1, hence the -1 in the tests.
    EXPECT_EQ(VariantChangeType(&result.v, &result.v, 0, VT_I4), S_OK) << Narrow(member);
    return result.v.lVal;
  }
  HRESULT PutValue(IDispatch* object, const char16_t* member, VARIANT value) {
    // Starts as a failure, so that a call that never runs on the Outlook thread cannot pass for a
    // success.
    HRESULT hr = E_FAIL;
    OnOutlookThread([&] { hr = vnp::InvokeByName(object, member, DISPATCH_PROPERTYPUT, &value, 1, nullptr); });
    return hr;
  }
  // Hands over wall-clock fields as they are, with no conversion to UTC; that step is left to the
  // member under test.
  HRESULT PutDate(IDispatch* object, const char16_t* member, WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME local{};
    local.wYear = year, local.wMonth = month, local.wDay = day, local.wHour = hour, local.wMinute = minute;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DATE;
    EXPECT_TRUE(SystemTimeToVariantTime(&local, &value.date));
    return PutValue(object, member, value);
  }
  // The message's value of the named property.
  template <class Read>
  void Stored(IDispatch* item, const GUID& set, LONG id, ULONG type, Read read) {
    // Goes through the item's own MAPIOBJECT, not the store, so a test can look at a value it has
    // just put without calling Save first.
    Variant object;
    ASSERT_EQ(Call(item, u"MAPIOBJECT", DISPATCH_PROPERTYGET, {}, object.out()), S_OK);
    ASSERT_EQ(object.v.vt, VT_UNKNOWN);
    Ref<IMessage> message;
    ASSERT_EQ(object.v.punkVal->QueryInterface(IID_IMessage, message.out_void()), S_OK);
    LPSPropValue value = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, Tag(message.p, set, id, type), &value), S_OK) << std::hex << id;
    // The value belongs to MAPI's buffer, freed right after. A reader must compare or copy within
    // the callback and keep no pointer.
    read(*value);
    MAPIFreeBuffer(value);
  }
};

// Writes raw properties and reads them through the item. The end lies months after the start, so
// the stored duration of 90 cannot be mistaken for a difference of the two times.
TEST_F(AppointmentItemTest, TimesFlagsReminderAndLocationReadAsOutlookShowsThem) {
  Ref<IDispatch> item;
  MakeAppointment(
      [&](IMessage* m) {
        // 14:00 to 15:30 UTC on a summer day: 10:00 to 11:30 in New York (daylight time);
        // the end in winter to show each time takes its own date's bias.
        Set(m, Tag(m, kAppointmentSet, 0x820D, PT_SYSTIME), [](SPropValue& v) { v.Value.ft = Utc(2026, 7, 1, 14, 0); });
        Set(m, Tag(m, kAppointmentSet, 0x820E, PT_SYSTIME), [](SPropValue& v) { v.Value.ft = Utc(2026, 12, 1, 15, 30); });
        Set(m, Tag(m, kAppointmentSet, 0x8215, PT_BOOLEAN), [](SPropValue& v) { v.Value.b = 1; });
        Set(m, Tag(m, kAppointmentSet, 0x8213, PT_LONG), [](SPropValue& v) { v.Value.l = 90; });
        Set(m, Tag(m, kAppointmentSet, 0x8208, PT_UNICODE), [](SPropValue& v) { v.Value.lpszW = const_cast<LPWSTR>(u"Room 4"); });
        Set(m, Tag(m, kCommonSet, 0x8503, PT_BOOLEAN), [](SPropValue& v) { v.Value.b = 1; });
        Set(m, Tag(m, kCommonSet, 0x8501, PT_LONG), [](SPropValue& v) { v.Value.l = 1440; });
      },
      item);
  const SYSTEMTIME start = DateOf(item.p, u"Start");
  EXPECT_EQ(start.wYear * 10000 + start.wMonth * 100 + start.wDay, 20260701);
  // 14:00 UTC less four hours of daylight time is 10:00, or 600 minutes.
  EXPECT_EQ(start.wHour * 60 + start.wMinute, 10 * 60);
  const SYSTEMTIME end = DateOf(item.p, u"End");
  EXPECT_EQ(end.wMonth * 100 + end.wDay, 1201);
  // 15:30 UTC in December is five hours ahead of New York, giving 10:30. Using the July bias would
  // give 11:30.
  EXPECT_EQ(end.wHour * 60 + end.wMinute, 10 * 60 + 30);
  EXPECT_EQ(LongOf(item.p, u"AllDayEvent"), -1);  // VARIANT_TRUE
  EXPECT_EQ(LongOf(item.p, u"Duration"), 90);
  EXPECT_EQ(TextOf(item.p, u"Location"), u"Room 4");
  EXPECT_EQ(LongOf(item.p, u"ReminderSet"), -1);
  EXPECT_EQ(LongOf(item.p, u"ReminderMinutesBeforeStart"), 1440);
  EXPECT_EQ(LongOf(item.p, u"IsRecurring"), 0);
  // With no recurrence blob the answer is "not found", distinct from the corrupt-data answer a
  // damaged blob gets in the last test.
  EXPECT_EQ(CallFailure(item.p, u"GetRecurrencePattern", DISPATCH_METHOD, {}), MAPI_E_NOT_FOUND);
}

// The reverse direction: members are put, then the properties are read from the message. The two
// times straddle the daylight switch, so a single bias applied to both would be an hour off for
// one of them.
TEST_F(AppointmentItemTest, PutTimesAreStoredAsUtcWithTheirDuration) {
  Ref<IDispatch> item;
  MakeAppointment([](IMessage*) {}, item);
  // 2026-03-08 is the spring switch in New York: 01:30 is still standard time (UTC-5),
  // 03:30 already daylight time (UTC-4); an hour of wall clock, one real hour between them.
  ASSERT_EQ(PutDate(item.p, u"Start", 2026, 3, 8, 1, 30), S_OK);
  ASSERT_EQ(PutDate(item.p, u"End", 2026, 3, 8, 3, 30), S_OK);
  const FILETIME start = Utc(2026, 3, 8, 6, 30);
  const FILETIME end = Utc(2026, 3, 8, 7, 30);
  // The start is kept under two names, one in each set, and both must hold the same instant. The
  // loop picks the set from the id; the end is checked the same way below.
  for (LONG id : {0x820D, 0x8516})
    Stored(item.p, id == 0x820D ? kAppointmentSet : kCommonSet, id, PT_SYSTIME, [&](const SPropValue& v) {
      EXPECT_EQ(CompareFileTime(&v.Value.ft, &start), 0) << std::hex << id;
    });
  for (LONG id : {0x820E, 0x8517})
    Stored(item.p, id == 0x820E ? kAppointmentSet : kCommonSet, id, PT_SYSTIME, [&](const SPropValue& v) {
      EXPECT_EQ(CompareFileTime(&v.Value.ft, &end), 0) << std::hex << id;
    });
  // The wall clock moves on two hours, 01:30 to 03:30, but 06:30 to 07:30 UTC is one. The duration
  // is the elapsed 60 minutes, not 120.
  Stored(item.p, kAppointmentSet, 0x8213, PT_LONG, [](const SPropValue& v) { EXPECT_EQ(v.Value.l, 60); });
  EXPECT_EQ(LongOf(item.p, u"Duration"), 60);

  VARIANT flag;
  VariantInit(&flag);
  flag.vt = VT_BOOL;
  flag.boolVal = VARIANT_TRUE;
  ASSERT_EQ(PutValue(item.p, u"ReminderSet", flag), S_OK);
  ASSERT_EQ(PutValue(item.p, u"AllDayEvent", flag), S_OK);
  VARIANT minutes;
  VariantInit(&minutes);
  minutes.vt = VT_I4;
  minutes.lVal = 30;
  ASSERT_EQ(PutValue(item.p, u"ReminderMinutesBeforeStart", minutes), S_OK);
  // Reuses the variant with a negative count. The check for 30 below also shows that the refused
  // put left the earlier value in place.
  minutes.lVal = -1;
  EXPECT_NE(PutValue(item.p, u"ReminderMinutesBeforeStart", minutes), S_OK) << "no reminder after the start";
  Stored(item.p, kCommonSet, 0x8503, PT_BOOLEAN, [](const SPropValue& v) { EXPECT_TRUE(v.Value.b); });
  Stored(item.p, kAppointmentSet, 0x8215, PT_BOOLEAN, [](const SPropValue& v) { EXPECT_TRUE(v.Value.b); });
  Stored(item.p, kCommonSet, 0x8501, PT_LONG, [](const SPropValue& v) { EXPECT_EQ(v.Value.l, 30); });
  EXPECT_EQ(Call(item.p, u"Location", DISPATCH_PROPERTYPUT, {u"Hall"}, nullptr), S_OK);
  Stored(item.p, kAppointmentSet, 0x8208, PT_UNICODE,
         [](const SPropValue& v) { EXPECT_EQ(std::u16string(v.Value.lpszW), u"Hall"); });
}

// The same store and the same way of opening, with another message class: the members must be
// unknown to the item, not merely empty.
TEST_F(AppointmentItemTest, OnlyAnAppointmentAnswersTheAppointmentMembers) {
  Ref<IDispatch> item;
  MakeAppointment([](IMessage*) {}, item, u"IPM.Note");
  for (const char16_t* member : {u"Start", u"End", u"IsRecurring", u"Location"})
    EXPECT_EQ(CallFailure(item.p, member, DISPATCH_PROPERTYGET, {}), DISP_E_MEMBERNOTFOUND) << Narrow(member);
}

TEST_F(AppointmentItemTest, TheSeriesIsReadFromTheRecurrenceBlob) {
  // Blob dates count minutes from the start of 1601, which is why the cases add days as multiples
  // of 1440.
  const ULONG start = RecurrenceBlobDate(2026, 1, 7);  // a Wednesday
  // Pairs a blob with the values the pattern must show. The first two blob numbers decide the type
  // together: 0x200C and 0x200D both come with 2 yet read as 2 and 5, while 0x200A reads as 0 or 1
  // depending on the second.
  const struct {
    const char* name;
    Blob blob;
    // The interval is in the unit of the type, not of the blob: 2 * 1440 minutes reads as 2 days
    // and 12 months as 1 year. In the mask Wednesday is 0x08, and 0x3E sets five bits, Monday to
    // Friday. Fields that do not apply to a type read as 0.
    LONG type, interval, mask, dayOfMonth, monthOfYear, occurrences;
    // An endless series reports 0 occurrences although its blob holds 10.
    bool noEnd;
  } cases[] = {
      {"every second day, 5 times", {0x200A, 0, 2 * 1440, {}, 0x2022, 5, start, start + 8 * 1440, 600, 660}, 0, 2, 0, 0, 0, 5, false},
      {"every second Wednesday", {0x200B, 1, 2, {0x08}, 0x2022, 4, start, start + 42 * 1440, 600, 660}, 1, 2, 0x08, 0, 0, 4, false},
      {"every weekday", {0x200A, 1, 1, {0x3E}, 0x2023, 10, start, 0x5AE980DF, 600, 660}, 1, 1, 0x3E, 0, 0, 0, true},
      {"monthly on the 31st", {0x200C, 2, 1, {31}, 0x2021, 7, start, start + 200 * 1440, 600, 660}, 2, 1, 0, 31, 0, 7, false},
      {"yearly on 7 January", {0x200D, 2, 12, {7}, 0x2022, 3, start, start + 731 * 1440, 600, 660}, 5, 1, 0, 7, 1, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IDispatch> item;
    MakeAppointment(
        [&](IMessage* m) {
          // Lives until the callback ends, so the pointer stored in the binary value below stays
          // good during Set.
          const std::vector<BYTE> bytes = c.blob.Bytes();
          Set(m, Tag(m, kAppointmentSet, 0x8223, PT_BOOLEAN), [](SPropValue& v) { v.Value.b = 1; });
          Set(m, Tag(m, kAppointmentSet, 0x8216, PT_BINARY), [&](SPropValue& v) {
            v.Value.bin.cb = static_cast<ULONG>(bytes.size());
            v.Value.bin.lpb = const_cast<BYTE*>(bytes.data());
          });
        },
        item);
    EXPECT_EQ(LongOf(item.p, u"IsRecurring"), -1);
    Ref<IDispatch> pattern;
    ASSERT_EQ(CallForObject(item.p, u"GetRecurrencePattern", DISPATCH_METHOD, {}, pattern), S_OK);
    ASSERT_NE(pattern.p, nullptr);
    EXPECT_EQ(LongOf(pattern.p, u"RecurrenceType"), c.type);
    EXPECT_EQ(LongOf(pattern.p, u"Interval"), c.interval);
    EXPECT_EQ(LongOf(pattern.p, u"DayOfWeekMask"), c.mask);
    EXPECT_EQ(LongOf(pattern.p, u"DayOfMonth"), c.dayOfMonth);
    EXPECT_EQ(LongOf(pattern.p, u"MonthOfYear"), c.monthOfYear);
    EXPECT_EQ(LongOf(pattern.p, u"Occurrences"), c.occurrences);
    EXPECT_EQ(LongOf(pattern.p, u"NoEndDate") != 0, c.noEnd);
    const SYSTEMTIME first = DateOf(pattern.p, u"PatternStartDate");
    EXPECT_EQ(first.wYear * 10000 + first.wMonth * 100 + first.wDay, 20260107);
    // The start date is a bare day at midnight with no zone applied. Shifting it by New York's
    // five hours would land on 6 January.
    EXPECT_EQ(first.wHour + first.wMinute, 0);
    const SYSTEMTIME time = DateOf(pattern.p, u"StartTime");
    EXPECT_EQ(time.wHour * 60 + time.wMinute, 600);
    // Not stored as such in the blob: 660 less 600, the end and start minutes of the day.
    EXPECT_EQ(LongOf(pattern.p, u"Duration"), 60);
    if (!c.noEnd) {
      const SYSTEMTIME last = DateOf(pattern.p, u"PatternEndDate");
      SYSTEMTIME expected{};
      // The tick count needs 64 bits and FILETIME holds it in two halves: the cast keeps the low
      // 32 bits, the shift brings down the high ones.
      const FILETIME end = {static_cast<DWORD>(static_cast<ULONGLONG>(c.blob.endDate) * kTicksPerMinute),
                            static_cast<DWORD>((static_cast<ULONGLONG>(c.blob.endDate) * kTicksPerMinute) >> 32)};
      ASSERT_TRUE(FileTimeToSystemTime(&end, &expected));
      EXPECT_EQ(last.wYear * 10000 + last.wMonth * 100 + last.wDay, expected.wYear * 10000 + expected.wMonth * 100 + expected.wDay);
    }
  }
}

// Starts from a blob of the kind the previous test reads and damages it in four ways: cut in the
// fixed head, cut near the tail, an unknown pattern type, and a count far beyond the data.
TEST_F(AppointmentItemTest, ABlobThatDoesNotReadIsRefusedNotReadPastItsEnd) {
  const ULONG start = RecurrenceBlobDate(2026, 1, 7);
  const std::vector<BYTE> whole = Blob{0x200B, 1, 1, {0x08}, 0x2022, 4, start, start, 600, 660}.Bytes();
  std::vector<BYTE> unknownType = whole;
  // Bytes 0 to 5 are two versions and the frequency; byte 6 is the low byte of the pattern type.
  unknownType[6] = 9;
  std::vector<BYTE> hugeDeletions = whole;
  // Little-endian 0x0FFFFFFF, a count of four-byte dates that would need about a gigabyte. Offset
  // 38 fits this weekly blob with its four-byte mask; a daily pattern has no such part, and the
  // count would sit elsewhere.
  hugeDeletions[38] = 0xFF, hugeDeletions[39] = 0xFF, hugeDeletions[40] = 0xFF, hugeDeletions[41] = 0x0F;  // deleted count
  const std::vector<std::vector<BYTE>> blobs = {
      std::vector<BYTE>(whole.begin(), whole.begin() + 5), std::vector<BYTE>(whole.begin(), whole.end() - 12),
      unknownType, hugeDeletions};
  for (size_t i = 0; i < blobs.size(); ++i) {
    Ref<IDispatch> item;
    MakeAppointment(
        [&](IMessage* m) {
          // The item is marked as recurring, as in the good cases, so the blob is what differs.
          Set(m, Tag(m, kAppointmentSet, 0x8223, PT_BOOLEAN), [](SPropValue& v) { v.Value.b = 1; });
          Set(m, Tag(m, kAppointmentSet, 0x8216, PT_BINARY), [&](SPropValue& v) {
            v.Value.bin.cb = static_cast<ULONG>(blobs[i].size());
            v.Value.bin.lpb = const_cast<BYTE*>(blobs[i].data());
          });
        },
        item);
    EXPECT_EQ(CallFailure(item.p, u"GetRecurrencePattern", DISPATCH_METHOD, {}), MAPI_E_CORRUPT_DATA) << i;
  }
}

}  // namespace
}  // namespace outlooktest
