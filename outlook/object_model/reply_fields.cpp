#include "object_model/reply_fields.h"

#include <cstring>

#include "object_model/item_window.h"
#include "object_model/mapi_entry.h"
#include "platform/win32.h"
#include "vnoutlook/simulation.h"

namespace vnoutlook {
namespace {

// Conversation index: a header of a reserved byte, five time bytes and a GUID; each reply
// adds a child block of a delta code bit with 31 time bits, then a random byte.
constexpr BYTE kIndexReserved = 0x01;
constexpr size_t kHeaderTimeBytes = 5;
constexpr size_t kHeaderBytes = 1 + kHeaderTimeBytes + sizeof(GUID);
constexpr size_t kChildBytes = 5;
// The header keeps a FILETIME's upper five bytes: the lower three are dropped.
constexpr int kHeaderTimeShift = 24;
// A delta below 2^49 keeps its bits 18 to 48 (code 0), a larger one its bits 23 to 53 (code 1).
constexpr unsigned long long kShortDeltaLimit = 1ull << 49;
constexpr int kShortDeltaShift = 18;
constexpr int kLongDeltaShift = 23;
constexpr unsigned kDeltaBits = 0x7FFFFFFF;
constexpr unsigned kLongDeltaCode = 0x80000000;

// The last verb Outlook stamps on a post replied to in its folder.
constexpr LONG kVerbReplyToFolder = 108;

constexpr const char16_t* kLineBreak = u"\r\n";
constexpr const char16_t* kOriginalSeparator = u"-----Original Message-----";

unsigned long long TimeValue(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// "Wednesday, March 04, 2026 9:05 AM" in the machine's zone, as Outlook writes the time.
std::u16string LocalDateText(unsigned long long utc) {
  constexpr int kTextChars = 80;
  FILETIME universal{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
  FILETIME local{};
  SYSTEMTIME time{};
  WCHAR date[kTextChars] = {};
  WCHAR clock[kTextChars] = {};
  if (!FileTimeToLocalFileTime(&universal, &local) || !FileTimeToSystemTime(&local, &time) ||
      GetDateFormatW(LOCALE_USER_DEFAULT, 0, &time, u"dddd, MMMM dd, yyyy", date, kTextChars) == 0 ||
      GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, u"h:mm tt", clock, kTextChars) == 0)
    return {};
  return std::u16string(date) + u" " + clock;
}

unsigned long long CreationTime(IMessage* message) {
  LPSPropValue value = nullptr;
  unsigned long long time = 0;
  if (HrGetOneProp(message, PR_CREATION_TIME, &value) == S_OK) time = TimeValue(value->Value.ft);
  MAPIFreeBuffer(value);
  return time;
}

}  // namespace

Bytes ReplyConversationIndex(const Bytes& original, const FILETIME& now) {
  const unsigned long long current = TimeValue(now);
  if (original.size() < kHeaderBytes) {
    Bytes header(kHeaderBytes);
    header[0] = kIndexReserved;
    for (size_t i = 0; i < kHeaderTimeBytes; ++i)
      header[1 + i] = static_cast<BYTE>(current >> (56 - 8 * i));
    GUID guid{};
    CoCreateGuid(&guid);
    std::memcpy(header.data() + 1 + kHeaderTimeBytes, &guid, sizeof guid);
    return header;
  }
  unsigned long long headerTime = 0;
  for (size_t i = 0; i < kHeaderTimeBytes; ++i) headerTime = (headerTime << 8) | original[1 + i];
  headerTime <<= kHeaderTimeShift;
  const unsigned long long delta = current > headerTime ? current - headerTime : 0;
  const unsigned block = delta < kShortDeltaLimit
                             ? static_cast<unsigned>(delta >> kShortDeltaShift) & kDeltaBits
                             : kLongDeltaCode | (static_cast<unsigned>(delta >> kLongDeltaShift) & kDeltaBits);
  Bytes index = original;
  for (int shift = 24; shift >= 0; shift -= 8) index.push_back(static_cast<BYTE>(block >> shift));
  GUID random{};
  CoCreateGuid(&random);
  index.push_back(static_cast<BYTE>(random.Data1));
  static_assert(kChildBytes == 5, "four time bytes and a random one");
  return index;
}

std::u16string PostReplyBody(IMessage* original, const std::u16string& folderName) {
  sim::DisplayedItem shown;
  ReadShownMessage(original, &shown);
  const unsigned long long posted =
      shown.sentTime != 0 ? static_cast<unsigned long long>(shown.sentTime) : CreationTime(original);
  std::u16string topic = TextProperty(original, PR_CONVERSATION_TOPIC_W);
  if (topic.empty()) topic = shown.subject;
  std::u16string body = std::u16string(kLineBreak) + kLineBreak + kOriginalSeparator + kLineBreak;
  body += u"From: " + shown.sender + kLineBreak;
  body += u"Posted At: " + (posted != 0 ? LocalDateText(posted) : std::u16string()) + kLineBreak;
  body += u"Posted To: " + folderName + kLineBreak;
  body += u"Conversation: " + topic + kLineBreak;
  body += u"Subject: " + shown.subject + kLineBreak + kLineBreak;
  return body + shown.body;
}

HRESULT MarkRepliedToFolder(IMessage* original, const FILETIME& now) {
  SPropValue values[2]{};
  values[0].ulPropTag = PR_LAST_VERB_EXECUTED;
  values[0].Value.l = kVerbReplyToFolder;
  values[1].ulPropTag = PR_LAST_VERB_EXECUTION_TIME;
  values[1].Value.ft = now;
  HRESULT hr = original->SetProps(2, values, nullptr);
  if (FAILED(hr)) return hr;
  return original->SaveChanges(KEEP_OPEN_READWRITE);
}

}  // namespace vnoutlook
