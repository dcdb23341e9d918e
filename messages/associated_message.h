// VNMAPIAssociatedMessage: a folder-associated (hidden) message, such as a view or form
// definition Outlook keeps in a folder's associated contents. It lives only in the local
// object cache (".ams" entries of the folder, object type 69), never on the server, and is an
// IMessage of its own: its properties are those of its cached object, its identity comes from
// its descriptor, and the attachment, recipient, submit and read-flag calls are not supported.
#pragma once

#include <string>

#include "storekit/cache/cache_store.h"
#include "storekit/cached_prop_forwarding.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/provider_object.h"
#include "storekit/server_object_base.h"
#include "messages/message_object.h"
#include "server/contained_descriptors.h"
#include "support/com_object_base.h"

class MAPIDirectory;
class VNMAPIFolder;

// The flag word.
inline constexpr ULONG kAssocReadOnly = 0x1;
inline constexpr ULONG kAssocInitialFlags = 0x8;
inline constexpr ULONG kAssocNew = 0x100;
// Set by every written value; cleared, with kAssocNew, by a successful save.
inline constexpr ULONG kAssocPropsChanged = 0x0C73F000;

// PR_MESSAGE_FLAGS of a new associated message: MSGFLAG_UNMODIFIED | MSGFLAG_ASSOCIATED.
inline constexpr LONG kAssocNewMessageFlags = 0x42;

class VNMAPIAssociatedMessage;
using AssociatedMessageProps =
    CachedPropForwarding<VNMAPIAssociatedMessage, MyIUnknownImpl3<IMessage, IID_IMessage, IMAPIProp, IID_IMAPIProp>>;

class VNMAPIAssociatedMessage : public VNMAPICommon,
                                public MAPIPropProcessor,
                                public AssociatedMessageProps,
                                public VNDescriptorOwner,
                                public MAPICacheOwner {
 public:
  // An associated message of `folder`, held for the object's life.
  explicit VNMAPIAssociatedMessage(VNMAPIFolder* folder);
  ~VNMAPIAssociatedMessage() override;

  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  // ---- Binding ---------------------------------------------------------------------------
  // A new ".ams" entry of the folder with its identity, PR_PARENT_ENTRYID, PR_MESSAGE_FLAGS
  // 0x42 and PR_CREATION_TIME, saved; the object is new until its first save.
  HRESULT CreateCacheEntry();
  // Bound to the cache entry of the identifier: MAPI_E_NOT_FOUND when the entry's stored
  // PR_ENTRYID is not this identifier, E_UNEXPECTED when it holds no associated message.
  HRESULT OpenFromCacheEntry(const BYTE* entryId, bool readOnly);

  VNObjectDescriptorAssociatedMessage& Descriptor() { return descriptor_; }
  VNMAPIFolder* GetFolder() const { return folder_; }
  ULONG GetFlags() const { return flags_; }
  // The number this object took from the process-wide sequence of associated messages.
  ULONG GetSequence() const { return sequence_; }
  // The descriptor's computed values when it serves every tag; MAPI_E_NO_SUPPORT otherwise.
  HRESULT GetComputedProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values);

  // ---- VNMAPICommon ----------------------------------------------------------------------
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  VNMAPICommon* GetParent() override;
  const char* GetObjectPath() override;
  MAPICacheStore* GetStore() override;
  VNMAPICommon* GetParentFolder() override { return GetParent(); }
  const char* GetNameA() override;
  ULONG GetObjectType() override { return kObjectTypeAssociatedMessage; }
  ULONG GetObjectKind() override { return 0; }
  ULONG GetObjectNumber() override { return descriptor_.GetRecordNumber(); }

  // ---- VNDescriptorOwner -----------------------------------------------------------------
  VNDescriptorOwner* GetParentOwner() override;
  VNDescriptorStore* GetDescriptorStore() override;
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  ULONG GetOwnerFlags() override { return flags_; }
  void AddOwnerFlags(ULONG flags) override { flags_ |= flags; }
  bool IsReadOnly() override { return (flags_ & kAssocReadOnly) != 0; }

  // ---- MAPICacheOwner --------------------------------------------------------------------
  MAPICacheStore* GetCacheStore() override { return GetStore(); }
  const BYTE* GetEntryId() override { return descriptor_.EntryId(); }
  using VNMAPICommon::GetEntryId;  // the SBinary form, from the descriptor
  int IsMemoryOnly() override { return 0; }
  HRESULT GetHeldCacheObject(MAPIObject** object) override { return VNMAPICommon::GetHeldCacheObject(object); }
  void ReleaseHeldCacheObject(int clearProcessor) override { VNMAPICommon::ReleaseHeldCacheObject(clearProcessor); }

  // ---- MAPIPropProcessor -----------------------------------------------------------------
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object) override;
  HRESULT AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems& problems,
                       MAPIObject* object) override;

  // ---- IMAPIProp: the rest is CachedPropForwarding's, under the store's lock -----------------
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  // A message opened read-only keeps its entry as it is (the cached object saves every write):
  // its writes, and OpenProperty for writing, are refused.
  static constexpr CachedPropPolicy kPropPolicy{.openPropertyRefusedWhenReadOnly = true};

  // ---- IMessage: an associated message has no attachments or recipients and is never sent.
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

 protected:
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

 private:
  // The cached object made with its first values and entered in the directory.
  HRESULT CreateCachedObject(MAPIDirectory* directory);
  friend AssociatedMessageProps;
  // The cached object, read-only or writable, with or without the message's hooks.
  HRESULT OpenCached(int readOnly, bool withHooks, MAPIObject** object);
  // The hooks of the forwarding.
  MessageLockScope LockProps() { return MessageLockScope(folder_); }
  std::optional<HRESULT> AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG flags, ULONG* count,
                                                 LPSPropValue* values);
  bool WritesRefused() const { return (flags_ & kAssocReadOnly) != 0; }

  VNObjectDescriptorAssociatedMessage descriptor_;
  VNMAPIFolder* folder_ = nullptr;  // held through IVNMapiFolder
  ULONG flags_ = kAssocInitialFlags;
  ULONG sequence_ = 0;
  std::string nameA_;
  ProviderObjectInterface providerObject_{*this, *static_cast<IMessage*>(this)};
};

// The number the last associated message object took from the process-wide sequence.
ULONG CurrentAssociatedMessageSequence();
