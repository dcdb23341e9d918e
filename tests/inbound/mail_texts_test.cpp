// Texts of Internet mail read without a server: dates in their RFC 822 form (fields kept as
// read, zones moved to UTC on request, names that are no three-letter names refused) and the
// charset META tag of an HTML body's head.
#include <gtest/gtest.h>

#include <string>

#include "inbound/mail_file_message.h"
#include "support/time_values.h"

namespace {

TEST(InternetDates, FieldsZonesAndRefusals) {
  struct Row {
    const char16_t* text;
    bool toUtc;
    int result;
    WORD year, hour, minute, second;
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
      {u"Tue, 15 Jan 08 10:00", true, 0, 0, 0, 0, 0, 0},                      // 24 characters or fewer
      {u"Tue, 31 Feb 2008 10:00:00 GMT", true, 0, 2008, 10, 0, 0, 0},         // no such day
      {u"Tue, 15 Jan 2008 25:00:00 GMT +0000", true, 0, 2008, 0, 0, 0, 0},    // no such hour
      {u"Tue, 15 Jan 2008 10:00:00 1234567890123456789", true, 0, 2008, 10, 0, 0, 0},  // overlong zone
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text)));
    VnsupGMT3 time;
    SYSTEMTIME written{};
    time.output = &written;
    EXPECT_EQ(time.ParseInternetDate(row.text, row.toUtc), row.result);
    if (row.result == E_UNEXPECTED) continue;
    EXPECT_EQ(time.gmt.wYear, row.year);
    if (row.result == 0 && row.year == 0) continue;
    EXPECT_EQ(time.gmt.wHour, row.hour);
    EXPECT_EQ(time.gmt.wMinute, row.minute);
    EXPECT_EQ(time.gmt.wSecond, row.second);
    if (row.result != 0) {
      EXPECT_EQ(time.zone, row.zone);
    }
  }
  // The output keeps the time as written.
  VnsupGMT3 time;
  SYSTEMTIME written{};
  time.output = &written;
  ASSERT_EQ(time.ParseInternetDate(u"Tue, 15 Jan 2008 10:00:00 +0100", true), -1);
  EXPECT_EQ(written.wHour, 10);
  EXPECT_EQ(time.gmt.wHour, 9);
}

TEST(HtmlHeadMeta, OnlyAnUnquotedContentTypeTagInALowerOrUpperCaseHeadIsRewritten) {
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
    std::u16string html = row.html;
    EXPECT_EQ(RewriteHtmlCharsetMeta(html), row.found);
    EXPECT_EQ(html, row.found == S_OK ? row.rewritten : row.html);
  }
}

}  // namespace
