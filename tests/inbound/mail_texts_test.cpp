// Texts of Internet mail read without a server: dates in their RFC 822 form (fields kept as
// read, zones moved to UTC on request, names that are no three-letter names refused) and the
// charset META tag of an HTML body's head.
#include <gtest/gtest.h>

#include <string>

#include "inbound/mail_file_message.h"
#include "support/time_values.h"

namespace {

// Each row gets its own parser and goes through one call of ParseInternetDate. The return code is
// checked first and decides which fields are compared after it. A separate parse at the end pins
// how the output structure differs from the gmt fields.
TEST(InternetDates, FieldsZonesAndRefusals) {
  struct Row {
    const char16_t* text;
    // When false, the fields stay as written, but the zone is still read: 10:00:00 +0100 keeps
    // hour 10 and still returns -1 with zone 100.
    bool toUtc;
    // In these rows 1 stands for a date ending in GMT, -1 for a numeric offset, 0 for a date with
    // no usable zone or an impossible field, and E_UNEXPECTED for a refused day or month name.
    int result;
    WORD year, hour, minute, second;
    // The offset as signed decimal hhmm, not minutes: -0530 is -530. Moving to UTC subtracts it as
    // hours and minutes, so 10:00 becomes 15:30.
    LONG zone;
  } rows[] = {
      {u"Tue, 15 Jan 2008 10:00:00 GMT", true, 1, 2008, 10, 0, 0, 0},
      {u"Tue, 15 Jan 2008 10:00:00 +0100", true, -1, 2008, 9, 0, 0, 100},
      {u"Tue, 15 Jan 2008 10:00:00 +0100", false, -1, 2008, 10, 0, 0, 100},
      {u"Tue, 15 Jan 2008 10:00:00 -0500 (EST)", true, -1, 2008, 15, 0, 0, -500},
      {u"Tue, 15 Jan 2008 10:00:00 -0530", true, -1, 2008, 15, 30, 0, -530},
      {u"  sun, 31 dec 2023 23:30:00 -0100", true, -1, 2024, 0, 30, 0, -100},  // into the next year
      {u"Tue, 15 Jan 2008 10:00:00", true, 0, 2008, 10, 0, 0, 0},             // no zone: fields kept
      {u"Tuesday, 15 Jan 2008 10:00:00 GMT", true, E_UNEXPECTED, 0, 0, 0, 0, 0},
      {u"Tue, 15 January 2008 10:00:00 GMT", true, E_UNEXPECTED, 0, 0, 0, 0, 0},
      {u"Tue, 15 Jan 08 10:00", true, 0, 2008, 10, 0, 0, 0},                   // no zone: fields kept
      {u"Tue, 31 Feb 2008 10:00:00 GMT", true, 0, 2008, 10, 0, 0, 0},         // no such day
      {u"Tue, 15 Jan 2008 25:00:00 GMT +0000", true, 0, 2008, 0, 0, 0, 0},    // no such hour
      {u"Tue, 15 Jan 2008 10:00:00 1234567890123456789", true, 0, 2008, 10, 0, 0, 0},  // overlong zone
  };
  for (const Row& row : rows) {
    // Narrowing each char16_t to char loses nothing here because every text is ASCII.
    SCOPED_TRACE(std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text)));
    VnsupGMT3 time;
    SYSTEMTIME written{};
    // The parser writes through this pointer, so it must be set before the parse and its target
    // must outlive the call.
    time.output = &written;
    EXPECT_EQ(time.ParseInternetDate(row.text, row.toUtc), row.result);
    // A refused name promises nothing about the fields, so none are compared.
    if (row.result == E_UNEXPECTED) continue;
    EXPECT_EQ(time.gmt.wYear, row.year);
    if (row.result == 0 && row.year == 0) continue;
    EXPECT_EQ(time.gmt.wHour, row.hour);
    EXPECT_EQ(time.gmt.wMinute, row.minute);
    EXPECT_EQ(time.gmt.wSecond, row.second);
    // With result 0 no zone was accepted, so the zone field is left unchecked.
    if (row.result != 0) {
      EXPECT_EQ(time.zone, row.zone);
    }
  }
  // The output keeps the time as written.
  VnsupGMT3 time;
  SYSTEMTIME written{};
  time.output = &written;
  // An ASSERT, because the two hours below mean nothing unless the offset was read.
  ASSERT_EQ(time.ParseInternetDate(u"Tue, 15 Jan 2008 10:00:00 +0100", true), -1);
  EXPECT_EQ(written.wHour, 10);
  // The offset moves only gmt: 10:00 at +0100 is 09:00 UTC, while the output above still says 10.
  EXPECT_EQ(time.gmt.wHour, 9);
}

