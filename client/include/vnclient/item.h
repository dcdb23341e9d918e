// IItemObj: the desktop client's object for one server item (a document, mail, event,
// container, user, group...). Items come from the server object (by handle text or new),
// as children of another item, from result sets, or are created by class identifier and
// then pointed at a server object with SetHandle or SetPropRecord.
//
// Server operations (Fetch, FetchChildren, FetchContent, FetchProperties, FetchFromServer,
// Download, Create, CreateWithContent, Update, CopyInto, MoveInto, Delete, SetLock,
// AddLink, RunCommand) answer S_OK when done and S_FALSE when the server answered a status,
// which is then in *status (vnclient::ServerStatus; for -400 GetHttpStatus gives the HTTP
// status). Texts are BSTRs the caller frees; dates are OLE dates, 0 meaning none.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IItemCollection;
struct IServerObject;

namespace vnclient {

// SetOptions: the high bits say what to do with the low bits.
constexpr ULONG kOptionsSet = 0x80000000;    // turn the given low bits on
constexpr ULONG kOptionsClear = 0x40000000;  // turn the given low bits off
constexpr ULONG kOptionsValueMask = 0x3FFFFFFF;
constexpr ULONG kOptionDateForm = 0x10;            // set around date reads; the simulated server keeps UTC
constexpr ULONG kOptionContentWrite = 0x200;       // content transfers write to the server
constexpr ULONG kOptionTransferContent = 0x1000;   // content moves through the local file
constexpr ULONG kOptionPictureChild = 0x10000;     // the item is a picture of its parent
constexpr ULONG kOptionKeepRendition = 0x400000;   // keep the native rendition with the item
constexpr ULONG kOptionNameForDisplay = 0x800000;  // names are read in their display form

// Fetch flags (Get/SetFetchFlags): which parts of the item a fetch brings.
constexpr ULONG kFetchProperties = 0x1;
constexpr ULONG kFetchChildrenProps = 0x10000;
constexpr ULONG kFetchVersions = 0x10001;        // with FetchChildren: a document's versions
constexpr ULONG kFetchContainerChildren = 0x40000;
constexpr ULONG kFetchDefaultNewItem = 0x80FFCF;

// GetChildren flags and GetCollection kinds.
constexpr ULONG kChildrenVersions = 0x0;       // a document's versions, the current one last
constexpr ULONG kChildrenContainers = 0x1;     // the containers the item appears in
constexpr ULONG kChildrenAttachments = 0x1000; // attachment and picture sub-items
constexpr ULONG kChildrenAttachmentsAll = 0x20001000;
constexpr ULONG kChildrenAccessList = 0x200;   // access list entries (users and groups)
constexpr ULONG kChildrenContents = 0x20000000;// a container's contents
constexpr LONG kCollectionVersions = 0;
constexpr LONG kCollectionContainers = 1;

// FetchContent modes.
constexpr ULONG kContentRead = 0x0;
constexpr ULONG kContentWrite = 0x8000;
constexpr ULONG kContentNotOwnServerObject = 0x4000;

// GetStatusBits: the request value carries the wanted bits.
constexpr ULONG kStatusBitsRequest = 0x80000000;
constexpr ULONG kStatusHasAttachments = 0x100;
constexpr ULONG kStatusNotFolderLike = 0x40;

// The flag word (GetFlagWord) of an entry of the property enumerator: the two tests of a
// property. The first: a value the server keeps for its client program (the item's named
// properties), not one the user gives; the second: an attribute of the item's class that
// holds a value of the user's (its custom properties).
constexpr ULONG kPropertyEntryClientKept = 0x1;
constexpr ULONG kPropertyEntryUserValue = 0x2;

// GetProperty / SetProperty kinds (the record's kind codes).
enum PropertyKind : LONG {
  kKindBinary = 0,
  kKindText = 1,
  kKindClientData = 2,
  kKindBool = 4,
  kKindInt = 5,
  kKindDouble = 6,
  kKindString = 7,
  kKindDate = 8,
  kKindObject = 11,
  kKindObjectList = 19,
  kKindNamedEntries = 257,
};
constexpr LONG kKindMultiValued = static_cast<LONG>(0x80000000);

// GetProperty name (kind text) of the item's owner as the server's address lists write a
// person: "Name <address>", the name alone when the owner has no mail address.
constexpr const WCHAR* kOwnerAddressProperty = u"entityowner";

// Delete steps: the first asks, the second removes.
constexpr ULONG kDeletePrepare = 0;
constexpr ULONG kDeleteCommit = 1;

// Query scopes (SetQueryOptions): the item and the classes of its filter, every child one
// level down, the contents only (no containers).
constexpr LONG kQueryScopeFiltered = 1;
constexpr LONG kQueryScopeLevel = 3;
constexpr LONG kQueryScopeContents = 4;

// Icon kinds answered by GetIconKind, one per container class; kIconNone for the rest.
constexpr LONG kIconCollection = 1;
constexpr LONG kIconWorkspace = 2;
constexpr LONG kIconCalendar = 3;
constexpr LONG kIconNone = 4;
constexpr LONG kIconBulletinBoard = 5;
constexpr LONG kIconSavedQuery = 6;
constexpr LONG kIconWiki = 7;
constexpr LONG kIconWeblog = 8;
// Icon variants: a plain folder, and a folder that maps a server object.
constexpr LONG kIconVariantPlain = 0;
constexpr LONG kIconVariantMapped = 1234;
// GetIconPicture forms: the large and the small picture.
constexpr LONG kIconFormLarge = 0;
constexpr LONG kIconFormSmall = 1;

}  // namespace vnclient

