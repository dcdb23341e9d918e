// VNMAPIMessage: the MAPI message of the provider. One object shows one item of a server
// folder (a document, a stored mail, an event, a post, a link) or a message of a local
// folder. Its properties live in one cached object of the store's object cache; its
// descriptor gives it its 152-byte entry identifier and class; its MessageItemData the values
// its server item decides. Outlook reaches it as IMessage, the add-in as IVNMapiMessage, the
// tables as VNMapiMessageRow; the locked methods run inside the store's critical section.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_prop_copy.h"
#include "storekit/cached_prop_forwarding.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/cache/property_views.h"
#include "storekit/provider_object.h"
#include "storekit/tables/table_item_owners.h"
#include "messages/message_item_data.h"
#include "messages/message_rule_subject.h"
#include "storekit/server_object_base.h"
#include "storekit/vncms_interfaces.h"
#include "server/message_descriptor.h"
#include "support/com_object_base.h"
#include "support/lock_order.h"

class MAPIDirectory;
class MAPIEntry;
class MAPIPropValues;
class VNMAPIAttachment;
class VNMAPIRecipient;
class MAPIObject;
class MessageUpload;
class MAPITableRowCache;
class VNMAPIFolder;
class VNFolderStore;
class VnXmlObject;
struct IItemObj;
struct IServerObject;

// ---- The message state flags --------------------------------------------------------------
inline constexpr ULONG kMsgReadOnly = 0x1;
inline constexpr ULONG kMsgSearchRow = 0x4;
inline constexpr ULONG kMsgNotification = 0x10;
inline constexpr ULONG kMsgSummary = 0x20;
inline constexpr ULONG kMsgSummaryOrNotification = kMsgNotification | kMsgSummary;
inline constexpr ULONG kMsgEditedInInspector = 0x40;
inline constexpr ULONG kMsgRegisteredOpen = 0x80;
inline constexpr ULONG kMsgNew = 0x100;
inline constexpr ULONG kMsgOneOff = 0x400;
inline constexpr ULONG kMsgNamesCreated = 0x800;
inline constexpr ULONG kMsgServerItemValues = 0x1000;  // written: a property other than the body
inline constexpr ULONG kMsgWrittenOther = 0x8000;
inline constexpr ULONG kMsgWrittenBody = 0x10000;
inline constexpr ULONG kMsgWrittenRtf = 0x20000;
inline constexpr ULONG kMsgLockedForEdit = 0x40000;
inline constexpr ULONG kMsgInternetMail = kMessageFlagInternetMail;  // 0x80000
inline constexpr ULONG kMsgAttachmentAdded = 0x100000;
inline constexpr ULONG kMsgAttachmentChanged = 0x200000;
inline constexpr ULONG kMsgInOpenList = 0x800000;
inline constexpr ULONG kMsgStaleCacheObject = 0x1000000;
inline constexpr ULONG kMsgRecipientAdded = 0x2000000;
inline constexpr ULONG kMsgRecipientChanged = 0x4000000;
inline constexpr ULONG kMsgSubjectWritten = 0x8000000;
inline constexpr ULONG kMsgHasNativeRendition = 0x10000000;
inline constexpr ULONG kMsgStoredMailFile = kMessageFlagStoredMessageFile;  // 0x20000000
inline constexpr ULONG kMsgServerDocument = kMessageFlagStoredMessage;      // 0x40000000
// The bits that make SaveChanges commit to the server, and those that make it touch the
// directory and the tables.
inline constexpr ULONG kMsgContentChangedMask = 0x0C73F000;
inline constexpr ULONG kMsgSaveTouchMask = 0x0C73F100;
// UnregisterOpen's bits.
inline constexpr ULONG kMsgOpenRegistrationBits = kMsgEditedInInspector | kMsgRegisteredOpen | kMsgInOpenList;

// ---- The auxiliary flags -----------------------------------------------------------------
inline constexpr ULONG kMsgAuxReadingOwnProps = 0x1;
inline constexpr ULONG kMsgAuxBackgroundUpload = 0x20;
inline constexpr ULONG kMsgAuxServerCopied = 0x80;
inline constexpr ULONG kMsgAuxHttpFailure = 0x1000;
inline constexpr ULONG kMsgAuxNewForBackground = 0x10000;
// A row read's message whose entry stores no values of its own (no property image, no side
// image): its cached object would answer every property missing, so it is not opened for
// reads until the message opens it to write or load.
inline constexpr ULONG kMsgAuxNothingStored = 0x20000;
inline constexpr ULONG kMsgAuxLoadingContent = 0x80000000;

