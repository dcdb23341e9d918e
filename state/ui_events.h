// Recorded user-interface events: things the user did in Outlook that can only be acted on
// when the server later reports what they caused. Each event name has a numbered list of
// value sets below the client key ("VNCMS\UIEvents\<name>": "Count" and "Item-<n>"), shared
// by every process of the user that loads the provider. The list stays dense: an append takes
// index Count, a removal moves the later items one place down.
//
// Appends and removals of one list run under a named mutex of the user's, so two processes
// never take one index; a caller that loads the list and then removes one of its events holds
// `UIEventListLock` across both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

class RegistryKey;
struct IItemObj;

// The one kind of event: a reply posted into a discussion, waiting for the topic's notice.
inline constexpr const WCHAR* kTopicUpdateEvent = u"TopicUpdate";
// Texts are read into buffers of this many characters; longer handles are not stored.
inline constexpr size_t kUIEventTextChars = 260;

// The named lock of one event list (re-entrant for the thread that holds it).
class UIEventListLock {
 public:
  explicit UIEventListLock(const WCHAR* eventName);
  ~UIEventListLock();
  UIEventListLock(const UIEventListLock&) = delete;
  UIEventListLock& operator=(const UIEventListLock&) = delete;

  // False when the lock could not be made or was not had in time.
  bool Held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

class PersistOutlookUIEvent {
 public:
  // With a server item: its id, title, handle and parent handle, and the time now. The
  // container handle is always the given text.
  PersistOutlookUIEvent(const WCHAR* eventName, IItemObj* item, const WCHAR* containerHandle);

  // 0 stored; E_ACCESSDENIED when the list's key can be neither opened nor created;
  // E_INVALIDARG when a handle is too long to be read back; E_FAIL when a write failed.
  HRESULT Append();
  // 1 for an event without index; E_ACCESSDENIED when the list's key does not open; else
  // ReadValues's answer.
  HRESULT Load();
  // 0 removed; 1 for an event without index; E_ACCESSDENIED when the index is not listed or
  // a key or "Count" cannot be written; E_UNEXPECTED when the list's key cannot be opened.
  HRESULT Remove();
  // The values of "Item-<index>" below the open list key: 0 when "Handle" was read/written.
  HRESULT ReadValues(RegistryKey& section);
  HRESULT WriteValues(RegistryKey& section);

  void SetIndex(int index) { index_ = index; }
  int GetIndex() const { return index_; }
  ULONG GetServerId() const { return serverId_; }
  int64_t GetTime() const { return time_; }
  const std::u16string& GetItemText() const { return itemText_; }
  const std::u16string& GetHandle() const { return handle_; }
  const std::u16string& GetParentHandle() const { return parentHandle_; }
  const std::u16string& GetContainerHandle() const { return containerHandle_; }
  const std::u16string& GetKeyPath() const { return keyPath_; }

 private:
  std::u16string eventName_;
  std::u16string keyPath_;
  int64_t time_ = 0;
  int index_ = -1;
  ULONG serverId_ = 0;
  std::u16string itemText_;
  std::u16string handle_;
  std::u16string parentHandle_;
  std::u16string containerHandle_;
};

// The stored events of one name, loaded in list order.
class EnumPersistOutlookUIEvent {
 public:
  explicit EnumPersistOutlookUIEvent(const WCHAR* eventName) : eventName_(eventName ? eventName : u"") {}

  // Loads once (only while the list is empty), stopping at the first event that does not
  // load: the first event, or null when there is none.
  PersistOutlookUIEvent* LoadAll();
  const std::vector<std::unique_ptr<PersistOutlookUIEvent>>& Events() const { return events_; }

 private:
  std::u16string eventName_;
  std::vector<std::unique_ptr<PersistOutlookUIEvent>> events_;
};
