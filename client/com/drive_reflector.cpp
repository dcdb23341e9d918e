/*
 * Runs a hidden window on its own thread, whose timer checks process handles and turns each ended
 * process into a modal dialog and then a check-in. Start launches Run and waits for its window;
 * Watch adds a handle that Poll later finds signalled on the window's thread, and CheckIn records
 * the result that Checkins copies out. The mutex guards the editor and check-in lists and is not
 * held while the dialog is open or the model is called. Stop closes the window, joins the thread
 * and only then releases the remaining handles.
 */
#include "com/drive_reflector.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "com/client_runtime.h"
#include "com/wide_text.h"
#include "vnclient/installation.h"

namespace vnclient::com {
namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr DWORD kReflectorStartWaitMs = 10000;
// The wizard's template: a caption and its two buttons, in dialog units.
constexpr short kWizardWidth = 240;
constexpr short kWizardHeight = 120;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;

// A dialog template in memory as the resource compiler lays it out.
class WizardTemplate {
 public:
  // The parts must follow in this order: header, menu, class, caption, items. The style has no
  // DS_SETFONT, so no font data comes after the caption. The item count starts at 0 and Button
  // raises it.
  explicit WizardTemplate(const std::u16string& caption) {
    DLGTEMPLATE header{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 0, kWizardWidth, kWizardHeight};
    Append(&header, sizeof(header));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(caption);
    // The left edges are 240 - 2 * 50 - 20 = 120 here and 240 - 50 - 10 = 180 for the next button,
    // which leaves 10 units between them.
    Button(IDOK, u"Finalizar", BS_DEFPUSHBUTTON, kWizardWidth - 2 * kButtonWidth - 20);
    Button(IDCANCEL, u"Cancelar", BS_PUSHBUTTON, kWizardWidth - kButtonWidth - 10);
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  // An item must start on a 4-byte boundary, hence the zero padding first. With a 3-letter caption
  // the 18-byte header, two words and 8 bytes of text end at 30, so two bytes are added.
  void Button(WORD id, const std::u16string& title, DWORD style, short x) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    DLGITEMTEMPLATE item{WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, x, kWizardHeight - kButtonHeight - 8,
                         kButtonWidth, kButtonHeight, id};
    Append(&item, sizeof(item));
    Word(0xFFFF);
    Word(0x0080);  // the button class
    Text(title);
    Word(0);  // no creation data
    // The header is looked up again through bytes_, since appending may have moved the buffer.
    ++reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit;
  }
  void Append(const void* data, size_t size) {
    const BYTE* raw = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), raw, raw + size);
  }
  void Word(WORD value) { Append(&value, sizeof(value)); }
  void Text(const std::u16string& text) { Append(text.c_str(), (text.size() + 1) * sizeof(char16_t)); }
  std::vector<BYTE> bytes_;
};

INT_PTR CALLBACK WizardProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    // The button's id becomes the result of the dialog call, which Poll compares with IDOK.
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

bool ReadHostFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *bytes = text.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

std::u16string CheckinWizardCaption() {
  return sim::kInstalledCheckinCaption;
}

DriveReflector::~DriveReflector() { Stop(); }

bool DriveReflector::Start() {
  if (thread_.joinable()) return true;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) return false;
  thread_ = std::thread([this, ready] { Run(ready); });
  WaitForSingleObject(ready, kReflectorStartWaitMs);
  CloseHandle(ready);
  // Without a window Run returns at once; joining it leaves thread_ empty, so that Start can be
  // tried again.
  if (window_.load() == nullptr) {
    thread_.join();
    return false;
  }
  return true;
}

void DriveReflector::Stop() {
  if (!thread_.joinable()) return;
  if (HWND window = window_.load()) PostMessageW(window, WM_CLOSE, 0, 0);
  // The join comes before lock_ is taken, because Poll takes the same lock and each thread could
  // otherwise wait for the other. After it nothing polls the handles, so they can be closed.
  thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  for (Editor& editor : editors_) CloseHandle(editor.process);
  editors_.clear();
}

void DriveReflector::Run(HANDLE ready) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.lpszClassName = kReflectorClass;
  RegisterClassExW(&windowClass);  // fails harmlessly once registered
  HWND window = CreateWindowExW(0, kReflectorClass, kReflectorTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                this);
  if (window != nullptr) SetTimer(window, kPollTimer, kReflectorPollMs, nullptr);
  // Stored before the event is set, so that Start finds the outcome when the event wakes it.
  window_.store(window);
  SetEvent(ready);
  if (window == nullptr) return;
  MSG msg;
  // Both 0, for WM_QUIT, and -1, for an error, end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  window_.store(nullptr);
}

LRESULT CALLBACK DriveReflector::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null until WM_NCCREATE has stored the pointer that Run passed to CreateWindowExW.
  auto* reflector = reinterpret_cast<DriveReflector*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_TIMER:
      if (reflector != nullptr && wParam == kPollTimer) reflector->Poll();
      return 0;
    case WM_CLOSE:
      KillTimer(window, kPollTimer);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void DriveReflector::Watch(std::uint64_t processId, std::uint32_t itemId) {
  // Poll can wait on the handle only with SYNCHRONIZE. A process that cannot be opened is not
  // followed, and the caller is not told.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(processId));
  if (process == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  editors_.push_back({process, itemId});
}

void DriveReflector::Poll() {
  if (polling_) return;  // the wizard's own loop delivers further ticks
  polling_ = true;
  std::vector<std::uint32_t> ended;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto at = editors_.begin(); at != editors_.end();) {
      if (WaitForSingleObject(at->process, 0) == WAIT_OBJECT_0) {
        CloseHandle(at->process);
        ended.push_back(at->itemId);
        at = editors_.erase(at);
      } else {
        ++at;
      }
    }
  }
  // The wizard runs after lock_ is released, so Watch and Checkins do not block while it is open
  // and CheckIn can take the lock itself.
  for (std::uint32_t itemId : ended) {
    const WizardTemplate wizard(CheckinWizardCaption());
    const INT_PTR answer = DialogBoxIndirectParamW(nullptr, wizard.get(), nullptr, WizardProc, 0);
    // Any answer but IDOK counts as a refusal, including the one for a dialog that could not be
    // shown.
    CheckIn(itemId, answer == IDOK);
  }
  polling_ = false;
}

void DriveReflector::CheckIn(std::uint32_t itemId, bool accepted) {
  model::ServerModel& model = ClientRuntime::Get().Model();
  const auto item = model.Get(itemId);
  if (!item) return;
  drive::Checkin checkin{model.HandleOf(*item), accepted, false};
  const std::string folder = checkoutFolder_ + "/" + checkin.handle;
  const std::string file = folder + "/" + item->fileName;
  std::string bytes;
  if (accepted && item->lockOwner == model.Info().currentUser && ReadHostFile(file, &bytes)) {
    const bool stored = model.SetContent(itemId, std::make_shared<const std::string>(std::move(bytes)),
                                         item->contentType, item->fileName, true, std::string())
                            .ok();
    // The folder goes only after the content is stored and the lock released; if either fails, the
    // edited file stays on disk and the check-in is recorded as not stored.
    checkin.stored = stored && model.Lock(itemId, false).ok();
    if (checkin.stored) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  checkins_.push_back(std::move(checkin));
}

std::vector<drive::Checkin> DriveReflector::Checkins() const {
  std::lock_guard<std::mutex> guard(lock_);
  return checkins_;
}

}  // namespace vnclient::com
