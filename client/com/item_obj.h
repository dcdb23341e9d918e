// The item object: one server item as the client shows it. It holds a local copy of the
// item (fetched from the model, or being built for a new item) with the request settings
// the caller gave, and performs the server operations on the model, answering each with
// its server status the way the server would (see vnclient/item.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "model/failure_plan.h"
#include "model/server_model.h"
#include "vnclient/item.h"
#include "vnclient/store_records.h"

namespace vnclient::com {

class ItemObj : public ComObject<ItemObj, IItemObj> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IItemObj;

  ItemObj();
  // An item bound to an object of the model, with its properties as they are now.
  explicit ItemObj(const model::ServerItem& item, LONG listExtra = 0);
  ~ItemObj() override;

  // A bound item for an object id, or null when there is no such object.
  static IItemObj* ForObject(uint32_t id, LONG listExtra = 0);
  // A new item of a class to be created in (or, as a sub-item, for) a container.
  static IItemObj* NewOfClass(uint16_t classCode, uint32_t parentId, bool subItem);
  void SetListExtra(LONG extra) { listExtra_ = extra; }
  // An entry of the class enumerator: class name, label, class code and built-in base code.
  static IItemObj* ClassEntry(const model::CustomClass& custom);
  // A new attachment sub-item, stored when this item is (one reference for the caller).
  IItemObj* NewSubItem();

  // --- identity ---
  HRESULT GetClassCode(LONG* code) override;
  HRESULT SetClassCode(LONG code) override;
  HRESULT GetBaseClassCode(LONG* code) override;
  HRESULT SetBaseClassCode(LONG code) override;
  HRESULT GetClassNameText(BSTR* name) override;
  HRESULT GetObjectId(ULONG* id) override;
  HRESULT GetHandle(BSTR* handle) override;
  HRESULT SetHandle(BSTR handle) override;
  HRESULT GetParentHandle(BSTR* handle) override;
  HRESULT SetParentHandle(BSTR handle) override;
  HRESULT GetListExtra(LONG* extra) override;
  HRESULT GetServerId(ULONG* id) override;
  HRESULT GetServerMapId(ULONG* mapId) override;
  HRESULT GetServerObject(IServerObject** server) override;
  HRESULT BindToServerObject(IUnknown* server) override;
  HRESULT LoadFromBinaryId(const BYTE* id, ULONG size) override;
  HRESULT GetStatusBits(VARIANT request, ULONG* bits) override;
  HRESULT GetAccessRights(ULONG* rights) override;
  // --- request settings ---
  HRESULT GetFetchFlags(ULONG* flags) override;
  HRESULT SetFetchFlags(ULONG flags) override;
  HRESULT SetOptions(ULONG options) override;
  HRESULT GetOptions(VARIANT mask, ULONG* bits) override;
  HRESULT SetOptionsMasked(ULONG value, ULONG mask) override;
  HRESULT GetPropertyMask(ULONG* mask) override;
  HRESULT SetPropertyMask(ULONG mask) override;
  HRESULT GetPropertyMask2(ULONG* mask) override;
  HRESULT SetPropertyMask2(ULONG mask) override;
  HRESULT GetSkipMasks(ULONG* first, ULONG* second) override;
  HRESULT SetSkipMasks(ULONG first, ULONG second) override;
  HRESULT AddFetchProperty(BSTR name) override;
  HRESULT SetRequestParameter(BSTR name, VARIANT value) override;
  HRESULT GetQueryOptions(LONG* scope, BSTR* classFilter) override;
  HRESULT SetQueryOptions(LONG scope, BSTR classFilter) override;
  HRESULT SetProgress(IUnknown* progress) override;
  HRESULT GetErrorObject(IUnknown** collector) override;
  HRESULT SetErrorObject(IUnknown* collector) override;
  HRESULT GetFlagWord(ULONG* flags) override;
  HRESULT SetFlagWord(ULONG flags) override;
  HRESULT GetHttpStatus(LONG* httpStatus) override;
  // --- server operations ---
  HRESULT Fetch(LONG* status) override;
  HRESULT FetchChildren(ULONG flags, LONG* status) override;
  HRESULT FetchContent(ULONG mode, LONG* status) override;
  HRESULT FetchProperties(LONG* status) override;
  HRESULT FetchFromServer(ULONG what, ULONG depth, LONG* status) override;
  HRESULT Download(LONG mode, LONG* status) override;
  HRESULT Create(LONG* status) override;
  HRESULT CreateWithContent(LONG* status) override;
  HRESULT Update(LONG* status) override;
  HRESULT CopyInto(IItemObj* target, LONG* status) override;
  HRESULT MoveInto(IItemObj* target, LONG* status) override;
  HRESULT Delete(ULONG step, LONG* status) override;
  HRESULT SetLock(LONG lock, LONG* status) override;
  HRESULT RunCommand(BSTR command, VARIANT argument, LONG* status) override;
  HRESULT CheckBeforeStore(LONG* refuse) override;
  HRESULT CopyCheckinSettings(IItemObj* target, ULONG flags) override;
  HRESULT CheckCreation(LONG kind, LONG first, LONG second, LONG third, LONG fourth, LONG* answer) override;
  // --- texts ---
  HRESULT GetDisplayName(BSTR* name) override;
  HRESULT SetDisplayName(BSTR name) override;
  HRESULT GetSummary(BSTR* summary) override;
  HRESULT SetSummary(BSTR summary) override;
  HRESULT GetDescription(BSTR* description) override;
  HRESULT GetComment(BSTR* comment) override;
  HRESULT GetContentType(BSTR* mimeType) override;
  HRESULT SetContentType(BSTR mimeType) override;
  HRESULT SetBodyContentType(BSTR mimeType) override;
  HRESULT SetBodyText(BSTR text) override;
  HRESULT GetContentFile(BSTR* path) override;
  HRESULT SetContentFile(BSTR path) override;
  HRESULT GetFileName(BSTR* name) override;
  HRESULT SetFileName(BSTR name) override;
  HRESULT GetUrl(BSTR* url) override;
  HRESULT GetOwner(BSTR* owner) override;
  HRESULT GetLastModifier(BSTR* modifier) override;
  // --- values ---
  HRESULT GetCreationDate(DATE* date) override;
  HRESULT SetCreationDate(DATE date) override;
  HRESULT GetModificationDate(DATE* date) override;
  HRESULT SetModificationDate(DATE date) override;
  HRESULT GetExpiryDate(DATE* date) override;
  HRESULT SetExpiryDate(DATE date) override;
  HRESULT GetSize(LONG* size) override;
  HRESULT SetSize(LONG size) override;
  HRESULT SetContent(VARIANT content) override;
  HRESULT GetContentObject(IUnknown** content) override;
  HRESULT GetProperty(BSTR name, LONG kind, VARIANT* value) override;
  HRESULT SetProperty(BSTR name, LONG kind, VARIANT value) override;
  HRESULT GetCustomProperty(BSTR name, VARIANT* value) override;
  HRESULT SetCustomProperty(BSTR name, VARIANT value) override;
  HRESULT GetNamedAttribute(BSTR name, BSTR nameSpace, VARIANT type, VARIANT* value) override;
  HRESULT SetNamedAttribute(BSTR name, BSTR nameSpace, VARIANT value) override;
  HRESULT GetPropRecord(VARIANT* record) override;
  HRESULT SetPropRecord(VARIANT record, LONG* result) override;
  HRESULT GetPropertyEnumerator(IItemCollection** properties) override;
  HRESULT GetNumberValue(VARIANT* value) override;
  HRESULT SetNumberValue(VARIANT value) override;
  HRESULT GetInline(VARIANT_BOOL* isInline) override;
  HRESULT SetInline(VARIANT_BOOL isInline) override;
  HRESULT GetIconKind(LONG variant, LONG* kind) override;
  HRESULT GetIconPicture(VARIANT variant, LONG form, IUnknown** picture) override;
  // --- locks ---
  HRESULT GetLockState(LONG* locked) override;
  HRESULT GetLockOwner(BSTR* owner) override;
  HRESULT SetLockOwner(BSTR owner) override;
  HRESULT GetLockOwnerUserNumber(ULONG* userNumber) override;
  // --- structure ---
  HRESULT GetChildren(ULONG flags, IItemCollection** children) override;
  HRESULT GetCollection(LONG kind, IItemCollection** collection) override;
  HRESULT GetRelatedObjects(LONG kind, IItemCollection** related) override;
  HRESULT GetContainer(IItemObj** container) override;
  HRESULT GetParentItem(IItemObj** parent) override;
  HRESULT CreateChild(BSTR className, IItemObj** child) override;
  HRESULT GetSubObject(BSTR name, IItemObj** subObject) override;
  HRESULT GetNamedEntries(LONG kind, IItemCollection** entries) override;
  HRESULT GetLinkObject(IItemObj** linked) override;
  HRESULT AddLink(IItemObj* linked, LONG* status) override;

