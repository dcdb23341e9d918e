/*
 * Acts on Outlook as a user would and then judges the outcome from records kept elsewhere: the
 * drive's check-outs and check-ins, the simulated server's store records and the headless UI's
 * dialogs. A step that looks for something new notes how long the record is before acting and
 * examines what lies past that point; a caller does the same with CheckinCount before
 * WaitForCheckin. The check-in and the upload finish later than the action that starts them, so
 * those two steps poll through WaitFor.
 */
#include "tools/vnshell/document_steps.h"

#include <iterator>

#include "platform/win32.h"
#include "state/service_registration.h"
#include "tools/vnshell/console_text.h"
#include "vnclient/network_drive.h"
#include "vnclient/simulation.h"
#include "vnclient/store_records.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace vnshell {
namespace {

namespace actions = vnoutlook::actions;

constexpr DWORD kStepPollMs = 50;

typedef LONG (*CheckinControlParamsFunction)(ULONG flags, LONG value, IUnknown* object);

// Polls until the condition holds or waitMs passed; the condition's last value.
template <typename Condition>
bool WaitFor(Condition condition, unsigned long waitMs) {
  // The 64-bit tick count does not wrap in practice, so a plain comparison with the deadline is
  // enough.
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  while (!condition()) {
    // One last try after the deadline lets a result that came during the final sleep still count.
    // With waitMs 0 the condition is tried twice and nothing sleeps.
    if (GetTickCount64() >= deadline) return condition();
    Sleep(kStepPollMs);
  }
  return true;
}

// The handle of the server's successful create of an item with the title; empty when none.
std::string CreatedHandle(const std::string& title) {
  // The first match in record order wins, so the title has to be unique among the recorded creates
  // for the handle to be the new item's.
  for (const vnclient::sim::StoreRecord& record : vnclient::sim::StoreRecords())
    if (record.succeeded && record.call.rfind("Create", 0) == 0 && record.title == title) return record.handle;
  return {};
}

}  // namespace

std::vector<std::string> ProgressShown(const std::vector<std::string>& calls) {
  struct Shown {
    const char* call;
    const char* label;
    const char* unit;
  };
  // The blank at the end of each call name is cut off with it: "SetPosition 40" leaves "40" and is
  // shown as "bar: 40%".
  static constexpr Shown kShown[] = {{"SetTitle ", "title: ", ""},
                                     {"SetLine1 ", "line 1: ", ""},
                                     {"SetLine2 ", "line 2: ", ""},
                                     {"SetPosition ", "bar: ", "%"}};
  std::vector<std::string> shown;
  std::string last[std::size(kShown)];
  for (const std::string& call : calls) {
    for (size_t i = 0; i < std::size(kShown); ++i) {
      const std::string prefix = kShown[i].call;
      if (call.rfind(prefix, 0) != 0) continue;
      const std::string value = call.substr(prefix.size());
      // Repeats are judged within one kind of call. Positions 10, 10, 20, 10 give three lines,
      // because 10 is a change again after 20.
      if (value != last[i]) shown.push_back(kShown[i].label + value + kShown[i].unit);
      last[i] = value;
    }
  }
  return shown;
}

HRESULT CheckOutSelected(ShellSession& session, std::string* handle) {
  handle->clear();
  const size_t before = vnclient::drive::Checkouts().size();
  const HRESULT hr = actions::PressRibbonButton(session.Outlook(), kCheckoutButton);
  if (FAILED(hr)) return hr;
  const std::vector<vnclient::drive::Checkout> checkouts = vnclient::drive::Checkouts();
  // A press can succeed without checking anything out, so the list must have grown before its last
  // entry is taken as the result.
  if (checkouts.size() <= before) return S_FALSE;
  *handle = checkouts.back().handle;
  return S_OK;
}

size_t CheckinCount() { return vnclient::drive::Checkins().size(); }

bool WaitForCheckin(const std::string& handle, size_t seen, bool* accepted, bool* stored, unsigned long waitMs) {
  *accepted = *stored = false;
  // Take `seen` before the edit can end. A check-in already counted in it is skipped, and the wait
  // would then run to its limit.
  return WaitFor(
      [&] {
        const std::vector<vnclient::drive::Checkin> checkins = vnclient::drive::Checkins();
        for (size_t i = seen; i < checkins.size(); ++i) {
          if (checkins[i].handle != handle) continue;
          *accepted = checkins[i].accepted;
          *stored = checkins[i].stored;
          return true;
        }
        return false;
      },
      waitMs);
}

HRESULT ShowSelectedProperties(ShellSession& session, std::u16string* caption, std::vector<std::u16string>* lines) {
  lines->clear();
  const size_t before = vnoutlook::ReadUiState(session.Outlook()).dialogs.size();
  const HRESULT hr = actions::PressRibbonButton(session.Outlook(), kPropertiesButton);
  if (FAILED(hr)) return hr;
  const std::vector<vnoutlook::UiDialog> dialogs = vnoutlook::ReadUiState(session.Outlook()).dialogs;
  for (size_t i = before; i < dialogs.size(); ++i) {
    if (dialogs[i].templateId != kPropertiesDialogTemplate) continue;
    *caption = dialogs[i].caption;
    *lines = dialogs[i].lines;
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT SaveNewMail(ShellSession& session, const std::u16string& subject, std::vector<std::string>* progress,
                    std::string* handle, unsigned long waitMs) {
  progress->clear();
  handle->clear();
  vnclient::sim::ClearProgressLog();
  HMODULE vncms32 = GetModuleHandleW(kServiceLibraryName);
  auto announce = vncms32 == nullptr ? nullptr
                                     : reinterpret_cast<CheckinControlParamsFunction>(reinterpret_cast<void*>(
                                           GetProcAddress(vncms32, kCheckinControlParamsExport)));
  // GetModuleHandleW finds a library already loaded in this process and does not load it, so this
  // step fails until something else has.
  if (announce == nullptr) return E_NOINTERFACE;
  announce(kAnnounceBackgroundUpload, 1, nullptr);
  HRESULT hr = actions::NewItem(session.Outlook(), actions::NewItemKind::kMail, subject);
  if (hr != S_OK) {
    // The announcement is withdrawn, so that no later save is taken for the dropped item.
    announce(kAnnounceBackgroundUpload, 0, nullptr);
    // Other success codes become E_ABORT, because S_FALSE tells the caller that the server made no
    // item in time.
    return FAILED(hr) ? hr : E_ABORT;
  }
  const size_t windows = vnoutlook::ReadUiState(session.Outlook()).inspectorSubjects.size();
  // The new item's window is taken to be the last one listed. Without this test, windows - 1 would
  // wrap around on an empty list.
  if (windows == 0) return E_UNEXPECTED;
  if ((hr = actions::SaveInspectorItem(session.Outlook(), windows - 1)) != S_OK) return FAILED(hr) ? hr : E_ABORT;
  const std::string title = Utf8(subject);
  // Each poll writes *handle, so it holds the server's handle on success and is empty after a
  // timeout.
  const bool made = WaitFor([&] { return !(*handle = CreatedHandle(title)).empty(); }, waitMs);
  *progress = vnclient::sim::ProgressLog();
  return made ? S_OK : S_FALSE;
}

}  // namespace vnshell
