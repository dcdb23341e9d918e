// Outlook's search restrictions built for tests, with storage that lives as long as the
// builder, and UTC times for their values.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "platform/win32.h"

namespace vntest {

// Builds MAPI restriction trees from the leaves up: a test makes leaf conditions, passes them to
// Not, Sub, And or Or, and gets back a node whose pointers lead into the builder's deques. A
// returned SRestriction is a shallow copy, so it and the nodes built on it are valid only while
// the Restrictions object that made them lives. Calls append storage and never reuse or free it,
// so nodes may be made in any order and shared between trees.
inline constexpr ULONG kFindText = FL_SUBSTRING | FL_IGNORECASE;
inline constexpr ULONG kFindClass = FL_PREFIX | FL_IGNORECASE;

// SystemTimeToFileTime ignores wDayOfWeek, so it stays zero. A date that does not exist, such as
// month 13, fails the test without stopping it.
inline FILETIME UtcTime(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  FILETIME out{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &out));
  return out;
}

// Restrictions as Outlook hands them over, with storage that lives as long as the builder.
class Restrictions {
 public:
  SRestriction And(std::vector<SRestriction> members) { return Group(RES_AND, std::move(members)); }
  SRestriction Or(std::vector<SRestriction> members) { return Group(RES_OR, std::move(members)); }
  SRestriction Not(const SRestriction& inner) {
    SRestriction r{};
    r.rt = RES_NOT;
    r.res.resNot.lpRes = &singles_.emplace_back(inner);
    return r;
  }
  SRestriction Sub(ULONG subObject, const SRestriction& inner) {
    SRestriction r{};
    r.rt = RES_SUBRESTRICTION;
    r.res.resSub.ulSubObject = subObject;
    r.res.resSub.lpRes = &singles_.emplace_back(inner);
    return r;
  }
  SRestriction Content(ULONG tag, std::u16string text, ULONG fuzzy = kFindText) {
    SPropValue& value = NewValue(tag);
    // The pointer is taken after the move because a short string keeps its characters inside the
    // string object; one taken from the parameter would dangle.
    value.Value.lpszW = texts_.emplace_back(std::move(text)).data();
    return ContentOf(tag, value, fuzzy);
  }
  // The 8-bit twin of Content. Nothing checks the tag's type, so the caller must pass a PT_STRING8
  // tag here and a PT_UNICODE tag to Content.
  SRestriction ContentA(ULONG tag, std::string text, ULONG fuzzy = kFindText) {
    SPropValue& value = NewValue(tag);
    value.Value.lpszA = narrowTexts_.emplace_back(std::move(text)).data();
    return ContentOf(tag, value, fuzzy);
  }
  SRestriction Class(const char16_t* messageClass) { return Content(PR_MESSAGE_CLASS_W, messageClass, kFindClass); }
  SRestriction Property(ULONG relop, ULONG tag, SPropValue value) {
    SRestriction r{};
    r.rt = RES_PROPERTY;
    r.res.resProperty.relop = relop;
    r.res.resProperty.ulPropTag = tag;
    // Only the SPropValue itself is copied; a string it points to must outlive the restriction,
    // which is why PropertyText stores its text in texts_ first.
    r.res.resProperty.lpProp = &values_.emplace_back(value);
    return r;
  }
  SRestriction Time(ULONG relop, ULONG tag, FILETIME time) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.ft = time;
    return Property(relop, tag, value);
  }
  SRestriction Long(ULONG relop, ULONG tag, LONG number) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = number;
    return Property(relop, tag, value);
  }
  SRestriction PropertyText(ULONG relop, ULONG tag, std::u16string text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = texts_.emplace_back(std::move(text)).data();
    return Property(relop, tag, value);
  }
  static SRestriction Size(ULONG relop, ULONG tag, ULONG cb) {
    SRestriction r{};
    r.rt = RES_SIZE;
    r.res.resSize.relop = relop;
    r.res.resSize.ulPropTag = tag;
    r.res.resSize.cb = cb;
    return r;
  }
  static SRestriction Exist(ULONG tag) {
    SRestriction r{};
    r.rt = RES_EXIST;
    r.res.resExist.ulPropTag = tag;
    return r;
  }
  static SRestriction Of(ULONG type) {
    SRestriction r{};
    r.rt = type;
    return r;
  }

 private:
  SRestriction Group(ULONG type, std::vector<SRestriction> members) {
    SRestriction r{};
    r.rt = type;
    auto& stored = groups_.emplace_back(std::move(members));
    // Count and pointer come from the stored vector, since the parameter is empty after the move.
    // RES_OR also goes through resAnd: MAPI's AND and OR structures have the same layout.
    r.res.resAnd.cRes = static_cast<ULONG>(stored.size());
    r.res.resAnd.lpRes = stored.data();
    return r;
  }
  SPropValue& NewValue(ULONG tag) {
    SPropValue& value = values_.emplace_back();
    value.ulPropTag = tag;
    return value;
  }
  static SRestriction ContentOf(ULONG tag, SPropValue& value, ULONG fuzzy) {
    SRestriction r{};
    r.rt = RES_CONTENT;
    r.res.resContent.ulFuzzyLevel = fuzzy;
    r.res.resContent.ulPropTag = tag;
    r.res.resContent.lpProp = &value;
    return r;
  }

  // Deques, because emplace_back on them leaves existing elements where they are; a vector could
  // reallocate and break the pointers in restrictions already handed out.
  std::deque<std::vector<SRestriction>> groups_;
  std::deque<SRestriction> singles_;
  std::deque<SPropValue> values_;
  std::deque<std::u16string> texts_;
  std::deque<std::string> narrowTexts_;
};

}  // namespace vntest
