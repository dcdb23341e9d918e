/*
 * Keeps lists of recorded events in the registry, one per event name, and hands them back as
 * objects. An append takes the current Count as its index, writes the event's values and then
 * raises Count. Loading walks the indexes below Count, while a removal deletes one item, copies
 * the later ones down and lowers Count. Both writers hold the list's named mutex for the whole
 * change; loading takes no lock of its own.
 */
#include "state/ui_events.h"

#include <new>

#include "platform/ole/bstr.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/handles.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/sync.h"
#include "support/registry_keys.h"
#include "vnclient/item.h"

namespace {

constexpr const WCHAR* kSectionPrefix = u"VNCMS\\UIEvents\\";
constexpr const WCHAR* kItemKeyFormat = u"Item-%d";
constexpr const WCHAR* kCountValue = u"Count";
constexpr const WCHAR* kServerValue = u"Server";
constexpr const WCHAR* kTimeValue = u"Time";
constexpr const WCHAR* kParentHandleValue = u"ParentHandle";
constexpr const WCHAR* kContainerHandleValue = u"ContainerHandle";
constexpr const WCHAR* kHandleValue = u"Handle";
// The mutex name of a list: one per user and event name (named objects are the user's own).
constexpr const WCHAR* kLockPrefix = u"VNCMS_UIEvents_";
// A list is changed in a few registry writes; a holder that takes longer is stuck.
constexpr DWORD kLockWaitMs = 10000;
// Room for "Item-" and a signed 32-bit number.
constexpr size_t kItemKeyChars = 24;

// Index 12 gives "Item-12". The longest result, "Item--2147483648", is 16 characters and a
// terminator, so the buffer never cuts a name.
std::u16string ItemKeyName(int index) {
  WCHAR name[kItemKeyChars];
  _snwprintf_s(name, kItemKeyChars, kItemKeyChars - 1, kItemKeyFormat, index);
  return name;
}

std::u16string SectionPath(const std::u16string& eventName) { return kSectionPrefix + eventName; }

// Takes over the string: it is copied and freed, and null gives an empty text.
std::u16string TakeBstr(BSTR text) {
  std::u16string taken = text ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  return taken;
}

// Reads a text value into the fixed-size buffer every reader of the list uses.
bool ReadText(RegistryKey& key, const WCHAR* name, std::u16string* text) {
  WCHAR buffer[kUIEventTextChars];
  if (key.QueryString(name, buffer, kUIEventTextChars) != ERROR_SUCCESS) return false;
  *text = buffer;
  return true;
}

}  // namespace

UIEventListLock::UIEventListLock(const WCHAR* eventName) {
  const std::u16string name = std::u16string(kLockPrefix) + (eventName ? eventName : u"");
  // Created without initial ownership: that argument is ignored when the mutex already exists, so
  // the wait below takes it in both cases.
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex_) return;
  const DWORD waited = WaitForSingleObject(mutex_, kLockWaitMs);
  // An owner that ended holding the lock left the list as its last write did: still dense.
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

// Closing the handle does not give up ownership, so the release comes first. It must run on the
// thread that took the mutex.
UIEventListLock::~UIEventListLock() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_) CloseHandle(mutex_);
}

PersistOutlookUIEvent::PersistOutlookUIEvent(const WCHAR* eventName, IItemObj* item, const WCHAR* containerHandle)
    : eventName_(eventName ? eventName : u""), containerHandle_(containerHandle ? containerHandle : u"") {
  keyPath_ = SectionPath(eventName_);
  if (!item) return;
  item->GetServerId(&serverId_);
  BSTR text = nullptr;
  item->GetDisplayName(&text);
  itemText_ = TakeBstr(text);
  // TakeBstr has freed the last string: without the reset, a getter that stores nothing would
  // leave the old pointer to be freed again.
  text = nullptr;
  item->GetHandle(&text);
  handle_ = TakeBstr(text);
  text = nullptr;
  item->GetParentHandle(&text);
  parentHandle_ = TakeBstr(text);
  time_ = _time64(nullptr);
}

