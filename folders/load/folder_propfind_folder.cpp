// The folder's side of a PROPFIND load: what the load reads of the folder, and the load
// followed by the sync of the reply's objects into the message directory.
#include <string>

#include "folders/load/failed_folder_loads.h"
#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_support.h"
#include "folders/folder_object.h"
#include "folders/load/folder_propfind.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_row_cache.h"
#include "messages/message_prop_names.h"
#include "server/descriptor_store.h"
#include "server/progress_ui.h"
#include "vnclient/ids.h"
#include "vnclient/property_names.h"

namespace {

std::u16string WideOf(const char* text) {
  std::u16string wide;
  if (text == nullptr || *text == '\0') return wide;
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (size <= 1) return wide;
  wide.resize(static_cast<size_t>(size));
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
  wide.resize(static_cast<size_t>(size - 1));
  return wide;
}

// The folder as the load sees it; failures are reported through `report`.
class FolderPropfindSide final : public PropfindLoadFolder {
 public:
  FolderPropfindSide(VNMAPIFolder* folder, MAPITable* contentsTable, std::function<void()> report)
      : folder_(folder), columns_(contentsTable ? contentsTable->Columns() : nullptr), report_(std::move(report)) {}

  ULONG GetPropfindServerId() override {
    VNDescriptorStore* store = folder_->GetDescriptorStore();
    return store ? store->GetServerId() : 0;
  }
  int GetPropfindClassCode() override { return static_cast<int>(folder_->GetServerTypeCode()); }
  std::u16string GetPropfindHandle() override { return WideOf(folder_->GetServerHandle()); }
  std::u16string GetPropfindDisplayName() override { return WideOf(folder_->GetNameA()); }
  int GetLevelAfterMalformedRetry() override { return ChildPropsLevelAfterMalformedRetry(columns_); }
  // The messages say which names a contents table with these columns needs at the level.
  HRESULT AddPropfindChildNames(std::vector<std::u16string>& names, ULONG& fetchMask, int level) override {
    IPropertyNameList* list = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_PropertyNameList, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNameList,
                                  reinterpret_cast<void**>(&list));
    if (FAILED(hr) || list == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = AddChildPropNames(GetPropfindClassCode(), list, &fetchMask, columns_, level);
    LONG count = 0;
    if (SUCCEEDED(hr)) hr = list->GetCount(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
      BSTR name = nullptr;
      hr = list->GetName(i, &name);
      if (SUCCEEDED(hr)) names.emplace_back(name != nullptr ? std::u16string(name) : std::u16string());
      SysFreeString(name);
    }
    list->Release();
    return hr;
  }
  void MarkPropfindLoadFailed() override { FailedFolderLoadList::Process().Add(folder_); }
  void ReportPropfindUnknownError() override { report_(); }

 private:
  VNMAPIFolder* folder_;
  const SPropTagArray* columns_;
  std::function<void()> report_;
};

}  // namespace

HRESULT VNMAPIFolder::LoadContentsByPropfind(ULONG selector, VNClientProgressUI* progress, MAPITable* contentsTable,
                                             MAPIDirectory** messages, MAPIPropTagList* tags) {
  if (messages == nullptr) return E_POINTER;
  FolderPropfindSide side(this, contentsTable, [this] {
    SendLoadNotice(this, IDS_LOAD_UNKNOWN_ERROR, nullptr);
    RecordError(E_FAIL, IDS_LOAD_UNKNOWN_ERROR);
  });
  PropfindLoadRecord record;
  HRESULT hr = LoadChildrenByPropfind(record, side, selector, progress, contentsTable != nullptr);
  if (hr != S_OK) return hr;
  if (*messages == nullptr && contentsTable != nullptr) {
    hr = OpenChildDirectory(kChildMessages, TRUE, messages);
    if (FAILED(hr)) return hr;
  }
  // The rows of the reply's objects are made as they are written: room for all of them once.
  // Records written straight into the entries make no rows: the table lists the entries.
  const bool sizeRows = contentsTable != nullptr && ResetContentsRowCache() == S_OK;
  if (sizeRows && ContentsRowCache() != nullptr && !SyncWritesReplyEntries())
    ContentsRowCache()->AllocateFor(static_cast<ULONG>(record.replyObjects->size()), contentsTable->Columns());
  hr = SyncChildrenFromReply(selector, *record.replyObjects, progress, nullptr, *messages, tags);
  if (sizeRows) ClearContentsRowCache();
  return hr;
}
