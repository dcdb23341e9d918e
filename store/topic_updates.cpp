#include "store/topic_updates.h"

#include <cstring>
#include <string>
#include <string_view>

#include "server/object_descriptor.h"
#include "server/object_handles.h"
#include "state/ui_events.h"
#include "support/narrow_strings.h"
#include "support/ole_holders.h"
#include "vnclient/item.h"

namespace {

constexpr char kClassPartSeparator = '.';
constexpr char kHandleSeparator = '-';
// Message class tails that are no topic handle: a plain post, a discussion item.
constexpr std::string_view kDiscussionTail = "VNDiscussion";
constexpr std::string_view kPostTail = "Post";
// Object numbers are 32-bit: at most ten digits.
constexpr size_t kMaxIdDigits = 10;

bool IsAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Only "<Class>-<number>" passes: a class of letters, digits and '_' starting with a letter,
// a number without sign or leading zero that fits 32 bits. A message class is the user's
// text; anything else would become a parent handle the server reads otherwise.
bool IsPlainHandleText(std::string_view text) {
  const size_t dash = text.find(kHandleSeparator);
  if (dash == std::string_view::npos || dash == 0 || !IsAsciiAlpha(text[0])) return false;
  for (size_t i = 1; i < dash; ++i) {
    if (!IsAsciiAlpha(text[i]) && !IsAsciiDigit(text[i]) && text[i] != '_') return false;
  }
  const std::string_view id = text.substr(dash + 1);
  if (id.empty() || id.size() > kMaxIdDigits || id[0] == '0') return false;
  unsigned long long value = 0;
  for (char c : id) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 0xFFFFFFFFull;
}

}  // namespace

HRESULT RecordTopicUpdateEvent(const char* messageClass, IItemObj* replyItem, const WCHAR* boardHandle) {
  if (!replyItem) return E_INVALIDARG;
  const std::string_view whole = messageClass ? messageClass : "";
  const size_t dot = whole.rfind(kClassPartSeparator);
  if (dot == std::string_view::npos) return E_INVALIDARG;
  const std::string_view tail = whole.substr(dot + 1);
  if (tail.starts_with(kDiscussionTail) || tail.starts_with(kPostTail)) return 1;
  if (!IsPlainHandleText(tail)) return E_UNEXPECTED;
  const std::u16string handle = WideOfAnsi(std::string(tail));
  VNXITEM_StringHandleOfCustomClass parsed(handle.c_str());
  LONG objectId = 0;
  const int code = parsed.GetTypeAndId(&objectId);
  if (code == kTypeVNClient || code == kTypeUnknown || objectId == 0) return E_UNEXPECTED;
  OwnedBstr parent(handle.c_str());
  if (!parent.Get()) return E_OUTOFMEMORY;
  replyItem->SetParentHandle(parent.Get());
  // A failed append costs the refresh of the board only: the reply's upload goes on.
  PersistOutlookUIEvent event(kTopicUpdateEvent, replyItem, boardHandle);
  event.Append();
  return S_OK;
}

HRESULT ResolveTopicUpdateContainer(AString& handle) {
  const char* text = handle.GetTextOrEmpty();
  const std::u16string wide = WideOfAnsi(text);
  VNXITEM_StringHandleOfCustomClass parsed(wide.c_str());
  LONG objectId = 0;
  if (parsed.GetTypeAndId(&objectId) != kTypeBulletin || objectId == 0) return 1;
  // Loading and removing under one hold, so another process cannot move the list between.
  UIEventListLock lock(kTopicUpdateEvent);
  if (!lock.Held()) return E_FAIL;
  EnumPersistOutlookUIEvent events(kTopicUpdateEvent);
  if (!events.LoadAll()) return E_NOTIMPL;
  for (const auto& event : events.Events()) {
    AString parent;
    parent.AssignWide(event->GetParentHandle().c_str());
    if (std::strcmp(parent.GetTextOrEmpty(), text) != 0) continue;
    AString board;
    board.AssignWide(event->GetContainerHandle().c_str());
    if (!handle.Assign(board.GetTextOrEmpty())) return E_OUTOFMEMORY;
    event->Remove();
    return S_OK;
  }
  return E_FAIL;
}