HRESULT PersistOutlookUIEvent::Append() {
  // A handle cut to the reading buffer would never match again: such an event is not kept.
  for (const std::u16string* text : {&handle_, &parentHandle_, &containerHandle_}) {
    if (text->size() >= kUIEventTextChars) return E_INVALIDARG;
  }
  UIEventListLock lock(eventName_.c_str());
  if (!lock.Held()) return E_ACCESSDENIED;
  VNClientRegistryKey section(keyPath_.c_str());
  if (section.Create() != ERROR_SUCCESS) return E_ACCESSDENIED;
  // Count is both the length and the next index: with Count 3 the event becomes Item-3 and Count
  // goes to 4. Writing Count last means that an event whose values failed to write is not listed.
  const DWORD count = section.QueryDword(kCountValue, 0);
  index_ = static_cast<int>(count);
  if (WriteValues(section) != S_OK || section.SetDword(kCountValue, count + 1) != ERROR_SUCCESS) {
    index_ = -1;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT PersistOutlookUIEvent::WriteValues(RegistryKey& section) {
  const std::u16string name = ItemKeyName(index_);
  std::unique_ptr<RegistryKey> item;
  // The key may exist already: a removal lowers Count but can leave the last key behind, and the
  // next append writes over it.
  if (section.OpenSubKey(name.c_str(), &item, KEY_ALL_ACCESS) != ERROR_SUCCESS &&
      section.CreateSubKey(name.c_str(), &item) != ERROR_SUCCESS)
    return E_FAIL;
  // The title is only shown: cut to what a reader takes back.
  const std::u16string title = itemText_.substr(0, kUIEventTextChars - 1);
  item->WriteString(nullptr, title.c_str());
  item->SetDword(kServerValue, serverId_);
  // Keeps the low 32 bits; ReadValues takes them back as an unsigned number, which holds seconds
  // since 1970 until 2106.
  item->SetDword(kTimeValue, static_cast<DWORD>(time_));
  item->WriteString(kParentHandleValue, parentHandle_.c_str());
  item->WriteString(kContainerHandleValue, containerHandle_.c_str());
  const LONG written = item->WriteString(kHandleValue, handle_.c_str());
  item->Close();
  return written == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT PersistOutlookUIEvent::Load() {
  // 1 is a success code, so SUCCEEDED would take it for a loaded event; LoadAll therefore compares
  // with S_OK.
  if (index_ == -1) return 1;
  VNClientRegistryKey section(keyPath_.c_str());
  if (section.Open() != ERROR_SUCCESS) return E_ACCESSDENIED;
  return ReadValues(section);
}

HRESULT PersistOutlookUIEvent::ReadValues(RegistryKey& section) {
  std::unique_ptr<RegistryKey> item;
  if (section.OpenSubKey(ItemKeyName(index_).c_str(), &item, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS) !=
      ERROR_SUCCESS)
    return E_FAIL;
  ReadText(*item, nullptr, &itemText_);
  serverId_ = item->QueryDword(kServerValue, 0);
  time_ = item->QueryDword(kTimeValue, 0);
  ReadText(*item, kParentHandleValue, &parentHandle_);
  ReadText(*item, kContainerHandleValue, &containerHandle_);
  const bool read = ReadText(*item, kHandleValue, &handle_);
  item->Close();
  return read ? S_OK : E_FAIL;
}

HRESULT PersistOutlookUIEvent::Remove() {
  if (index_ == -1) return 1;
  UIEventListLock lock(eventName_.c_str());
  if (!lock.Held()) return E_ACCESSDENIED;
  VNClientRegistryKey section(keyPath_.c_str());
  const DWORD count = section.QueryDword(kCountValue, 0);
  // An index past the list names no event: removing it would drop the last one instead.
  if (count == 0 || static_cast<DWORD>(index_) >= count || index_ < 0) return E_ACCESSDENIED;
  if (section.Create() != ERROR_SUCCESS) return E_UNEXPECTED;
  if (section.DeleteSubKey(ItemKeyName(index_).c_str()) != ERROR_SUCCESS) return E_ACCESSDENIED;
  // Ascending order matters: starting from the top would overwrite items before they were copied.
  // Removing index 1 of 5 readable items copies 2 to 1, 3 to 2 and 4 to 3, then sets Count to 4;
  // the Item-4 key stays past the end.
  for (DWORD i = static_cast<DWORD>(index_) + 1; i < count; ++i) {
    // A fresh object each time, so a text that fails to read is empty and not the previous item's.
    PersistOutlookUIEvent later(eventName_.c_str(), nullptr, nullptr);
    later.SetIndex(static_cast<int>(i));
    if (later.ReadValues(section) != S_OK) continue;  // unreadable: left where it is
    later.SetIndex(static_cast<int>(i) - 1);
    later.WriteValues(section);
  }
  // A second Remove now answers 1. Other loaded events keep their old indexes: once index 1 is
  // gone, an object holding 2 points at the former item 3.
  index_ = -1;
  return section.SetDword(kCountValue, count - 1) == ERROR_SUCCESS ? S_OK : E_ACCESSDENIED;
}

PersistOutlookUIEvent* EnumPersistOutlookUIEvent::LoadAll() {
  if (events_.empty()) {
    VNClientRegistryKey section(SectionPath(eventName_).c_str());
    const DWORD count = section.QueryDword(kCountValue, 0);
    for (DWORD i = 0; i < count; ++i) {
      std::unique_ptr<PersistOutlookUIEvent> event(
          new (std::nothrow) PersistOutlookUIEvent(eventName_.c_str(), nullptr, nullptr));
      if (!event) break;
      event->SetIndex(static_cast<int>(i));
      if (event->Load() != S_OK) break;
      events_.push_back(std::move(event));
    }
  }
  // The event stays owned by this object, so the caller must not delete it.
  return events_.empty() ? nullptr : events_.front().get();
}
