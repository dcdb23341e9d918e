// The boxes and dialogs the headless UI shows: recorded by a responder in front of the
// process's own.
#include <mutex>

#include "host/ui_boxes.h"
#include "vnoutlook/ui_state.h"

namespace vnoutlook {
namespace {

struct BoxRecord {
  std::mutex lock;
  std::vector<UiBox> boxes;
  std::vector<UiDialog> dialogs;
};

BoxRecord& Record() {
  static auto* record = new BoxRecord;
  return *record;
}

class RecordingResponder final : public vnp::testing::UiResponder {
 public:
  explicit RecordingResponder(std::shared_ptr<vnp::testing::UiResponder> inner) : inner_(std::move(inner)) {}

  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override {
    const int answer = inner_ ? inner_->AnswerMessageBox(request) : request.defaultButton;
    std::lock_guard<std::mutex> guard(Record().lock);
    Record().boxes.push_back(UiBox{request.caption, request.text, request.type, answer});
    return answer;
  }
  void DriveDialog(const vnp::testing::DialogRequest& request) override {
    {
      std::lock_guard<std::mutex> guard(Record().lock);
      Record().dialogs.push_back(UiDialog{request.templateName, request.templateId});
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
