// VNMAPIAttachment: the IAttach of one attachment of a provider message. Its properties live
// in the attachment's cached object (a ".att" entry of the message's attachment directory);
// the file-related ones are also kept by its file-name record, which answers them alone. The
// data of an attachment of a server message is the content of the attachment's server item,
// fetched on demand into a temp file; local messages keep their data in the cache.
#pragma once

#include "storekit/cache/cache_store.h"
#include "storekit/cached_prop_forwarding.h"
#include "storekit/cache/cached_prop_copy.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/cache/property_views.h"
#include "storekit/provider_object.h"
#include "messages/attachments/attachment_file_info.h"
#include "storekit/server_object_base.h"
#include "server/contained_descriptors.h"
#include "support/com_object_base.h"

class VNMAPIMessage;

// The attachment's flags.
inline constexpr ULONG kAttachCreatedHere = 0x1;
inline constexpr ULONG kAttachDataChanged = 0x10;
inline constexpr ULONG kAttachPropsChanged = 0x20;
inline constexpr ULONG kAttachSaved = 0x100;

// The descriptor's state word once the attachment is bound to its cached object.
inline constexpr ULONG kAttachInitialised = 0x1;

// Attach methods.
inline constexpr LONG kAttachMethodNone = 0;
inline constexpr LONG kAttachMethodEmbeddedMessage = ATTACH_EMBEDDED_MSG;  // 5
inline constexpr LONG kAttachMethodOle = ATTACH_OLE;                      // 6

// The string of a data wrapper that could not open the local file.
inline constexpr UINT IDS_ATTACHMENT_OPEN_FAILED = 1196;

// The creator the file-creation log names for an attachment's temp file.
inline constexpr const WCHAR* kAttachmentFileCreator = u"VNCMS.VNMAPIAttachment";

class VNMAPIAttachment;
using AttachmentProps =
    CachedPropForwarding<VNMAPIAttachment, MyIUnknownImpl3<IAttach, IID_IAttachment, IMAPIProp, IID_IMAPIProp>>;

