// The drive's programs as another process plays them, for the tests of the add-in's check-in
// monitor:
//   vne2e_drive_companion reflector <ready event> <close-wizard event> <quit event> <wizard 0|1>
// shares its windows, owns the reflector's window "HVNK2UMessageWnd" and, with wizard 1, the
// client's check-in wizard "#32770" captioned as the installation's form pages make it; the
// wizard closes when the close-wizard event is set, the program ends on the quit event.
//   vne2e_drive_companion editor <quit event>
// an editor of a checked-out document: it runs until the quit event is set.
// Exit code 0, else the step that failed.
#include <cstring>
#include <string>

#include "platform/win32.h"
#include "platform/win32/user/shared_windows.h"
#include "vnclient/installation.h"

namespace {

constexpr const WCHAR* kReflectorClass = u"HVNK2UMessageWnd";
constexpr const WCHAR* kReflectorTitle = u"Vantorial Drive Reflector";
constexpr const WCHAR* kWizardClass = u"#32770";
constexpr DWORD kEventRights = SYNCHRONIZE | EVENT_MODIFY_STATE;

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

HANDLE OpenNamedEvent(const char* name) { return OpenEventW(kEventRights, FALSE, Wide(name).c_str()); }

int RunEditor(const char* quitName) {
  HANDLE quit = OpenNamedEvent(quitName);
  if (quit == nullptr) return 3;
  WaitForSingleObject(quit, INFINITE);
  CloseHandle(quit);
  return 0;
}

int RunReflector(const char* readyName, const char* closeWizardName, const char* quitName, bool withWizard) {
  HANDLE ready = OpenNamedEvent(readyName);
  HANDLE closeWizard = OpenNamedEvent(closeWizardName);
  HANDLE quit = OpenNamedEvent(quitName);
  if (ready == nullptr || closeWizard == nullptr || quit == nullptr) return 3;
  if (!vnp::ShareWindowsWithOtherProcesses()) return 4;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = kReflectorClass;
  if (RegisterClassExW(&windowClass) == 0) return 5;
  HWND reflector =
      CreateWindowExW(0, kReflectorClass, kReflectorTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (reflector == nullptr) return 6;
  HWND wizard = nullptr;
  if (withWizard) {
    wizard = CreateWindowExW(0, kWizardClass, vnclient::sim::kInstalledCheckinCaption, WS_POPUP | WS_CAPTION, 0, 0,
                             0, 0, nullptr, nullptr, nullptr, nullptr);
    if (wizard == nullptr) return 7;
  }
  SetEvent(ready);
  const HANDLE events[] = {quit, closeWizard};
  DWORD eventCount = 2;
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(eventCount, events, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) break;
    if (woken == WAIT_OBJECT_0 + 1) {
      if (wizard != nullptr) DestroyWindow(wizard);
      wizard = nullptr;
      eventCount = 1;  // closed once; the event stays set
      continue;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  if (wizard != nullptr) DestroyWindow(wizard);
  DestroyWindow(reflector);
  CloseHandle(ready);
  CloseHandle(closeWizard);
  CloseHandle(quit);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "editor") == 0) return RunEditor(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "reflector") == 0)
    return RunReflector(argv[2], argv[3], argv[4], std::strcmp(argv[5], "1") == 0);
  return 2;
}
