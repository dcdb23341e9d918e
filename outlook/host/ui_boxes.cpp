// The boxes and dialogs the headless UI shows: recorded by a responder in front of the
// process's own.
#include <mutex>

#include "host/ui_boxes.h"
#include "platform/win32.h"
#include "vnoutlook/ui_state.h"

namespace vnoutlook {
namespace {

// One record for the whole process, shared by the responders and their readers; the lock guards
// both lists.
struct BoxRecord {
  std::mutex lock;
  std::vector<UiBox> boxes;
  std::vector<UiDialog> dialogs;
};

// The buffer has one character more than the reported length for the terminator, which the final
// resize cuts off again.
std::u16string WindowText(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// Splits at line feeds, drops one trailing carriage return and skips empty lines: "a\r\n\r\nb"
// gives "a" and "b". An empty text adds nothing.
void AppendLines(const std::u16string& text, std::vector<std::u16string>* lines) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (!line.empty()) lines->push_back(std::move(line));
    start = end + 1;
  }
}

UiDialog DialogShown(const vnp::testing::DialogRequest& request) {
  UiDialog shown{request.templateName, request.templateId, WindowText(request.dialog), {}};
  // Each search continues after the child found last, so only direct children are read, not
  // windows nested inside them.
  for (HWND child = FindWindowExW(request.dialog, nullptr, nullptr, nullptr); child != nullptr;
       child = FindWindowExW(request.dialog, child, nullptr, nullptr)) {
    AppendLines(WindowText(child), &shown.lines);
  }
  return shown;
}

BoxRecord& Record() {
  // Never deleted, so the record stays usable while other static objects are destroyed at exit.
  static auto* record = new BoxRecord;
  return *record;
}

class RecordingResponder final : public vnp::testing::UiResponder {
 public:
  explicit RecordingResponder(std::shared_ptr<vnp::testing::UiResponder> inner) : inner_(std::move(inner)) {}

  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override {
    // The answer is obtained before the lock is taken, so an inner responder may itself cause a
    // box to be recorded without deadlock. Such a nested box is listed before this one.
    const int answer = inner_ ? inner_->AnswerMessageBox(request) : request.defaultButton;
    std::lock_guard<std::mutex> guard(Record().lock);
    Record().boxes.push_back(UiBox{request.caption, request.text, request.type, answer});
    return answer;
  }
  void DriveDialog(const vnp::testing::DialogRequest& request) override {
    // The texts are read before the dialog is driven, since driving it may change or close its
    // windows.
    UiDialog shown = DialogShown(request);
    {
      std::lock_guard<std::mutex> guard(Record().lock);
      Record().dialogs.push_back(std::move(shown));
    }
    if (inner_)
      inner_->DriveDialog(request);
    else
      vnp::testing::PressDefaultButton(request);
  }
  void OnBeep(UINT type) override {
    if (inner_) inner_->OnBeep(type);
  }

 private:
  std::shared_ptr<vnp::testing::UiResponder> inner_;
};

}  // namespace

// Making a responder empties the shared record, including what an earlier responder put there. A
// null inner responder is allowed: boxes then get their default button and dialogs have it
// pressed.
std::shared_ptr<vnp::testing::UiResponder> RecordingUiResponder(std::shared_ptr<vnp::testing::UiResponder> inner) {
  {
    std::lock_guard<std::mutex> guard(Record().lock);
    Record().boxes.clear();
    Record().dialogs.clear();
  }
  return std::make_shared<RecordingResponder>(std::move(inner));
}

void ReadRecordedBoxes(std::vector<UiBox>* boxes, std::vector<UiDialog>* dialogs) {
  std::lock_guard<std::mutex> guard(Record().lock);
  *boxes = Record().boxes;
  *dialogs = Record().dialogs;
}

}  // namespace vnoutlook
