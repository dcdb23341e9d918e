// One MAPI value as the server property "zpv_0x%08X" and the list text of the tags an item
// stores that way, as the server item receives them.
#include <gtest/gtest.h>

#include <string>

#include "platform/mapi.h"
#include "support/text_encodings.h"
#include "upload/named_prop_upload.h"

namespace {

// Only the date fields are set, so the result is midnight of that day. The conversion ignores the
// day of the week, which can stay zero.
FILETIME FileTimeOf(WORD year, WORD month, WORD day) {
  SYSTEMTIME calendar{};
  calendar.wYear = year;
  calendar.wMonth = month;
  calendar.wDay = day;
  FILETIME time{};
  EXPECT_TRUE(SystemTimeToFileTime(&calendar, &time));
  return time;
}

// The name is the whole tag in eight upper-case hex digits, identifier in the high word and type
// in the low one: 0x8004 with PT_UNICODE (0x001F) gives "zpv_0x8004001F".
TEST(ServerPropValue, ValuesBecomeServerPropertiesOfTheirTagWithTheirKind) {
  SPropValue text{};
  text.ulPropTag = PROP_TAG(PT_UNICODE, 0x8004);
  text.Value.lpszW = const_cast<WCHAR*>(u"approved");
  SPropValue number{};
  number.ulPropTag = PROP_TAG(PT_LONG, 0x8005);
  number.Value.l = -7;
  SPropValue flag{};
  flag.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x8006);
  flag.Value.b = 1;
  SPropValue date{};
  date.ulPropTag = PROP_TAG(PT_SYSTIME, 0x8007);
  date.Value.ft = FileTimeOf(2024, 3, 5);
  struct Case {
    const SPropValue* value;
    const char16_t* name;
    ULONG kind;
    VARTYPE type;
  } cases[] = {
      {&text, u"zpv_0x8004001F", 2, VT_BSTR},
      {&number, u"zpv_0x80050003", 5, VT_I4},
      {&flag, u"zpv_0x8006000B", 4, VT_BOOL},
      {&date, u"zpv_0x80070040", 8, VT_DATE},
  };
  for (const Case& c : cases) {
    // Fourteen characters are the six of "zpv_0x" and eight hex digits. The names are plain ASCII,
    // so narrowing each char16_t keeps it intact.
    SCOPED_TRACE(std::string(c.name, c.name + 14));
    ServerPropValue value;
    ASSERT_EQ(value.SetFromPropValue(*c.value), S_OK);
    EXPECT_EQ(value.Name(), c.name);
    EXPECT_EQ(value.Kind(), c.kind);
    EXPECT_EQ(value.Value().vt, c.type);
  }
  ServerPropValue stored;
  ASSERT_EQ(stored.SetFromPropValue(text), S_OK);
  EXPECT_EQ(std::u16string(stored.Value().bstrVal), u"approved");
}

// S_FALSE is itself a success code, so the result is compared exactly; SUCCEEDED would not tell a
// skipped value from a converted one.
TEST(ServerPropValue, ValuesTheServerCannotHoldAreSkipped) {
  SPropValue error{};
  error.ulPropTag = PROP_TAG(PT_ERROR, 0x8004);
  error.Value.err = MAPI_E_NOT_FOUND;
  SPropValue zeroTime{};
  zeroTime.ulPropTag = PR_CLIENT_SUBMIT_TIME;
  // The zeroed union leaves this time at 0, the start of 1601.
  SPropValue oldTime{};
  oldTime.ulPropTag = PR_CLIENT_SUBMIT_TIME;
  // 1850 is a valid FILETIME, so it is SetFromPropValue that turns the date down, not the helper's
  // conversion.
  oldTime.Value.ft = FileTimeOf(1850, 1, 1);
  SPropValue unsupported{};
  unsupported.ulPropTag = PROP_TAG(PT_MV_LONG, 0x8008);
  for (const SPropValue* value : {&error, &zeroTime, &oldTime, &unsupported}) {
    ServerPropValue converted;
    EXPECT_EQ(converted.SetFromPropValue(*value), S_FALSE) << std::hex << value->ulPropTag;
    EXPECT_TRUE(converted.Name().empty());
  }
}

// A text with control characters travels escaped; the readers' decoder gives it back.
TEST(ServerPropValue, ControlCharactersTravelEscaped) {
  SPropValue text{};
  text.ulPropTag = PROP_TAG(PT_UNICODE, 0x8004);
  // The hex escape ends at "o", which is no hex digit; a letter from a to f there would become
  // part of the character.
  text.Value.lpszW = const_cast<WCHAR*>(u"line\x01one\tand\ttwo");
  ServerPropValue value;
  ASSERT_EQ(value.SetFromPropValue(text), S_OK);
  const std::u16string sent = value.Value().bstrVal;
  EXPECT_EQ(sent.find(u'\x01'), std::u16string::npos);
  ControlCharDecoder decoder(sent.c_str());
  // Unescape does the decoding and has to run before Result is read.
  ASSERT_GT(decoder.Unescape(), 0);
  EXPECT_EQ(std::u16string(decoder.Result().GetText()), text.Value.lpszW);
}

// The digits are not zero-padded, unlike in the property name: 0x0037001F becomes "37001f".
// Dropped tags leave no empty entry or extra comma, and the rest keep their order.
TEST(NamedTagList, TagsAreLowerCaseHexJoinedWithoutErrorOrNullTypes) {
  EXPECT_EQ(NamedTagListText({0x8004001F, PROP_TAG(PT_ERROR, 0x8005), 0x0037001F, PROP_TAG(PT_NULL, 0x8006),
                              0x660D1102}),
            u"8004001f, 37001f, 660d1102");
  EXPECT_EQ(NamedTagListText({}), u"");
}

}  // namespace