class VNMAPIAttachment : public VNMAPICommon,
                         public MAPIPropProcessor,
                         public MAPIPropValueStreamNotify,
                         public MAPIPropValueStorageNotify,
                         public MAPIPropValueMessageNotify,
                         public AttachmentProps,
                         public VNDescriptorOwner,
                         public MAPICacheOwner,
                         public MAPICacheCopyTarget {
 public:
  // An attachment of the message (held for the attachment's life); bound by exactly one of
  // InitNew, InitFromServerProps and OpenFromEntryId.
  explicit VNMAPIAttachment(VNMAPIMessage* message);
  ~VNMAPIAttachment() override;

  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  // ---- Binding ---------------------------------------------------------------------------
  // A new attachment of that number, with the identity and file names of the server item
  // when one is given.
  HRESULT InitNew(LONG attachNumber, IItemObj* item);
  // An attachment from a member of the message's server attachment list: 0 without
  // creating anything when the member has no PR_ATTACH_NUM.
  HRESULT InitFromServerProps(const SPropValue* values, ULONG count, bool rowIdIsAttachNumber);
  // Bound to an existing cache entry; MAPI_E_NOT_FOUND when the entry holds another object.
  HRESULT OpenFromEntryId(const BYTE* entryId, bool readOnly);

  // ---- Identity ---------------------------------------------------------------------------
  VNObjectDescriptorAttachment& Descriptor() { return descriptor_; }
  VNAttachFileInfo& FileInfo() { return fileInfo_; }
  VNMAPIMessage* Message() const { return message_; }
  LONG GetAttachNumber() const { return descriptor_.GetAttachNumber(); }
  LONG GetAttachMethod() const { return descriptor_.GetAttachMethod(); }
  ULONG GetFlags() const { return flags_; }
  bool IsInitialised() const { return (state_ & kAttachInitialised) != 0; }
  bool HasOwnServerObject() const { return descriptor_.GetObjectId() != 0; }
  // The number a copy of this attachment keeps (its row id counts from the number itself).
  bool KeepsNumber() const { return descriptor_.RowIdIsAttachNumber(); }
  HRESULT RecordError(HRESULT result, UINT stringId);

  // ---- Used by the upload converters, the commit and the data wrappers -------------------
  // GetProps on the cached object with the blanked tags' ids made PR_NULL (all tags when no
  // tag array is given).
  HRESULT GetPropsExcept(const SPropTagArray* tags, const SPropTagArray* blanked, ULONG* count,
                         LPSPropValue* values);
  // SetProps of one value and SaveChanges on the cached object; the root flag as for
  // CreateCachedObject (a value the message's save or upload writes waits for that save).
  HRESULT SetPropAndSave(const SPropValue& value, ULONG rootFlag = kSaveLeaveRootUncommitted);
  // OpenProperty on the cached object, `held` kept open for the call (none: IAttach's own).
  HRESULT OpenPropertyHeld(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* result, MAPIObject* held);
  // The attachment's server item with its content file set to the temp path (held for the
  // caller).
  HRESULT PrepareLocalFile(IItemObj** item);
  // The temp file path into the file-name record.
  HRESULT BuildTempFilePath();
  // PrepareUploadName, then the made server file name stored in the cached object (the given
  // one, else the attachment's own).
  HRESULT ApplyUploadName(IItemObj* item, MAPIObject* cached);
  // The percent-encoded UTF-8 upload name.
  HRESULT GetUploadName(std::string* out);
  bool IsImageFile() const;
  bool IsImage() const;
  // A data stream's commit and release (the data wrappers).
  void OnAttachStreamCommitted(IStream* stream, ULONG commitFlags, HRESULT result);
  void OnAttachStreamReleased(IStream* stream, bool openedForWriting, bool committed);

  // ---- VNMAPICommon ------------------------------------------------------------------------
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  VNMAPICommon* GetParent() override;
  const char* GetObjectPath() override;
  MAPICacheStore* GetStore() override;
  VNMAPICommon* GetParentFolder() override { return nullptr; }
  const char* GetNameA() override;
  ULONG GetObjectType() override { return MAPI_ATTACH; }
  ULONG GetObjectKind() override { return static_cast<ULONG>(descriptor_.GetAttachMethod()); }
  ULONG GetObjectNumber() override { return descriptor_.GetRecordNumber(); }
  ULONG GetServerObjectId() override { return descriptor_.GetObjectId(); }
  ULONG GetServerTypeCode() override { return static_cast<ULONG>(descriptor_.GetTypeCode()); }
  const char* GetServerHandle() override;
  HRESULT NewServerItem(IItemObj** item) override;
  HRESULT NewServerItemWithProps(IItemObj** item) override;

  // ---- VNDescriptorOwner -----------------------------------------------------------------
  VNDescriptorOwner* GetParentOwner() override;
  VNDescriptorStore* GetDescriptorStore() override;
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  ULONG GetOwnerFlags() override { return flags_; }
  void AddOwnerFlags(ULONG flags) override { flags_ |= flags; }
  bool IsReadOnly() override { return !(descriptor_.GetAccess() & MAPI_ACCESS_MODIFY); }

  // ---- MAPICacheOwner --------------------------------------------------------------------
  MAPICacheStore* GetCacheStore() override { return GetStore(); }
  const BYTE* GetEntryId() override { return descriptor_.EntryId(); }
  using VNMAPICommon::GetEntryId;  // the SBinary form, from the descriptor
  int IsMemoryOnly() override { return inMemory_ ? 1 : 0; }
  HRESULT GetHeldCacheObject(MAPIObject** object) override { return VNMAPICommon::GetHeldCacheObject(object); }
  void ReleaseHeldCacheObject(int clearProcessor) override { VNMAPICommon::ReleaseHeldCacheObject(clearProcessor); }

  // ---- MAPICacheCopyTarget (a storage copy into this attachment) ---------------------------
  MAPICacheCopyTarget* GetCacheCopyTarget() override { return this; }
  HRESULT OpenCacheObjectForWriting(MAPIObject** object) override;
  MAPIPropProcessor* GetPropProcessor() override { return this; }
  HRESULT SaveOrLoadIdentity(MAPIObject* object, ULONG flags) override;
  void MarkPropsWritten(const SPropTagArray*, const SPropTagArray*) override {}

  // ---- MAPIPropProcessor -----------------------------------------------------------------
  HRESULT AddPropTags(ULONG flags, MAPIPropTagArray2& tags, MAPIObject* object) override;
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object) override;
  HRESULT AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems& problems,
                       MAPIObject* object) override;
  HRESULT BeforeOpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags, IUnknown** result,
                             MAPIObject* object) override;
  HRESULT AfterCopyInto(MAPIPropProcessor* destination, MAPIObject* destinationObject, MAPIObject* object) override;
  HRESULT CopySubObjects(ULONG excludedCount, const IID* excludedInterfaces, const SPropTagArray* excludedTags,
                         IUnknown* destination, MAPIObject* object) override;

  // ---- Value views' notifications ----------------------------------------------------------
  void OnStreamCommitted(MAPIPropValueStream2* view, ULONG size, ULONG commitFlags, HRESULT result) override;
  void OnStorageCommitted(MAPIPropValueStorage2* view, ULONG size, ULONG commitFlags, HRESULT result) override;
  void OnMessageSaved(MAPIPropValueMessage2* view, ULONG size, ULONG commitFlags, HRESULT result) override;

  // ---- IMAPIProp: the rest is CachedPropForwarding's ----------------------------------------
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  // An empty tag list goes to the cache. OpenProperty records fewer failures, SetProps lets a
  // server document's read-only attachment take a rendering position, and CopyTo brings data
  // the server keeps: those three are the attachment's own.
  static constexpr CachedPropPolicy kPropPolicy{.emptyTagListRefused = false};
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                         LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                     LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                   ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                   LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override;

 protected:
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

 private:
  friend AttachmentProps;
  // The cached object with or without the hooks, read-only or writable.
  HRESULT OpenCached(bool readOnly, bool withHooks, MAPIObject** object);
  // The hooks of the forwarding.
  std::optional<HRESULT> AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG flags, ULONG* count,
                                                 LPSPropValue* values);
  bool WritesRefused() { return IsReadOnly(); }
  // A write is part of the message's changes: the message's save commits the cache root.
  HRESULT SaveAfterWrite(MAPIObject* cached) {
    return cached->SaveChanges(KEEP_OPEN_READWRITE | kSaveLeaveRootUncommitted);
  }
  void AfterPropsWritten() { flags_ |= kAttachPropsChanged; }
  // Writes the values into a new cached object of the entry and saves it with the root flag
  // (kSaveLeaveRootUncommitted for the caller's new attachment, kSaveFetchedValues for one
  // made from the server's values).
  HRESULT CreateCachedObject(const SPropValue* values, ULONG count, ULONG rootFlag);
  // The descriptor's row values (room for ten).
  void AppendRowProps(SPropValue* values, ULONG* count);
  // The answer of the file-name record alone for a tag list of file tags.
  HRESULT GetFileProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values);
  // SetProps body shared by IAttach::SetProps and SaveChanges' own writes.
  HRESULT SetPropsChecked(ULONG count, LPSPropValue values, LPSPropProblemArray* problems);
  // SaveChanges' first step: size and times.
  HRESULT StoreSizeAndTimes();
  // The message is told that an attachment was added or changed.
  void TellMessageSaved();
  // The matching attachment of the message's server attachment list gives its handle.
  void BindToServerAttachment(IItemObj* item);
  // The AfterReadProp fallbacks for values the cache lacks.
  HRESULT FillMissingName(ULONG tag, MAPIPropValues& values, MAPIObject* object);
  HRESULT FillMissingMimeTag(ULONG tag, MAPIPropValues& values, MAPIObject* object);
  HRESULT FillMissingData(ULONG tag, MAPIPropValues& values, MAPIObject* object);
  // A text value of the cached object ("" when none).
  std::u16string ReadCachedText(MAPIObject* object, ULONG tag);
  void AfterDataWritten(ULONG size, HRESULT result);

  VNObjectDescriptorAttachment descriptor_;
  VNAttachFileInfo fileInfo_{this};
  VNMAPIMessage* message_;  // held
  MAPICacheStore* store_;   // held
  ULONG flags_ = 0;
  ULONG state_ = 0;
  std::string nameA_;
  ProviderObjectInterface providerObject_{*this, *static_cast<IAttach*>(this)};
};

// The provider attachment behind a MAPI object of this process, with a reference; null when
// the object is none.
VNMAPIAttachment* GetProviderAttachment(IUnknown* object);
