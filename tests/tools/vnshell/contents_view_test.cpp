// The contents view's advise sink lives as long as anyone holds it: a notification the
// runtime queued before the view unadvised reaches a live sink after the view is gone.
#include <gtest/gtest.h>

#include "tools/vnshell/contents_listing.h"

namespace {

// A table that keeps its advised sink as a queued notification keeps it: held past Unadvise.
class QueuingTable final : public IMAPITable {
 public:
  ~QueuingTable() {
    if (sink_ != nullptr) sink_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE Advise(ULONG, LPMAPIADVISESINK sink, ULONG* connection) override {
    sink->AddRef();
    sink_ = sink;
    *connection = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override {
    unadvised_ = true;
    return S_OK;
  }
  // The notification the runtime delivers after the view let go, and its reference dropped.
  ULONG DeliverQueued() {
    NOTIFICATION changed{};
    changed.ulEventType = fnevTableModified;
    changed.info.tab.ulTableEvent = TABLE_CHANGED;
    const ULONG answer = sink_->OnNotify(1, &changed);
    sink_->Release();
    sink_ = nullptr;
    return answer;
  }
  bool unadvised_ = false;
  ULONG references_ = 1;

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetStatus(ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryColumns(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetRowCount(ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK, LONG, LONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryPosition(ULONG*, ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE FindRow(LPSRestriction, BOOKMARK, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Restrict(LPSRestriction, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SortTable(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QuerySortOrder(LPSSortOrderSet*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryRows(LONG, ULONG, LPSRowSet*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Abort() override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }

 private:
  LPMAPIADVISESINK sink_ = nullptr;
};

// Under AddressSanitizer a sink freed with its view fails this with a use after free.
TEST(ContentsViewSink, ANotificationQueuedBeforeTheViewWentReachesALiveSink) {
  QueuingTable table;
  {
    vnshell::ContentsView view;
    table.AddRef();  // the view takes this reference over
    ASSERT_EQ(view.Watch(&table), S_OK);
  }
  EXPECT_TRUE(table.unadvised_);
  EXPECT_EQ(table.references_, 1u) << "the view released its table";
  EXPECT_EQ(table.DeliverQueued(), 0u);
}

}  // namespace