// ---- The descriptor state word -----------------------------------------------------------
inline constexpr ULONG kMsgIdentityCurrent = 0x1;
inline constexpr ULONG kMsgIdentityReread = 0x2;

// What every new server item of a message is set to.
inline constexpr ULONG kNewItemOptions = 0x80400000;

// OpenFromCacheEntry flags.
inline constexpr ULONG kOpenMessageReadOnly = 0x1;
inline constexpr ULONG kOpenMessageIdentityOnly = 0x80000000;
// A message made for one read of a row's columns and let go after it: no open by entry
// identifier finds it in the store's list of open messages (a row read makes one per row).
inline constexpr ULONG kOpenMessageUnlisted = 0x2;

// RefreshFromServerItem flags.
inline constexpr ULONG kRefreshRowModified = 0x1;
inline constexpr ULONG kRefreshNoTableNotice = 0x10;
inline constexpr ULONG kRefreshKeepFetchFlags = 0x800;

// RegisterOpen flags.
inline constexpr ULONG kRegisterOpenWritable = 0x1;
inline constexpr ULONG kRegisterOpenInspector = 0x2;

// SetLock modes.
inline constexpr LONG kLockModeUnlock = 0;
inline constexpr LONG kLockModeLock = 1;
inline constexpr LONG kLockModeToggle = 0x2;
inline constexpr LONG kLockModeAsk = 0x10;

// Strings of the message.
inline constexpr UINT IDS_ITEM_NOT_STORABLE = 1310;
inline constexpr UINT IDS_LOCK_QUESTION = 1222;
inline constexpr UINT IDS_LOCK_NOT_LOCKED = 1223;
inline constexpr UINT IDS_LOCK_LOCKED_BY = 1224;
inline constexpr UINT IDS_NOT_DISCUSSION_ITEM = 1220;
inline constexpr UINT IDS_NOT_CALENDAR_ITEM = 1221;

