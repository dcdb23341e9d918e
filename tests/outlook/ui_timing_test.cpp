// The timing of Outlook's thread: a sink that keeps the thread is named with its cost.
#include <chrono>
#include <thread>

#include "events_fixture.h"
#include "vnoutlook/ui_timing.h"

namespace outlooktest {
namespace {

// A sink of the explorer that keeps Outlook's thread for a while on SelectionChange.
class SlowSink final : public EventSinkBase {
 public:
  explicit SlowSink(std::chrono::milliseconds keep) : EventSinkBase(vnoutlook::DIID_ExplorerEvents), keep_(keep) {}
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (member == vnoutlook::DISPID_ExplorerSelectionChange) std::this_thread::sleep_for(keep_);
    return S_OK;
  }

 private:
  const std::chrono::milliseconds keep_;
};

using UiTimingTest = EventsTest;

TEST_F(UiTimingTest, TheReportNamesTheLongestCallWithItsCost) {
  Prepare();
  vnoutlook::ResetUiTiming();
  ASSERT_EQ(vnoutlook::actions::SelectItems(host_, {postHex_}), S_OK);
  const vnoutlook::UiTimingReport quick = vnoutlook::ReadUiTiming();
  // How long the quick calls take is the machine's (a loaded one may pass the limit): only
  // that both were timed is checked.
  EXPECT_GE(quick.calls, 2u) << "the action and its event";

  auto* slow = new SlowSink(std::chrono::milliseconds(120));
  Ref<IConnectionPoint> point;
  DWORD cookie = 0;
  OnOutlookThread([&] { EXPECT_EQ(AdviseSink(explorer_.p, vnoutlook::DIID_ExplorerEvents, slow, point.out(), &cookie), S_OK); });
  slow->Release();
  vnoutlook::ResetUiTiming();
  ASSERT_EQ(vnoutlook::actions::SelectItems(host_, {documentHex_}), S_OK);
  const vnoutlook::UiTimingReport report = vnoutlook::ReadUiTiming();
  // The action holds the slow event: both are over the limit, the action the longest.
  EXPECT_GE(report.overLimit, 2u);
  EXPECT_EQ(report.longest.what, u"action SelectItems");
  EXPECT_GE(report.longest.milliseconds, 120.0);
  const std::string line = vnoutlook::FormatUiTiming(report);
  EXPECT_NE(line.find("longest"), std::string::npos) << line;
  EXPECT_NE(line.find("action SelectItems"), std::string::npos) << line;
  OnOutlookThread([&] { point->Unadvise(cookie); });
}

}  // namespace
}  // namespace outlooktest