// RFC 5322's forms as Python's email.utils.parsedate_to_datetime reads them (its answers
// taken once, as UTC): optional day name and seconds, two-digit years, RFC 822 zone names.
TEST(InternetDates, AgreeWithPythonsMailDateParser) {
  struct Row {
    const char16_t* text;
    bool parses;
    // Rows that don't parse leave this zeroed, and it is never compared for them.
    WORD utc[6];  // year, month, day, hour, minute, second
  } rows[] = {
      {u"Tue, 15 Jan 2008 10:00:00 GMT", true, {2008, 1, 15, 10, 0, 0}},
      {u"Tue, 15 Jan 2008 10:00:00 +0100", true, {2008, 1, 15, 9, 0, 0}},
      {u"Tue, 15 Jan 2008 10:00:00 -0500 (EST)", true, {2008, 1, 15, 15, 0, 0}},
      {u"Tue, 15 Jan 2008 10:00:00 -0530", true, {2008, 1, 15, 15, 30, 0}},
      {u"Sun, 31 Dec 2023 23:30:00 -0100", true, {2024, 1, 1, 0, 30, 0}},
      {u"15 Jan 2008 10:00:00 +0000", true, {2008, 1, 15, 10, 0, 0}},
      {u"Fri, 1 Mar 24 08:05 +0200", true, {2024, 3, 1, 6, 5, 0}},
      {u"1 Mar 99 08:05:09 GMT", true, {1999, 3, 1, 8, 5, 9}},
      {u"Mon, 2 Feb 49 12:00:00 UT", true, {2049, 2, 2, 12, 0, 0}},
      {u"Mon, 2 Feb 50 12:00:00 Z", true, {1950, 2, 2, 12, 0, 0}},  // RFC 5322 (Python pivots at 69: 2050)
      {u"Thu, 13 Feb 1969 23:32:54 -0330", true, {1969, 2, 14, 3, 2, 54}},
      {u"Tue, 15 Jan 2008 10:00:00 EST", true, {2008, 1, 15, 15, 0, 0}},
      {u"Tue, 15 Jan 2008 10:00:00 edt", true, {2008, 1, 15, 14, 0, 0}},
      {u"Tue, 15 Jan 2008 10:00:00 PST", true, {2008, 1, 15, 18, 0, 0}},
      {u"Tue, 15 Jan 2008 10:00:00 MDT", true, {2008, 1, 15, 16, 0, 0}},
      {u"Tue, 15 Jan 2008 10:00:00 CST", true, {2008, 1, 15, 16, 0, 0}},
      {u"Sat, 29 Feb 2020 23:59:59 +1400", true, {2020, 2, 29, 9, 59, 59}},
      {u"Tue, 15 Jan 2008 10:00 GMT", true, {2008, 1, 15, 10, 0, 0}},
      {u"  Tue,15 Jan 2008 10:00:00 +0100", true, {2008, 1, 15, 9, 0, 0}},
      {u"Tue, 31 Feb 2008 10:00:00 GMT", false, {}},
      {u"Tue, 15 Jan 2008 25:00:00 GMT", false, {}},
      {u"Tue, 15 Jan 2008 10:61:00 GMT", false, {}},
      {u"Tue, 15 Jan", false, {}},
      {u"", false, {}},
      {u"Tue, Jan 2008 10:00:00 GMT", false, {}},
      {u"Tue, 15 Xyz 2008 10:00:00 GMT", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text)));
    VnsupGMT3 time;
    const int result = time.ParseInternetDate(row.text, true);
    // Both success codes count as parsed. 0 and E_UNEXPECTED count alike as not parsed, so this
    // table does not tell a missing zone from a refused name.
    EXPECT_EQ(result == 1 || result == -1, row.parses) << result;
    if (!row.parses) continue;
    // The order must match utc. All six fields are needed because an offset can carry into the
    // date: 13 Feb 23:32:54 -0330 becomes 14 Feb 03:02:54.
    const WORD got[6] = {time.gmt.wYear, time.gmt.wMonth, time.gmt.wDay, time.gmt.wHour, time.gmt.wMinute,
                         time.gmt.wSecond};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], row.utc[i]) << "field " << i;
  }
}

// S_OK means the tag was replaced, E_FAIL that a closed head held no matching tag, and 1 that no
// head was found, either because it is never closed or because its name is in mixed case.
TEST(HtmlHeadMeta, OnlyAnUnquotedContentTypeTagInALowerOrUpperCaseHeadIsRewritten) {
  // The exact replacement, letter case included. It takes the place of the whole old tag, so the
  // old charset and content are dropped. Rows using substr(1) supply the opening '<' themselves:
  // in "<x <meta ...>" the match starts at the '<' before x, so x disappears too.
  const std::u16string kUtf8Tag = u"<META Http-Equiv=Content-Type content=text/html; charset=utf-8>";
  struct Row {
    std::u16string html;
    HRESULT found;
    std::u16string rewritten;
  } rows[] = {
      {u"<html><head><title>t</title><meta http-equiv=content-type content=\"text/html; charset=iso-8859-1\"></head>",
       S_OK, u"<html><head><title>t</title>" + kUtf8Tag + u"</head>"},
      {u"<HEAD><META HTTP-EQUIV=Content-Type CONTENT=x></HEAD>", S_OK, u"<HEAD>" + kUtf8Tag + u"</HEAD>"},
      {u"<head><meta http-equiv=\"Content-Type\" content=x></head>", E_FAIL, u""},
      {u"<Head><meta http-equiv=content-type content=x></Head>", 1, u""},
      {u"<head><meta http-equiv=content-type content=x>", 1, u""},
      {u"<head></head><meta http-equiv=content-type content=x>", E_FAIL, u""},
      // Every '<' before a '>' opens a tag reaching to it: the first such '<' is the tag found.
      {u"<head><x <meta http-equiv=content-type content=x></head>", S_OK, u"<head><" + kUtf8Tag.substr(1) + u"</head>"},
      {u"<head><<a><< <meta http-equiv=content-type content=x></head>", S_OK,
       u"<head><<a><" + kUtf8Tag.substr(1) + u"</head>"},
      {u"<head><<<a</head>", E_FAIL, u""},
  };
  for (const Row& row : rows) {
    // The function edits its argument in place, so it works on a copy and the row keeps the
    // original for comparison.
    std::u16string html = row.html;
    EXPECT_EQ(RewriteHtmlCharsetMeta(html), row.found);
    // On any result but S_OK the text must come back unchanged, which is why those rows leave
    // rewritten empty.
    EXPECT_EQ(html, row.found == S_OK ? row.rewritten : row.html);
  }
}

}  // namespace