// The identifier of the desktop client's server object interface, answered through
// GetServerObject.
inline constexpr IID IID_VNServerObject = {0xEBCBF111, 0x4D75, 0x11D3, {0xBF, 0x99, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

class MessageLockScope;
class VNMAPIMessage;
using MessageProps = CachedPropForwarding<VNMAPIMessage,
                                          MyIUnknownImpl3<VNMapiMessageRow, IID_IVNMapiMessage, IMessage, IID_IMessage>>;

class VNMAPIMessage : public VNMAPICommon,
                      public MAPIPropProcessor,
                      public MAPIPropValueStreamNotify,
                      public MessageProps,
                      public VNDescriptorOwner,
                      public MAPICacheOwner,
                      public MAPITableMessage,
                      public MAPICacheCopyTarget,
                      public MessageRuleSubject {
 public:
  // A message of `folder` (held for the message's life); none only for objects made outside
  // a folder.
  explicit VNMAPIMessage(VNMAPIFolder* folder);
  ~VNMAPIMessage() override;

  // Reference counting, one count for every face.
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  // ---- Binding and loading ----------------------------------------------------------------
  // Bound to the cache entry of the identifier (kOpenMessage* flags): MAPI_E_NOT_FOUND when
  // the entry holds another object.
  virtual HRESULT OpenFromCacheEntry(const BYTE* entryId, ULONG flags);
  // A new cache entry below the folder for a message CreateMessage makes.
  virtual HRESULT CreateCacheEntry();
  // Identity, header properties and item record from a server item or from one object of a
  // multistatus reply, written into a new cache entry (in `directory` when given); the row
  // cache, when given, reserves the message's row.
  virtual HRESULT LoadFromServerItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache);
  HRESULT LoadFromXmlObject(const VnXmlObject& reply, MAPIDirectory* directory, MAPITableRowCache* rowCache);
  // Identity and item data from the item record a directory entry keeps; forRowRead for a
  // message made for one read of a contents row's columns, which takes a plain document from
  // the record without the client's item.
  HRESULT UpdateFromEntryRecord(MAPIEntry* entry, bool forRowRead = false);
  // Whether the entry keeps no stored values of this message (a memory-mode entry without a
  // property image or a side image, the message holding no cached object).
  bool EntryStoresNothing(const MAPIEntry& entry);
  // Identity from the cached object.
  HRESULT ReloadIdentityFromCache();
  // Re-reads the header from a server item (contents row refresh).
  HRESULT RefreshHeaderFromItem(IItemObj* item, MAPIDirectory* directory);
  // Writes the header properties into the cached object (one SetProps).
  HRESULT WriteHeaderProps(MAPIObject* cached);
  // The item's record into the message's directory entry (merged into the stored record
  // unless raw); E_INVALIDARG for an empty directory or a missing entry.
  HRESULT StoreItemRecord(IItemObj* item, MAPIDirectory* directory, BOOL raw);
  HRESULT StoreRecordBlock(const BYTE* record, MAPIDirectory* directory);
  // The item's property collection merged into a copy of the record (new GlobalAlloc block).
  HRESULT MergeItemPropsIntoRecord(IItemObj* item, const BYTE* record, BYTE** merged);
  HRESULT SetItemParentHandle(IItemObj* item);
  HRESULT CopyItemRecordToServerItem(IItemObj* item);
  HRESULT AttachReplyItem(IItemObj* item);
  // A reply to a topic (its class ends in the topic's handle): the topic becomes the item's
  // parent and a "TopicUpdate" event names this message's board. 0 recorded, 1 nothing to
  // record, or the failure of a class that names no topic.
  HRESULT RecordTopicUpdate(IItemObj* item);
  // The parent folder's handle text; "" when it has none.
  virtual const char* GetParentHandleA();
  const WCHAR* GetParentHandleW() override;

  // ---- Identity and state ---------------------------------------------------------------
  VNObjectDescriptorMessage& Descriptor() override { return descriptor_; }
  VNDescriptorOwner* DescriptorOwner() override { return this; }
  VNMAPIMessage* OpenedMessage() override { return this; }
  MessageItemData& ItemData() { return itemData_; }
  VNMAPIFolder* GetFolder() const override { return folder_; }
  VNFolderStore* GetFolderStore() const override;
  // The parent folder's kind; -1 without a folder.
  int GetFolderKind() const override;
  ULONG GetStateFlags() const override { return stateFlags_; }
  void AddStateFlags(ULONG flags) override { stateFlags_ |= flags; }
  void ClearStateFlags(ULONG flags) { stateFlags_ &= ~flags; }
  ULONG GetAuxFlags() const { return auxFlags_; }
  void AddAuxFlags(ULONG flags) { auxFlags_ |= flags; }
  void ClearAuxFlags(ULONG flags) { auxFlags_ &= ~flags; }
  ULONG GetDescriptorState() const { return descriptorState_; }
  // A table that lists the message asks for its identity to be read again first.
  void MarkForReread() { descriptorState_ |= kMsgIdentityReread; }
  ULONG GetSequence() const { return sequence_; }
  // The 152-byte entry identifier.
  const BYTE* EntryIdBytes() const { return descriptor_.EntryId(); }
  // The message's server class family (-1 unclassified, 0 document, 1 IPM.Note ...).
  int GetFamily() const override { return descriptor_.GetFamily(); }
  // A message with a server object id.
  bool HasServerId() const { return descriptor_.GetObjectId() != 0; }

  // ---- Private operations ----------------------------------------------------------------
  HRESULT RegisterOpenBody(ULONG flags);
  HRESULT UnregisterOpenBody();
  HRESULT SetLockBody(LONG mode);
  HRESULT RunItemCommandBody();
  HRESULT GetOutlookItemBody(IDispatch** item);
  HRESULT DisplaySummaryBody(ULONG flags);
  HRESULT RefreshFromServerItemBody(ULONG flags, IUnknown* source);
  // Deletes the message's temporary attachment files.
  HRESULT DeleteTempFiles();

  // ---- Property bodies (under the store lock) and internal slots -------------------------
  HRESULT CopyToBody(ULONG excludedIidCount, LPCIID excludedIids, LPSPropTagArray excludedTags, ULONG_PTR uiParam,
                     LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination, ULONG flags,
                     LPSPropProblemArray* problems);
  HRESULT CopyPropsBody(LPSPropTagArray tags, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid,
                        LPVOID destination, ULONG flags, LPSPropProblemArray* problems);
  HRESULT GetIDsFromNamesBody(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags);
  // SaveChanges inside the store's lock: the commit of a server message, the stamp of a local
  // one, then the folder's directory and tables (messages/message_save.cpp).
  HRESULT SaveChangesBody(ULONG flags);

  // With compute, PT_ERROR MAPI_E_NOT_FOUND values are computed by the item data; flag
  // 0x20000 installs the message's hooks.
  virtual HRESULT GetPropsInternal(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values,
                                   BOOL compute);
  virtual HRESULT GetPropListInternal(ULONG flags, LPSPropTagArray* tags);
  virtual HRESULT SetPropsInternal(ULONG count, LPSPropValue values, LPSPropProblemArray* problems);
  virtual HRESULT DeletePropsInternal(LPSPropTagArray tags, LPSPropProblemArray* problems);
  // Every tag answered by the item data without the cached object: 0 or
  // MAPI_W_ERRORS_RETURNED; MAPI_E_NO_SUPPORT when the cache must answer.
  virtual HRESULT GetComputedProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values);
  virtual HRESULT OnReadFlagChanged() { return S_OK; }

  // ---- Commit to the server (messages/message_save*) --------------------------------------
  // Runs the converter the message's and its folder's server classes choose, the server's
  // create or update, then AfterCommit; its answer (1: nothing more to commit).
  HRESULT CommitToServer();
  // Takes the server's identity and values into the message and its cache after a commit;
  // reports a failure. 0 on success.
  virtual HRESULT AfterCommit(ULONG previousMessageFlags, HRESULT result);
  // Hands the commit's server item to the background upload queue (E_UNEXPECTED here: only
  // a message made for background upload queues). `conversionFile` (null: none) is the file
  // the conversion filled the item from; the queue deletes it once the upload ended.
  virtual HRESULT QueueServerCreate(IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile);
  virtual HRESULT QueueServerUpdate(IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile);
  // 1 when new mail, meetings and posts of this store become server mail (servers of version
  // 0x40000 and later, unless OptionWord3 bit 0x1000 turns it off).
  int UsesMailUpload();
  // CopyTo's server-side copy of this server message into a message created for background
  // upload in the same store: S_FALSE when it does not apply (the ordinary copy runs), else
  // the copy's result.
  HRESULT CopyOnServerInstead(LPCIID iid, LPVOID destination, ULONG excludedIidCount, LPSPropTagArray excludedTags);
  // The steps of a save: the local stamp; the folder's directory, count and tables after a
  // commit (of a message that was new before it); the converter of an existing and of a new
  // server item.
  HRESULT StampLocalSave();
  void UpdateFolderAfterSave(bool wasNew);
  // Deletes the message's cached object with its directory entry.
  HRESULT DeleteOwnCachedObject();
  // Commits the store's cache root when a saved value waits in it (the attachments' and
  // recipients'): S_OK when nothing waits, else the commit's result.
  HRESULT CommitCacheRoot();
  // The folder's directory of messages with a reference: the one this message writes in, else
  // the folder's (null when it has none).
  MAPIDirectory* HeldOrOpenedMessageDirectory();
  HRESULT ConvertExisting(MessageUpload& uploader, IMAPIProp* cached);
  HRESULT ConvertNew(MessageUpload& uploader, IMAPIProp* cached);

  // The cached object opened for the message, read-only or writable, with or without the
  // message's hooks.
  HRESULT OpenCached(int readOnly, bool withHooks, MAPIObject** object);
  // Saves a writable cached object (and the directory entry a memory-mode object lives in);
  // nothing for an object that kept its writes itself.
  HRESULT CommitCached(MAPIObject* cached);
  // In the memory cache mode an existing cached object opens as OpenCached opens it, in its
  // directory entry: what the message's loaders write into it (a mail's native rendition's
  // handle) is kept for the item beside the entry, not dropped with an object of no entry.
  HRESULT OpenCacheObject(BOOL openExisting, MAPIObject** object) override;
  // ---- Writes into the memory cache and by stream (messages/message_props.cpp) ----
  // A memory-mode object about to be written for an entry that has no image yet takes the
  // message's header first, as a file-mode entry has it: the entry is opened again by the
  // identity its image carries.
  HRESULT GiveImageIdentity(MAPIObject* cached);
  // A stream opened for writing is a write-back view that tells this message when it commits.
  HRESULT OpenPropertyAs(HRESULT status, ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                         IUnknown** result, MAPIObject* object, IStream** propertyStream) override;
  // The server version of the store's server link; 0 without a store (message_save.cpp).
  ULONG ServerVersion();
  // Records a failure in the last error (string 1174 unless one is recorded).
  HRESULT RecordError(HRESULT result, UINT stringId);

  // ---- Announced drag-and-drop items (messages/message_dropped_items.cpp) ------------------
  // A message CreateMessage made in check-in or background-upload mode is one item of an
  // announced drag-and-drop: once it is stored (or copied on the server) its mode goes and
  // its folder's expected count and the announced count drop by one. False for a message
  // made in no mode, which counts nothing.
  bool CountDroppedItemDone();

  // ---- Attachments and recipients (message_attachments*, message_recipients*) ------------
  // A new attachment numbered one above the highest number in use (or the source's number
  // when the source keeps its number); E_ACCESSDENIED for a server document.
  HRESULT NewAttachment(VNMAPIAttachment** attachment, VNMAPIAttachment* source);
  HRESULT OpenAttachmentByEntryId(const BYTE* entryId, bool readOnly, VNMAPIAttachment** attachment);
  // The entries of the attachment directory (a server document shown as a message counts
  // only those with an item record).
  HRESULT CountAttachmentEntries(ULONG* count);
  // After a load, before the loaded values go to the cache: the loaded body's image
  // references linked to the attachments (MessageContentLoader::RelinkInlineImages), and the
  // content ids that gives them stored. 1 when the body has no image references.
  HRESULT RelinkInlineImages(MAPIPropValues& output);
  // (inline images << 16) | embedded objects; the counted attachments are added to the list
  // (held) when one is given.
  ULONG CountInlineAttachments(std::vector<VNMAPIAttachment*>* counted);
  // Every attachment or recipient copied into a foreign message; the first failure.
  HRESULT CopyAttachmentsTo(IMessage* destination);
  HRESULT CopyRecipientsTo(IMessage* destination);
  // An attachment or recipient saved: added when it made its cached object, else changed.
  void OnAttachmentSaved(bool created);
  // Attachments whose temp file holds data committed through their stream and not yet on the
  // server: a later open of their data reads that file rather than fetching the server's
  // content over it. A successful save forgets them.
  void MarkAttachmentDataEdited(LONG attachNumber);
  bool HasAttachmentDataEdit(LONG attachNumber);
  void ForgetAttachmentDataEdits();
  void OnRecipientSaved(bool created);
  // A new recipient numbered one above the highest row in use; E_ACCESSDENIED for a server
  // document.
  HRESULT CreateRecipient(VNMAPIRecipient** recipient);
  HRESULT OpenRecipient(const BYTE* entryId, ULONG flags, VNMAPIRecipient** recipient);
  // The 152-byte identifier of the message's attachment (MAPI_ATTACH) or recipient
  // (MAPI_MAILUSER) numbered `number`.
  HRESULT EntryIdOfChildEntry(ULONG objectType, ULONG number, BYTE* entryId);
  // The members of the server item's attachment list (PR_MESSAGE_ATTACHMENTS) or recipient
  // list (PR_MESSAGE_RECIPIENTS) as rows of values; MAPI_E_NOT_FOUND when there are none.
  virtual HRESULT LoadServerMembers(ULONG listTag, std::vector<std::unique_ptr<MAPIPropValues>>* members);
  // The child directory (MAPI_ATTACH or MAPI_MAILUSER) as the cache keeps it, read-only:
  // STG_E_FILENOTFOUND when the message has none yet.
  HRESULT OpenStoredChildDirectory(ULONG childType, MAPIDirectory** directory);
  // One above the highest child number of the directory (1 for none): the number of a
  // deleted child is never given again while a higher one is in use.
  static ULONG NextChildNumber(MAPIDirectory* directory);
  // Whether the attachment directory (filled first when missing) lists the entry.
  bool HasAttachmentEntry(const BYTE* entryId);
  // The numbers of the directory's entries.
  static std::vector<ULONG> ChildNumbers(MAPIDirectory* directory);
  // The child (MAPI_ATTACH or MAPI_MAILUSER) of that number deleted from the cache with its
  // entry; E_HANDLE when its identifier cannot be built.
  HRESULT RemoveChildEntry(ULONG childType, ULONG number);
  // Every child the stored directory lists deleted with its entry (a move took them away);
  // S_OK when there is no directory. The first failure, recorded.
  HRESULT RemoveStoredChildren(ULONG childType);
  // The mail address of the server item's owner; empty when it has none.
  std::u16string GetOwnerAddress();
  // The owner row of a server document, made in the recipient directory.
  HRESULT AddOwnerRecipient(const std::u16string& address);
  // Rows added as new recipients (MODRECIP_ADD); the first failure ends the call.
  HRESULT AddRecipientRows(LPADRLIST rows);
  // The recipient of that row number deleted from the cache with its entry; E_HANDLE when its
  // identifier cannot be built.
  HRESULT RemoveRecipientRow(ULONG rowNumber);

  // ---- VNMAPICommon ------------------------------------------------------------------------
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  VNMAPICommon* GetParent() override;
  const char* GetObjectPath() override;
  MAPICacheStore* GetStore() override;
  VNMAPICommon* GetParentFolder() override { return GetParent(); }
  const char* GetNameA() override;
  ULONG GetObjectType() override { return MAPI_MESSAGE; }
  ULONG GetObjectKind() override { return static_cast<ULONG>(descriptor_.GetFamily()); }
  ULONG GetObjectNumber() override { return descriptor_.GetRecordNumber(); }
  ULONG GetServerObjectId() override { return descriptor_.GetObjectId(); }
  ULONG GetServerTypeCode() override { return static_cast<ULONG>(descriptor_.GetTypeCode()); }
  const char* GetServerHandle() override;
  // The folder's server object (the store's, or a mapped folder's own).
  HRESULT GetServerObject(IServerObject** server) override;
  HRESULT NewServerItem(IItemObj** item) override;
  HRESULT NewServerItemWithProps(IItemObj** item) override;
  void ShowStatusNotice(UINT id, const char* text) override;

  // ---- MAPICacheOwner --------------------------------------------------------------------
  MAPICacheStore* GetCacheStore() override { return GetStore(); }
  const BYTE* GetEntryId() override { return descriptor_.EntryId(); }
  using VNMAPICommon::GetEntryId;  // the SBinary form, from the descriptor
  int IsMemoryOnly() override { return 0; }
  HRESULT GetHeldCacheObject(MAPIObject** object) override { return VNMAPICommon::GetHeldCacheObject(object); }
  void ReleaseHeldCacheObject(int clearProcessor) override { VNMAPICommon::ReleaseHeldCacheObject(clearProcessor); }

  // ---- VNDescriptorOwner -----------------------------------------------------------------
  VNDescriptorOwner* GetParentOwner() override;
  VNDescriptorStore* GetDescriptorStore() override;
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  ULONG GetOwnerFlags() override { return stateFlags_; }
  void AddOwnerFlags(ULONG flags) override { stateFlags_ |= flags; }
  bool IsReadOnly() override { return (stateFlags_ & kMsgReadOnly) != 0; }

  // ---- MAPITableMessage ------------------------------------------------------------------
  LPMAPISUP GetSupportForTables() override { return GetSupport(); }
  HRESULT OpenAttachmentDirectory(ULONG flags, MAPIDirectory** directory) override;
  HRESULT OpenRecipientDirectory(ULONG flags, MAPIDirectory** directory) override;
  HRESULT OpenAttachmentForEntry(MAPIEntry* entry, ULONG flags, IAttach** attachment) override;
  HRESULT OpenRecipientForEntry(MAPIEntry* entry, ULONG flags, IMAPIProp** recipient) override;

  // ---- MAPIPropProcessor -----------------------------------------------------------------
  HRESULT AddPropTags(ULONG flags, MAPIPropTagArray2& tags, MAPIObject* object) override;
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT AfterGetProps(const SPropTagArray* tags, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object) override;
  HRESULT AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems& problems,
                       MAPIObject* object) override;
  HRESULT BeforeOpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags, IUnknown** result,
                             MAPIObject* object) override;
  HRESULT GetCopyPropList(ULONG flags, SPropTagArray** tags, IUnknown* destination, MAPIObject* object) override;
  HRESULT FilterCopyProps(const SPropTagArray* tags, MAPIPropValues& values, IUnknown* destination,
                          MAPIObject* object) override;
  HRESULT MapCopyNames(ULONG flags, const SPropTagArray* namedTags, ULONG* nameCount, MAPINAMEID*** names,
                       IUnknown* destination, MAPIObject* object) override;
  HRESULT BeforeCopyInto(MAPIPropProcessor* destination, MAPIObject* destinationObject, MAPIObject* object) override;
  HRESULT AfterCopyInto(MAPIPropProcessor* destination, MAPIObject* destinationObject, MAPIObject* object) override;
  // A copy into a foreign message carries the recipients and attachments
  // (message_attachments_copy.cpp).
  HRESULT CopySubObjects(ULONG excludedCount, const IID* excludedInterfaces, const SPropTagArray* excludedTags,
                         IUnknown* destination, MAPIObject* object) override;
  HRESULT CopyObjectProp(ULONG tag, IUnknown* destination, ULONG copyFlags, MAPIObject* object) override;

  // ---- MAPICacheCopyTarget (a storage copy into this message) ------------------------------
  MAPICacheCopyTarget* GetCacheCopyTarget() override;
  HRESULT OpenCacheObjectForWriting(MAPIObject** object) override;
  MAPIPropProcessor* GetPropProcessor() override { return this; }
  HRESULT SaveOrLoadIdentity(MAPIObject* object, ULONG flags) override;
  void MarkPropsWritten(const SPropTagArray* before, const SPropTagArray* after) override;

  // ---- MAPIPropValueStreamNotify ---------------------------------------------------------
  void OnStreamCommitted(MAPIPropValueStream2* view, ULONG size, ULONG commitFlags, HRESULT result) override;

  // ---- IMAPIProp: the rest is CachedPropForwarding's, under the store's lock ---------------
  // Writes need modify access and are committed with the message's cached object; a failed
  // delete hands no problems back; the caller's problem array is not cleared first.
  static constexpr CachedPropPolicy kPropPolicy{.emptyNameTagListRefused = true,
                                                .problemsClearedFirst = false,
                                                .problemsFreedOnFailedDelete = true};
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                   ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                   LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam,
                                      LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                      ULONG ulFlags, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                            LPSPropTagArray* lppPropTags) override;

  // ---- IMessage ----------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags,
                                       LPATTACH* lppAttach) override;
  HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum,
                                         LPATTACH* lppAttach) override;
  HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                         ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override;
  HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG ulFlags) override;

  // ---- IVNMapiMessage ------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE RefreshFromServerItem(ULONG ulFlags, IUnknown* source) override;
  HRESULT STDMETHODCALLTYPE GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) override;
  HRESULT STDMETHODCALLTYPE DisplaySummary(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetOutlookItem(IDispatch** item) override;
  HRESULT STDMETHODCALLTYPE RegisterOpen(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE UnregisterOpen() override;
  HRESULT STDMETHODCALLTYPE SetLock(LONG mode) override;
  HRESULT STDMETHODCALLTYPE RunItemCommand() override;

  // ---- VNMapiMessageRow (the tables' reads) --------------------------------------------------
  LONG GetCacheSlot() override { return rowIndex_; }
  void SetCacheSlot(LONG slot) override { rowIndex_ = slot; }
  const WCHAR* GetMessageClassText() override;
  const WCHAR* GetSubjectText() override;
  const WCHAR* GetOwnParentName() override { return nullptr; }
  const WCHAR* GetParentFolderName() override;
  FILETIME GetDeliveryTime() override { return descriptor_.GetDeliveryTime(); }
  LONG GetMessageSize() override { return itemData_.GetContentLength(); }
  const SPropValue* FindExtraProp(ULONG tag) override { return descriptor_.FindExtraProp(tag); }
  HRESULT SetExtraProp(const SPropValue& value) override { return descriptor_.SetExtraProp(value); }
  const WCHAR* GetNormalizedSubject() override;
  HRESULT GetDefaultedProp(ULONG tag) override;
  HRESULT GetPostedDate(ULONG tag) override;
  HRESULT GetSenderName(ULONG tag) override;
  HRESULT GetDisplayTo(ULONG tag) override;
  HRESULT GetReceivedDate(ULONG tag) override;
  HRESULT GetHasAttach(ULONG tag) override;
  HRESULT GetCalendarProp(ULONG tag) override;

 protected:
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

  // The shared load sequence of LoadFromServerItem and LoadFromXmlObject once the identity
  // and the record block are made; takes the block.
  HRESULT BindLoadedRecord(BYTE* record, bool fromReply, MAPIDirectory* directory, MAPITableRowCache* rowCache);
  // Adds or removes the message in the store's list of open messages.
  void AddToOpenList();
  void RemoveFromOpenList();

 private:
  friend MessageProps;
  // The hooks of the forwarding: the store's lock; the identity read again when it was marked
  // and the item data's computed values; the rows dropped after a failed content request;
  // the modify access; the commit.
  MessageLockScope LockProps();
  std::optional<HRESULT> AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG flags, ULONG* count,
                                                 LPSPropValue* values);
  void AfterPropsRead();
  bool WritesRefused();
  HRESULT SaveAfterWrite(MAPIObject* cached) { return CommitCached(cached); }

  // GetPropsInternal with compute for a message whose entry stores nothing: each tag's rule
  // answer, or its missing value.
  HRESULT ComputeNothingStored(const SPropTagArray& tags, ULONG* count, LPSPropValue* values);
  // One row-rule getter: the value is computed into the descriptor's store of values.
  HRESULT ComputeIntoExtra(ULONG tag, HRESULT (MessageItemData::*rule)(ULONG, MAPIPropValues&));
  // Identity values read through GetPropsInternal and taken by descriptor and item data.
  HRESULT AbsorbIdentityValues(const SPropValue* values, ULONG count);
  // The contents-row identity, PR_PARENT_ENTRYID, PR_MESSAGE_FLAGS and PR_MSG_STATUS (room for
  // ten values).
  void AppendBaseHeaderProps(SPropValue* values, ULONG* count);
  // The folder's directory of messages (held for the caller), or null.
  MAPIDirectory* OpenMessageDirectory(bool forWriting);
  // The destructor's step that drops the entry of a message never given a server object.
  void RemoveOrphanEntry();

  VNObjectDescriptorMessage descriptor_;
  MessageItemData itemData_{this, this};
  VNMAPIFolder* folder_ = nullptr;  // held
  ULONG stateFlags_ = 0;
  // The attachments whose committed data lies only in their temp file (the upload thread reads it).
  OrderedMutex<LockLevel::kAttachmentEdits> dataEditsLock_;
  std::vector<LONG> dataEdits_;
  // Whether this message put itself into the store's open list (spares a search of the list,
  // which holds every message of a large folder's rows).
  bool listedOpen_ = false;
  ULONG auxFlags_ = 0;
  ULONG sequence_ = 0;
  ULONG reserved_ = 0;
  ULONG descriptorState_ = 0;
  MAPIDirectory* writeDirectory_ = nullptr;  // held while written objects may live in it
  std::string nameA_;             // the message class GetNameA hands out
  std::u16string textOut_;        // the text the last row accessor handed out
  std::u16string parentHandleW_;  // the parent handle GetParentHandleW hands out
  std::string parentHandleA_;
  ProviderObjectInterface providerObject_{*this, *static_cast<IVNMapiMessage*>(this)};
};

// Holds the store's lock for a message call (nothing without a parent folder); the folder's
// form serves the folder's associated messages.
class MessageLockScope {
 public:
  explicit MessageLockScope(VNMAPIMessage* message);
  explicit MessageLockScope(VNMAPIFolder* folder);
  ~MessageLockScope();
  MessageLockScope(const MessageLockScope&) = delete;
  MessageLockScope& operator=(const MessageLockScope&) = delete;

 private:
  VNFolderStore* store_;
};

inline MessageLockScope VNMAPIMessage::LockProps() { return MessageLockScope(this); }

// 1 for the tags a stored Internet mail still loads from the server when the cache lacks them.
bool IsOnDemandHeaderTag(ULONG tag);

// The thirteen identity tags a message reads back from its cached object.
const SPropTagArray* MessageIdentityTagArray();

// The provider message behind a MAPI object of this process, with a reference; null when the
// object is no provider message.
VNMAPIMessage* GetProviderMessage(IUnknown* object);

// The value of the per-process message sequence (the last number handed out).
ULONG CurrentMessageSequence();