 private:
  HRESULT Answer(const model::OpResult& result, LONG* status, const char* what);
  // A cancelled progress window, else the failure planned for the operation; a step of
  // an operation may have a plan of its own, consulted before the operation's.
  bool Planned(model::Operation operation, LONG* status, HRESULT& answer, const char* what,
               std::optional<model::Operation> step = std::nullopt);
  // FetchContent of an attachment stored inside its item, found among the item's sub-items.
  HRESULT FetchStoredSubItemContent(LONG* status);
  HRESULT FetchNow(LONG* status, model::Operation operation, const char* what);
  HRESULT Store(LONG* status, bool withContent, model::Operation operation, const char* what);
  model::OpResult StorePendingSubItems();
  // What a store operation sends, for the client's record of uploads.
  sim::StoreRecord StoreRecordOf(std::string call) const;
  std::string HandleText() const;
  // Notes the call with the item's request settings as they stand (vnclient/item_requests.h).
  void RecordRequest(const char* call, ULONG flags) const;
  std::string UserText(uint32_t user) const;
  IItemCollection* Collect(const std::vector<uint32_t>& ids);
  uint32_t ResolveParent() const;
  HRESULT SetText(std::string& field, BSTR text);
  void FreeRecordBlock();

  model::ServerModel& model_;
  model::ServerItem item_;
  bool fetched_ = false;
  std::string parentHandle_;
  LONG listExtra_ = 0;
  bool classEntry_ = false;
  ULONG fetchFlags_ = 0;
  ULONG options_ = 0;
  ULONG propertyMask_ = 0, propertyMask2_ = 0, skipMask_ = 0, skipMask2_ = 0;
  ULONG flagWord_ = 0;
  LONG httpStatus_ = 0;
  LONG queryScope_ = 0;
  std::string classFilter_;
  std::vector<std::string> fetchNames_;
  std::map<std::string, std::string> requestParameters_;
  Ref<IUnknown> progress_;
  Ref<IUnknown> errors_;
  Ref<IUnknown> boundServer_;
  std::u16string contentFile_;
  model::Bytes pendingContent_;
  bool contentChanged_ = false;
  std::vector<Ref<IItemObj>> pendingSubItems_;
  LONG numberValue_ = 0;
  bool inline_ = false;
  std::string lockOwnerText_;
  BYTE* recordBlock_ = nullptr;
};

}  // namespace vnclient::com
