/*
 * Writes OLE dates as text and reads such text back. Formatting takes calendar fields from
 * OleDateToCivil and drops the date on day 0 or the time at midnight, but never both. Parsing
 * moves one Scanner forward through the text while the part parsers fill a CivilTime preset to
 * midnight of day 0. Those parsers mostly check shape, so a month of 13 gets through them and is
 * refused by CivilToOleDate at the end.
 */
#include "ole/date_text.h"

#include <cstdio>

#include "ole/date_math.h"

namespace vnp {
namespace {

constexpr int kTwoDigitYearPivot = 30;  // 00-29 -> 20xx, 30-99 -> 19xx

// Turns each byte into one UTF-16 unit, which is right only for ASCII; the text FormatOleDate
// builds is all ASCII.
std::u16string Widen(const char* text) {
  std::u16string wide;
  while (*text != 0) wide += static_cast<char16_t>(*text++);
  return wide;
}

// A forward-only cursor that refers to the caller's string, which must outlive it. It cannot back
// up, so a parser that fails halfway has to give up on the whole text.
class Scanner {
 public:
  explicit Scanner(const std::u16string& text) : text_(text) {}
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t')) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Returning 0 at the end lets the callers compare characters without a bounds check of their
  // own.
  char16_t Peek() const { return AtEnd() ? 0 : text_[pos_]; }
  bool Take(char16_t c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // Up to maxDigits decimal digits; digits counts how many were read.
  bool Number(int maxDigits, int* value, int* digits) {
    int result = 0;
    int count = 0;
    // The digit limit also keeps the int from overflowing. With a limit of 4, "20245" yields 2024
    // and leaves the 5, which the next separator check rejects.
    while (count < maxDigits && Peek() >= u'0' && Peek() <= u'9') {
      result = result * 10 + (text_[pos_++] - u'0');
      ++count;
    }
    *value = result;
    *digits = count;
    return count > 0;
  }
  // "AM" or "PM" (any case); 0 none, 1 AM, 2 PM.
  int Meridiem() {
    if (pos_ + 1 >= text_.size() || (text_[pos_ + 1] != u'M' && text_[pos_ + 1] != u'm')) return 0;
    const char16_t c = text_[pos_];
    const int result = (c == u'A' || c == u'a') ? 1 : (c == u'P' || c == u'p') ? 2 : 0;
    if (result != 0) pos_ += 2;
    return result;
  }

 private:
  const std::u16string& text_;
  size_t pos_ = 0;
};

// Goes by the digits typed, not the value: "29" becomes 2029, but "0029" stays 29 and later fails
// the year range.
int ExpandYear(int year, int digits) {
  if (digits > 2) return year;
  return year < kTwoDigitYearPivot ? 2000 + year : 1900 + year;
}

bool ParseDatePart(Scanner& in, CivilTime* civil) {
  int first = 0, second = 0, third = 0, digits = 0, thirdDigits = 0;
  if (!in.Number(4, &first, &digits)) return false;
  if (digits == 4 && in.Take(u'-')) {  // YYYY-MM-DD
    if (!in.Number(2, &second, &thirdDigits) || !in.Take(u'-') || !in.Number(2, &third, &thirdDigits)) return false;
    civil->year = first;
    civil->month = second;
    civil->day = third;
    return true;
  }
  if (digits > 2 || !in.Take(u'/')) return false;  // M/D/YYYY
  if (!in.Number(2, &second, &thirdDigits) || !in.Take(u'/') || !in.Number(4, &third, &thirdDigits)) return false;
  civil->month = first;
  civil->day = second;
  civil->year = ExpandYear(third, thirdDigits);
  return true;
}

bool ParseTimePart(Scanner& in, CivilTime* civil) {
  int hour = 0, minute = 0, second = 0, digits = 0;
  if (!in.Number(2, &hour, &digits) || !in.Take(u':') || !in.Number(2, &minute, &digits)) return false;
  if (in.Take(u':') && !in.Number(2, &second, &digits)) return false;
  in.SkipBlanks();
  const int meridiem = in.Meridiem();
  if (meridiem != 0) {
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    hour = hour % 12 + (meridiem == 2 ? 12 : 0);
  }
  civil->hour = hour;
  civil->minute = minute;
  civil->second = second;
  return true;
}

}  // namespace

bool FormatOleDate(double date, std::u16string* text) {
  CivilTime civil{};
  if (!OleDateToCivil(date, &civil)) return false;
  const bool hasDate = !(civil.year == 1899 && civil.month == 12 && civil.day == 30);
  const bool hasTime = civil.hour != 0 || civil.minute != 0 || civil.second != 0;
  char buffer[48];
  std::string out;
  if (hasDate) {
    std::snprintf(buffer, sizeof(buffer), "%d/%d/%d", civil.month, civil.day, civil.year);
    out = buffer;
  }
  // Date 0.0 has neither part to show, so its time is written anyway, as "12:00:00 AM".
  if (hasTime || !hasDate) {
    const int hour12 = civil.hour % 12 == 0 ? 12 : civil.hour % 12;
    std::snprintf(buffer, sizeof(buffer), "%s%d:%02d:%02d %s", hasDate ? " " : "", hour12, civil.minute,
                  civil.second, civil.hour < 12 ? "AM" : "PM");
    out += buffer;
  }
  *text = Widen(out.c_str());
  return true;
}

bool ParseOleDate(const std::u16string& text, double* date) {
  CivilTime civil{1899, 12, 30, 0, 0, 0, 0};
  Scanner in(text);
  in.SkipBlanks();
  // A time alone starts with digits and a colon within its first three characters.
  const size_t colon = text.find(u':');
  const size_t slashOrDash = text.find_first_of(u"/-");
  // In "2024-01-02 10:30" the dash comes before the colon, so the text is read as a date first.
  const bool timeOnly = colon != std::u16string::npos && (slashOrDash == std::u16string::npos || colon < slashOrDash);
  if (timeOnly) {
    if (!ParseTimePart(in, &civil)) return false;
  } else {
    if (!ParseDatePart(in, &civil)) return false;
    const bool separated = in.Take(u'T') || in.Peek() == u' ' || in.Peek() == u'\t';
    in.SkipBlanks();
    if (separated && !in.AtEnd() && !ParseTimePart(in, &civil)) return false;
  }
  in.SkipBlanks();
  // Any text left over makes the parse fail, and date is then not written.
  return in.AtEnd() && CivilToOleDate(civil, date);
}

}  // namespace vnp
