// VNMAPIRecipient: the IMAPIProp behind one recipient row of a provider message. Its
// properties live in one cached object of the message's recipient directory ("n-m.rcp");
// its descriptor gives it its entry identifier, row id, access and recipient type. The message
// makes one whenever it creates, fills or opens a row: CreateNew for a new row, CreateFromRow
// for a row given as values (the directory being filled from the server), OpenFromEntry for
// an existing entry. SaveChanges only marks the message as having new or changed recipients:
// the row is in the cache already.
#pragma once

#include "storekit/cache/cached_prop_copy.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cached_prop_forwarding.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/provider_object.h"
#include "storekit/server_object_base.h"
#include "server/contained_descriptors.h"
#include "support/com_object_base.h"

class VNFolderStore;
class VNMAPIMessage;

// The recipient's binding state.
inline constexpr ULONG kRecipientIdle = 0;
inline constexpr ULONG kRecipientBound = 1;
inline constexpr ULONG kRecipientTakingRow = 4;

// Created flag: this object made its cached object.
inline constexpr ULONG kRecipientCreatedHere = 0x1;

class VNMAPIRecipient : public VNMAPICommon,
                        public MAPIPropProcessor,
                        public CachedPropForwarding<VNMAPIRecipient, MyIUnknownImpl2<IMAPIProp, IID_IMAPIProp>>,
                        public VNDescriptorOwner,
                        public MAPICacheOwner,
                        public MAPICacheCopyTarget {
 public:
  // A recipient of `message`, held for the recipient's life together with its store.
  explicit VNMAPIRecipient(VNMAPIMessage* message);
  ~VNMAPIRecipient() override;

  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  // A new, empty row with the row number (the message's CreateRecipient): the descriptor's
  // row values and PR_CREATION_TIME written and saved. The result of the save.
  HRESULT CreateNew(LONG rowNumber);
  // A row given as values (the server's); it must hold PR_ROWID (its entry is row PR_ROWID +
  // 1). Without PR_ROWID nothing is made, the last error takes string 1174, and the answer is
  // 0. Saved as fetched values: in memory mode the root's commit waits for the next one.
  HRESULT CreateFromRow(const SPropValue* values, ULONG count);
  // Binds to an existing directory entry: MAPI_E_NOT_FOUND when the entry's stored raw
  // identifier is not this entry identifier.
  HRESULT OpenFromEntry(const BYTE* entryId, bool readOnly);

  VNObjectDescriptorRecipient& Descriptor() { return descriptor_; }
  VNMAPIMessage* GetMessage() const { return message_; }
  ULONG GetState() const { return state_; }
  bool CreatedHere() const { return (createdFlags_ & kRecipientCreatedHere) != 0; }
  ULONG GetSequence() const { return sequence_; }

  // ---- VNMAPICommon ------------------------------------------------------------------------
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  VNMAPICommon* GetParent() override;
  const char* GetObjectPath() override;
  MAPICacheStore* GetStore() override;
  VNMAPICommon* GetParentFolder() override { return nullptr; }
  const char* GetNameA() override;
  ULONG GetObjectType() override { return MAPI_MAILUSER; }
  ULONG GetObjectKind() override { return static_cast<ULONG>(descriptor_.GetRecipientType()); }
  ULONG GetObjectNumber() override { return descriptor_.GetRecordNumber(); }
  HRESULT GetServerObject(IServerObject** server) override;

  // ---- VNDescriptorOwner -------------------------------------------------------------------
  VNDescriptorOwner* GetParentOwner() override;
  VNDescriptorStore* GetDescriptorStore() override;
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  ULONG GetOwnerFlags() override { return 0; }
  void AddOwnerFlags(ULONG) override {}
  bool IsReadOnly() override { return descriptor_.GetAccessLevel() == 0; }

  // ---- MAPICacheOwner ----------------------------------------------------------------------
  MAPICacheStore* GetCacheStore() override { return GetStore(); }
  const BYTE* GetEntryId() override { return descriptor_.EntryId(); }
  using VNMAPICommon::GetEntryId;  // the SBinary form, from the descriptor
  int IsMemoryOnly() override { return inMemory_ != 0; }
  HRESULT GetHeldCacheObject(MAPIObject** object) override { return VNMAPICommon::GetHeldCacheObject(object); }
  void ReleaseHeldCacheObject(int clearProcessor) override { VNMAPICommon::ReleaseHeldCacheObject(clearProcessor); }

  // ---- MAPICacheCopyTarget (a storage copy into this recipient) ----------------------------
  MAPICacheCopyTarget* GetCacheCopyTarget() override { return this; }
  HRESULT OpenCacheObjectForWriting(MAPIObject** object) override;
  MAPIPropProcessor* GetPropProcessor() override { return this; }
  HRESULT SaveOrLoadIdentity(MAPIObject* object, ULONG flags) override;
  void MarkPropsWritten(const SPropTagArray*, const SPropTagArray*) override {}

  // ---- MAPIPropProcessor -------------------------------------------------------------------
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object) override;
  HRESULT AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems& problems,
                       MAPIObject* object) override;
  HRESULT AfterCopyInto(MAPIPropProcessor* destination, MAPIObject* destinationObject, MAPIObject* object) override;

  // ---- IMAPIProp: the rest is CachedPropForwarding's ----------------------------------------
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  // Opened for writing by MAPI_CREATE as well; the property list comes without the hooks.
  static constexpr CachedPropPolicy kPropPolicy{.openPropertyWriteFlags = MAPI_MODIFY | MAPI_CREATE,
                                                .propListWithHooks = false};

 protected:
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

 private:
  friend CachedPropForwarding;
  // The cached object, read-only or writable, with or without the recipient's hooks.
  HRESULT OpenCached(int readOnly, bool withHooks, MAPIObject** object);
  // Creates the cached object and writes the descriptor's row values, then `row` over them,
  // then `extra`, and saves it with the root flag (kSaveLeaveRootUncommitted for the caller's
  // new recipient, kSaveFetchedValues for one made from the server's values).
  HRESULT CreateCached(const SPropValue* row, ULONG rowCount, const SPropValue* extra, ULONG extraCount,
                       ULONG rootFlag);
  // A write is part of the message's changes: the message's save commits the cache root.
  HRESULT SaveAfterWrite(MAPIObject* cached) { return cached->SaveChanges(kSaveLeaveRootUncommitted); }

  VNObjectDescriptorRecipient descriptor_;
  VNMAPIMessage* message_ = nullptr;  // held through IVNMapiMessage
  VNFolderStore* store_ = nullptr;    // held
  ULONG state_ = kRecipientIdle;
  ULONG createdFlags_ = 0;
  ULONG sequence_ = 0;
  std::string nameA_;
  ProviderObjectInterface providerObject_{*this, *static_cast<IMAPIProp*>(this)};
};

// The value of one property of a provider object's cached object, opened read-only without
// its hooks (MAPI buffer for the caller); the open's failure when it cannot be opened.
HRESULT GetCachedProp(VNMAPICommon* object, ULONG tag, LPSPropValue* value);

// The number the last recipient object took from the process-wide sequence.
ULONG CurrentRecipientSequence();
