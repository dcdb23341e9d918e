#include "support/time_values.h"

#include "support/client_data_location.h"
#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"
#include "support/data_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseIsoTest, FieldsAtTheirOffsets) {
  for (const char16_t* text : {u"2008-01-15T10:20:30Z", u"2008-01-15 10:20:30", u"2008-01-15T10:20:30",
                               u"2008-01-15T10:20:30.123Z", u"2008-01-15T10:20:30.5"}) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    SYSTEMTIME out{};
    VnsupGMT3 time;
    time.output = &out;
    ASSERT_EQ(time.ParseISO(text), 1);
    EXPECT_EQ(out.wYear, 2008);
    EXPECT_EQ(out.wMonth, 1);
    EXPECT_EQ(out.wDay, 15);
    EXPECT_EQ(out.wHour, 10);
    EXPECT_EQ(out.wMinute, 20);
    EXPECT_EQ(out.wSecond, 30);
    EXPECT_EQ(out.wMilliseconds, 0);
    EXPECT_EQ(out.wDayOfWeek, 2);  // a Tuesday
  }
}

TEST(ParseIsoTest, TextsNotInTheServersFormsAreRefused) {
  for (const char16_t* text : {
           u"2008-01-15T10:20:3",       // one seconds digit
           u"2008-01-15T10:20:3Z",      // the same, with the zone
           u"2008-01-15T10:20:30+01",   // a zone other than Z
           u"2008-01-15T10:20:30Zx",    // text after the zone
           u"2008-01-15T10:20:30.",     // a fraction without digits
           u"2008/01/15T10:20:30",      // other separators
           u"2008-01-15X10:20:30",
           u"2008-01-15T10.20.30",
           u"20O8-01-15T10:20:30",      // a letter for a digit
           u"2008- 1-15T10:20:30",
           u"2008-13-15T10:20:30",      // no such month, day, hour, minute or second
           u"2008-00-15T10:20:30",
           u"2007-02-29T10:20:30",
           u"2008-04-31T10:20:30",
           u"2008-01-00T10:20:30",
           u"2008-01-15T24:00:00",
           u"2008-01-15T10:60:30",
           u"2008-01-15T10:20:60",
       }) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    SYSTEMTIME out{};
    out.wYear = 1999;
    VnsupGMT3 time;
    time.output = &out;
    EXPECT_EQ(time.ParseISO(text), 0);
    EXPECT_EQ(out.wYear, 1999);
    EXPECT_EQ(time.gmt.wYear, 0);
  }
  VnsupGMT3 leap;
  EXPECT_EQ(leap.ParseISO(u"2000-02-29T23:59:59Z"), 1);
}

TEST(ParseIsoTest, ShortOrNullTextsWriteNothing) {
  SYSTEMTIME out{};
  out.wYear = 1999;
  VnsupGMT3 time;
  time.output = &out;
  EXPECT_EQ(time.ParseISO(u"2008-01-15T10:20"), 0);
  EXPECT_EQ(time.ParseISO(nullptr), 0);
  EXPECT_EQ(out.wYear, 1999);
  VnsupGMT3 withoutOutput;
  EXPECT_EQ(withoutOutput.ParseISO(u"2000-02-29T00:00:00"), 1);
  EXPECT_EQ(withoutOutput.gmt.wDayOfWeek, 2);
}

TEST(ClientDataLocationTest, ReadsTheMachineValue) {
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  WCHAR buffer[kPathChars];
  EXPECT_EQ(GetClientDataLocation(buffer), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string data = u"\\client\\data";
  RegSetValueExW(key, u"Data.OLClient", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * 2));
  RegCloseKey(key);
  EXPECT_EQ(GetClientDataLocation(buffer), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), data);
}

}  // namespace
