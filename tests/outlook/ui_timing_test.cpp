// The timing of Outlook's thread: a sink that keeps the thread is named with its cost.
#include <chrono>
#include <thread>

#include "events_fixture.h"
#include "vnoutlook/ui_timing.h"

namespace outlooktest {
namespace {

// A sink of the explorer that keeps Outlook's thread for a while on SelectionChange.
class SlowSink final : public IDispatch {
 public:
  explicit SlowSink(std::chrono::milliseconds keep) : keep_(keep) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, vnoutlook::DIID_ExplorerEvents)) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (member == vnoutlook::DISPID_ExplorerSelectionChange) std::this_thread::sleep_for(keep_);
    return S_OK;
  }

 private:
  ~SlowSink() = default;
  const std::chrono::milliseconds keep_;
  std::atomic<ULONG> references_{1};
};

using UiTimingTest = EventsTest;

TEST_F(UiTimingTest, TheReportNamesTheLongestCallWithItsCost) {
  Prepare();
  vnoutlook::ResetUiTiming();
  ASSERT_EQ(vnoutlook::actions::SelectItems(host_, {postHex_}), S_OK);
  const vnoutlook::UiTimingReport quick = vnoutlook::ReadUiTiming();
  EXPECT_GE(quick.calls, 2u) << "the action and its event";
  EXPECT_EQ(quick.overLimit, 0u);

  auto* slow = new SlowSink(std::chrono::milliseconds(120));
  Ref<IConnectionPoint> point;
  DWORD cookie = 0;
  OnOutlookThread([&] { EXPECT_EQ(AdviseSink(explorer_.p, vnoutlook::DIID_ExplorerEvents, slow, point.out(), &cookie), S_OK); });
  slow->Release();
  vnoutlook::ResetUiTiming();
  ASSERT_EQ(vnoutlook::actions::SelectItems(host_, {documentHex_}), S_OK);
  const vnoutlook::UiTimingReport report = vnoutlook::ReadUiTiming();
  // The action holds the slow event: both are over the limit, the action the longest.
  EXPECT_EQ(report.overLimit, 2u);
  EXPECT_EQ(report.longest.what, u"action SelectItems");
  EXPECT_GE(report.longest.milliseconds, 120.0);
  const std::string line = vnoutlook::FormatUiTiming(report);
  EXPECT_NE(line.find("longest"), std::string::npos) << line;
  EXPECT_NE(line.find("action SelectItems"), std::string::npos) << line;
  OnOutlookThread([&] { point->Unadvise(cookie); });
}

}  // namespace
}  // namespace outlooktest
