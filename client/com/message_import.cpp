#include "com/message_import.h"

#include <mutex>
#include <string>

#include "com/wide_text.h"
#include "platform/mapi.h"
#include "vnclient/item.h"

namespace vnclient::com {
namespace {

// Answered when the import is asked for something this client does not do.
constexpr LONG kStatusNotDone = -1;
// The class of a message made from a server item.
constexpr const WCHAR* kExportedClass = u"IPM.Note";

struct ImportState {
  std::mutex lock;
  std::vector<sim::ImportCall> calls;
  long openFailure = 0;
  long plannedStatus = 0;
  int plannedTimes = 0;
};

ImportState& SharedImportState() {
  static ImportState state;
  return state;
}

void Record(sim::ImportCall call) {
  std::lock_guard<std::mutex> hold(SharedImportState().lock);
  SharedImportState().calls.push_back(std::move(call));
}

std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

HRESULT SetText(IMessage* message, ULONG tag, const std::u16string& text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<WCHAR*>(text.c_str());
  return message->SetProps(1, &value, nullptr);
}

}  // namespace

HRESULT MessageImport::SetOwnerWindow(ULONG window) {
  Record({"SetOwnerWindow", "", "", static_cast<long>(window), S_OK, 0});
  return S_OK;
}

HRESULT MessageImport::Open(LONG, LONG* session) {
  if (!session) return E_POINTER;
  long failure = 0;
  {
    std::lock_guard<std::mutex> hold(SharedImportState().lock);
    failure = SharedImportState().openFailure;
    SharedImportState().openFailure = 0;
  }
  *session = failure ? 0 : 1;
  open_ = failure == 0;
  Record({"Open", "", "", 0, failure, 0});
  return static_cast<HRESULT>(failure);
}

HRESULT MessageImport::ImportMessageFile(VARIANT, VARIANT, VARIANT, LONG* status) {
  if (!status) return E_POINTER;
  // Backup files are not written by anything this client serves.
  *status = kStatusNotDone;
  Record({"ImportMessageFile", "", "", 0, E_NOTIMPL, kStatusNotDone});
  return E_NOTIMPL;
}

HRESULT MessageImport::ExportItem(IItemObj* item, VARIANT target, VARIANT flags, LONG* status) {
  if (!item || !status) return E_POINTER;
  *status = kStatusNotDone;
  BSTR title = nullptr;
  item->GetDisplayName(&title);
  const std::u16string name = Text(title);
  SysFreeString(title);
  sim::ImportCall call{"ExportItem", Utf8(name), V_VT(&target) == VT_UNKNOWN ? "message" : "file",
                       V_VT(&flags) == VT_I4 ? static_cast<long>(V_I4(&flags)) : 0, S_OK, 0};
  if (!open_) {
    call.result = E_UNEXPECTED;
    Record(call);
    return E_UNEXPECTED;
  }
  {
    std::lock_guard<std::mutex> hold(SharedImportState().lock);
    if (SharedImportState().plannedTimes > 0) {
      --SharedImportState().plannedTimes;
      *status = SharedImportState().plannedStatus;
      call.status = *status;
      SharedImportState().calls.push_back(call);
      return S_OK;
    }
  }
  IMessage* message = nullptr;
  HRESULT hr = V_VT(&target) == VT_UNKNOWN && V_UNKNOWN(&target)
                   ? V_UNKNOWN(&target)->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message))
                   : E_NOTIMPL;  // .msg files are not written by this client
  if (SUCCEEDED(hr)) {
    BSTR summary = nullptr;
    item->GetSummary(&summary);
    hr = SetText(message, PR_MESSAGE_CLASS_W, kExportedClass);
    if (SUCCEEDED(hr)) hr = SetText(message, PR_SUBJECT_W, name);
    if (SUCCEEDED(hr) && summary && summary[0]) hr = SetText(message, PR_BODY_W, Text(summary));
    if (SUCCEEDED(hr)) hr = message->SaveChanges(0);
    SysFreeString(summary);
    message->Release();
  }
  if (SUCCEEDED(hr)) *status = 0;
  call.result = hr;
  call.status = *status;
  Record(call);
  return hr;
}

HRESULT MessageImport::Close() {
  open_ = false;
  Record({"Close", "", "", 0, S_OK, 0});
  return S_OK;
}

}  // namespace vnclient::com

namespace vnclient::sim {

std::vector<ImportCall> MessageImportCalls() {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  return com::SharedImportState().calls;
}

void ResetMessageImport() {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().calls.clear();
  com::SharedImportState().openFailure = 0;
  com::SharedImportState().plannedTimes = 0;
  com::SharedImportState().plannedStatus = 0;
}

void FailMessageImportOpen(long result) {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().openFailure = result;
}

void PlanExportStatus(long status, int times) {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().plannedStatus = status;
  com::SharedImportState().plannedTimes = times;
}

}  // namespace vnclient::sim