struct IItemObj : public IDispatch {
  // --- identity ---
  virtual HRESULT STDMETHODCALLTYPE GetClassCode(LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClassCode(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBaseClassCode(LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBaseClassCode(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClassNameText(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectId(ULONG* id) = 0;
  // "<class>-<id>"; SetHandle points the item at that server object.
  virtual HRESULT STDMETHODCALLTYPE GetHandle(BSTR* handle) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHandle(BSTR handle) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParentHandle(BSTR* handle) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParentHandle(BSTR handle) = 0;
  // The extra integer of a list member (result sets of kind 13 lists).
  virtual HRESULT STDMETHODCALLTYPE GetListExtra(LONG* extra) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServerId(ULONG* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServerMapId(ULONG* mapId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServerObject(IServerObject** server) = 0;
  // Binds the item to a server object (a store's or a search folder's).
  virtual HRESULT STDMETHODCALLTYPE BindToServerObject(IUnknown* server) = 0;
  // Points the item at the object named by a 44-byte binary identifier.
  virtual HRESULT STDMETHODCALLTYPE LoadFromBinaryId(const BYTE* id, ULONG size) = 0;
  // request: VT_I4 with kStatusBitsRequest and the wanted bits; out: those of them that are set.
  virtual HRESULT STDMETHODCALLTYPE GetStatusBits(VARIANT request, ULONG* bits) = 0;
  // Access list entries: the rights of the user or group.
  virtual HRESULT STDMETHODCALLTYPE GetAccessRights(ULONG* rights) = 0;

  // --- request settings ---
  virtual HRESULT STDMETHODCALLTYPE GetFetchFlags(ULONG* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFetchFlags(ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(ULONG options) = 0;
  // Option bits under a mask (VT_I4); the masked set: value with kOptionsSet or kOptionsClear
  // sets or clears the masked bits, a plain value replaces them.
  virtual HRESULT STDMETHODCALLTYPE GetOptions(VARIANT mask, ULONG* bits) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptionsMasked(ULONG value, ULONG mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyMask(ULONG* mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPropertyMask(ULONG mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyMask2(ULONG* mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPropertyMask2(ULONG mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSkipMasks(ULONG* first, ULONG* second) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSkipMasks(ULONG first, ULONG second) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddFetchProperty(BSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRequestParameter(BSTR name, VARIANT value) = 0;
  // Children queries: scope (vnclient::kQueryScope*) and class filter
  // ("Collection;Workspace"), which narrow what GetChildren with kChildrenContents lists.
  virtual HRESULT STDMETHODCALLTYPE GetQueryOptions(LONG* scope, BSTR* classFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetQueryOptions(LONG scope, BSTR classFilter) = 0;
  // Progress window (IProgressWindow) for the next operation; null takes it back.
  virtual HRESULT STDMETHODCALLTYPE SetProgress(IUnknown* progress) = 0;
  // Error collector (IErrorCollector) that receives the failures of the following calls.
  virtual HRESULT STDMETHODCALLTYPE GetErrorObject(IUnknown** collector) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetErrorObject(IUnknown* collector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFlagWord(ULONG* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFlagWord(ULONG flags) = 0;
  // HTTP status of the last request that answered kStatusHttpFailure.
  virtual HRESULT STDMETHODCALLTYPE GetHttpStatus(LONG* httpStatus) = 0;

  // --- server operations ---
  virtual HRESULT STDMETHODCALLTYPE Fetch(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE FetchChildren(ULONG flags, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE FetchContent(ULONG mode, LONG* status) = 0;
  // The properties asked with AddFetchProperty and the masks.
  virtual HRESULT STDMETHODCALLTYPE FetchProperties(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE FetchFromServer(ULONG what, ULONG depth, LONG* status) = 0;
  // Content into the local content file.
  virtual HRESULT STDMETHODCALLTYPE Download(LONG mode, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Create(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWithContent(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyInto(IItemObj* target, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveInto(IItemObj* target, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(ULONG step, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLock(LONG lock, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunCommand(BSTR command, VARIANT argument, LONG* status) = 0;
  // Non-zero *refuse: the item must not be stored without asking the user.
  virtual HRESULT STDMETHODCALLTYPE CheckBeforeStore(LONG* refuse) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyCheckinSettings(IItemObj* target, ULONG flags) = 0;
  // Whether the item may be created without the check-in dialog (the values say what is
  // created: vnclient::kCreationCheckContainer, then four zeros); non-zero *answer refuses.
  virtual HRESULT STDMETHODCALLTYPE CheckCreation(LONG kind, LONG first, LONG second, LONG third, LONG fourth,
                                                  LONG* answer) = 0;

  // --- texts ---
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDisplayName(BSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSummary(BSTR* summary) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSummary(BSTR summary) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetComment(BSTR* comment) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContentType(BSTR* mimeType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContentType(BSTR mimeType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBodyContentType(BSTR mimeType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBodyText(BSTR text) = 0;
  // Stored content name of an attachment sub-item, or the local content file path.
  virtual HRESULT STDMETHODCALLTYPE GetContentFile(BSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContentFile(BSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFileName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFileName(BSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUrl(BSTR* url) = 0;
  // "Name (User-n)"; " (User-4294967295)" when there is none.
  virtual HRESULT STDMETHODCALLTYPE GetOwner(BSTR* owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastModifier(BSTR* modifier) = 0;

  // --- values ---
  virtual HRESULT STDMETHODCALLTYPE GetCreationDate(DATE* date) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCreationDate(DATE date) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetModificationDate(DATE* date) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetModificationDate(DATE date) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExpiryDate(DATE* date) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExpiryDate(DATE date) = 0;
  // Content size in bytes; -1 when unknown.
  virtual HRESULT STDMETHODCALLTYPE GetSize(LONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(LONG size) = 0;
  // content: VT_UNKNOWN answering IStream.
  virtual HRESULT STDMETHODCALLTYPE SetContent(VARIANT content) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContentObject(IUnknown** content) = 0;
  // Named server property by kind (vnclient::PropertyKind); S_FALSE when absent.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, LONG kind, VARIANT* value) = 0;
  // VT_EMPTY removes the property.
  virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, LONG kind, VARIANT value) = 0;
  // Custom property of a custom class ("OutlookPropContact", "OL8560"...); failure when absent.
  virtual HRESULT STDMETHODCALLTYPE GetCustomProperty(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCustomProperty(BSTR name, VARIANT value) = 0;
  // Named attribute in a namespace ("MailAttachType" in "VNXAttrib"); kind: VT_I4 holding the
  // value's vnclient::PropertyKind (5 integer, 4 boolean, 7 text).
  virtual HRESULT STDMETHODCALLTYPE GetNamedAttribute(BSTR name, BSTR nameSpace, VARIANT kind, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNamedAttribute(BSTR name, BSTR nameSpace, VARIANT value) = 0;
  // The item property record block: VT_UI1 | VT_BYREF, lent (valid until the item changes).
  virtual HRESULT STDMETHODCALLTYPE GetPropRecord(VARIANT* record) = 0;
  // Takes a record block (VT_UI1 | VT_BYREF or VT_ARRAY | VT_UI1); *result 0 when read.
  virtual HRESULT STDMETHODCALLTYPE SetPropRecord(VARIANT record, LONG* result) = 0;
  // A collection of property names with their kinds (items whose display name is the name,
  // whose flag word holds the property's tests: kPropertyEntry*).
  virtual HRESULT STDMETHODCALLTYPE GetPropertyEnumerator(IItemCollection** properties) = 0;
  // The attachment number of an attachment sub-item (VT_I4).
  virtual HRESULT STDMETHODCALLTYPE GetNumberValue(VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNumberValue(VARIANT value) = 0;
  // VARIANT_TRUE (-1) when the attachment is shown inline.
  virtual HRESULT STDMETHODCALLTYPE GetInline(VARIANT_BOOL* isInline) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInline(VARIANT_BOOL isInline) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIconKind(LONG variant, LONG* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIconPicture(VARIANT variant, LONG form, IUnknown** picture) = 0;

  // --- locks ---
  virtual HRESULT STDMETHODCALLTYPE GetLockState(LONG* locked) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLockOwner(BSTR* owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLockOwner(BSTR owner) = 0;
  // 0 when unknown.
  virtual HRESULT STDMETHODCALLTYPE GetLockOwnerUserNumber(ULONG* userNumber) = 0;

  // --- structure ---
  virtual HRESULT STDMETHODCALLTYPE GetChildren(ULONG flags, IItemCollection** children) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCollection(LONG kind, IItemCollection** collection) = 0;
  // Objects related to the item by kind; the first of kind 1 is the item's server object.
  virtual HRESULT STDMETHODCALLTYPE GetRelatedObjects(LONG kind, IItemCollection** related) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainer(IItemObj** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParentItem(IItemObj** parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateChild(BSTR className, IItemObj** child) = 0;
  // A sub-object by name ("nativemessage": the native rendition); failure when there is none.
  virtual HRESULT STDMETHODCALLTYPE GetSubObject(BSTR name, IItemObj** subObject) = 0;
  // Named entries of a kind (kKindNamedEntries).
  virtual HRESULT STDMETHODCALLTYPE GetNamedEntries(LONG kind, IItemCollection** entries) = 0;
  // Discussion links: the item a reply refers to, and adding a reply.
  virtual HRESULT STDMETHODCALLTYPE GetLinkObject(IItemObj** linked) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddLink(IItemObj* linked, LONG* status) = 0;
};
