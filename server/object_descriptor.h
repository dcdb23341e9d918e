// The object descriptor every provider object embeds: its identity (152-byte entry
// identifier, record key, instance key, search key), MAPI object type, access and row id,
// display name and class, and the link to its server object (server reference, type codes,
// object id). It computes the properties the local cache does not keep, refuses writes of
// computed read-only values, takes in written and loaded values, and saves and reloads its
// identity in the object's cached object. What a descriptor does not compute falls back to
// its parent object's descriptor and finally to the store descriptor.
//
// Hooks answer 0 when they handled a call, 1 when they did not (the caller goes on), and a
// negative value to abort it.
#pragma once

#include <string>

#include "storekit/properties/object_store_path.h"
#include "platform/mapi.h"
#include "server/descriptor_store.h"
#include "server/entry_ids.h"
#include "support/binary_data.h"

class MAPILastError;
class MAPIPropValues;
class MAPIPropTagList;
class MAPIPropProblems;
class VNObjectDescriptor;

// The object that owns a descriptor, as its descriptor sees it.
class VNDescriptorOwner {
 public:
  virtual VNObjectDescriptor* GetDescriptor() = 0;
  // The parent object: a message's or associated message's folder, an attachment's or
  // recipient's message, a folder's parent folder; none for the root and the store.
  virtual VNDescriptorOwner* GetParentOwner() = 0;
  virtual VNDescriptorStore* GetDescriptorStore() = 0;
  virtual MAPILastError* GetLastErrorRecord() = 0;
  // The owner's flag word: a folder's folder flags, a message's message flags.
  virtual ULONG GetOwnerFlags() = 0;
  virtual void AddOwnerFlags(ULONG flags) = 0;
  // The owner's cached object was written with a value other than the one the caller gave
  // (the after-write hook of the cached object).
  virtual void OnValueWrittenInstead(const SPropValue& /*value*/) {}
  // A message created in a server folder and not saved yet (numbered apart).
  virtual bool IsUnsavedMessage() { return false; }
  // The owner was opened read-only.
  virtual bool IsReadOnly() { return false; }

 protected:
  ~VNDescriptorOwner() = default;
};

// PR_RECORD_KEY: a 4-byte value kept in the holder while it owns no bytes.
class MAPIBinary2 : public MAPIBinary {
 public:
  const BYTE* GetData() override { return reinterpret_cast<const BYTE*>(&value_); }
  ULONG GetSize() override { return sizeof(value_); }
  ULONG GetValue() const { return value_; }
  void SetValue(ULONG value) { value_ = value; }

 private:
  ULONG value_ = 0;
};

// PR_ENTRYID, and PR_INSTANCE_KEY until a fresh UID replaces it: the descriptor's 152 bytes.
class MAPIBinary3 : public MAPIBinary {
 public:
  explicit MAPIBinary3(const BYTE* entryId) : entryId_(entryId) {}
  const BYTE* GetData() override { return entryId_; }
  ULONG GetSize() override { return kEntryIdBytes; }

 private:
  const BYTE* entryId_;
};

// Properties of the descriptors beyond the platform's tag list.
inline constexpr ULONG kPropIdServerReference = 0x6612;
inline constexpr ULONG kPropServerReference = PROP_TAG(PT_STRING8, kPropIdServerReference);
inline constexpr ULONG kPropIdRawEntryId = 0x6616;
inline constexpr ULONG kPropRawEntryId = PROP_TAG(PT_BINARY, kPropIdRawEntryId);
inline constexpr ULONG kPropObjectCounter = PROP_TAG(PT_LONG, 0x6610);
inline constexpr ULONG kPropServerId = PROP_TAG(PT_LONG, 0x660C);

// Descriptor flags.
inline constexpr ULONG kDescriptorTracking = 0x1;
inline constexpr ULONG kDescriptorRecipientImport = 0x4;
inline constexpr ULONG kDescriptorClassChanged = 0x10;
inline constexpr ULONG kDescriptorNameChanged = 0x20;

// SaveOrLoadIdentity flags.
inline constexpr ULONG kIdentityLoad = 0x1;
inline constexpr ULONG kIdentitySave = 0x2;

// Descriptor hook answers.
inline constexpr int kHandled = 0;
inline constexpr int kNotHandled = 1;

// The read-only data message of a refused write.
inline constexpr UINT IDS_READ_ONLY_DATA = 1234;

// Told when a descriptor's entry identifier, and with it the object's path, is written, and
// when the descriptor goes: a store's list of open objects finds them by path that way.
class EntryIdObserver {
 public:
  virtual void EntryIdWritten(const VNObjectDescriptor& descriptor) = 0;
  virtual void DescriptorGone() = 0;

 protected:
  ~EntryIdObserver() = default;
};

class VNObjectDescriptor {
 public:
  explicit VNObjectDescriptor(ULONG objectType = 0);
  virtual ~VNObjectDescriptor();
  VNObjectDescriptor(const VNObjectDescriptor&) = delete;
  VNObjectDescriptor& operator=(const VNObjectDescriptor&) = delete;

  // With `values`: appends the tag's value and answers 0, or 1 when not computed. Without
  // (query mode): 0 when it would give a value, 1 when not. An empty value is appended as
  // PT_ERROR MAPI_E_NOT_FOUND and still answers 0.
  virtual int GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                              VNDescriptorOwner* owner);
  // 0 when the write is handled here (refused with a problem, or accepted without writing),
  // 1 when the cache writes it.
  virtual int CheckPropWrite(const SPropValue* values, ULONG index, MAPIPropProblems* problems, IMAPIProp* cached,
                             VNDescriptorOwner* owner);
  // 0 when the value is the descriptor's, 1 when not.
  virtual int AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder);
  virtual void CopyTo(VNObjectDescriptor& target, bool withIdentity);
  virtual HRESULT SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags);
  // Every tag through GetComputedProp: E_FAIL and nothing handed out when one is not
  // computed; else MAPI_W_ERRORS_RETURNED when a value is an error, S_OK otherwise.
  virtual HRESULT GetProps(const SPropTagArray* tags, const ProviderEntryId* caller, VNDescriptorOwner* owner,
                           ULONG* count, SPropValue** values);
  virtual int IsLinkObject();

  // Byte-wise -1, 0 or 1 of the server reference against a text.
  int CompareServerReference(const char* text) const;
  // 1 when the class begins with the text, case-insensitively.
  int ClassBeginsWith(const char* text) const;
  // The server reference cut at its first blank; type code, object id and the base code
  // the store resolves. Answers the type code.
  static int SetServerHandle(VNObjectDescriptor& descriptor, const char* text, VNDescriptorStore* store);
  // Appends the folder property list's tags this descriptor serves.
  void AddServedTags(MAPIPropTagList& tags, VNDescriptorOwner* owner);
  // Modify access for objects without a server object and for events.
  void GrantModifyWhenEditable();

  // Identity.
  BYTE* EntryId() { return entryId_; }
  const BYTE* EntryId() const { return entryId_; }
  // Copies 152 bytes and takes the record number from the path.
  void SetEntryId(const BYTE* entryId);
  // The one observer of the entry identifier (none to stop).
  void SetEntryIdObserver(EntryIdObserver* observer) { entryIdObserver_ = observer; }
  EntryIdObserver* GetEntryIdObserver() const { return entryIdObserver_; }
  HRESULT AssignFreshInstanceKey(LPMAPISUP support);
  ULONG GetRecordNumber() const { return recordKey_.GetValue(); }
  void SetRecordNumber(ULONG number) { recordKey_.SetValue(number); }
  MAPIBinary& SearchKey() { return searchKey_; }
  MyBinaryData& InstanceKey() { return instanceKey_; }
  MyBinaryData& EntryIdHolder() { return entryIdHolder_; }
  MyBinaryData& RecordKeyHolder() { return recordKey_; }

  ULONG GetObjectType() const { return objectType_; }
  void SetObjectType(ULONG type) { objectType_ = type; }
  LONG GetRowId() const { return rowId_; }
  void SetRowId(LONG rowId) { rowId_ = rowId; }
  LONG GetAccess() const { return access_; }
  LONG GetAccessLevel() const { return accessLevel_; }
  void SetAccess(LONG level, LONG access) {
    accessLevel_ = level;
    access_ = access;
  }
  ULONG GetFlags() const { return flags_; }
  void SetFlags(ULONG flags) { flags_ = flags; }

  const std::u16string& GetDisplayName() const { return displayName_; }
  // The display name in the ANSI code page.
  std::string GetDisplayNameA() const;
  void SetDisplayName(const std::u16string& name) { displayName_ = name; }
  const std::string& GetClass() const { return class_; }
  void SetClass(const std::string& text) { class_ = text; }
  const std::string& GetServerReference() const { return serverReference_; }
  void SetServerReference(const std::string& text) { serverReference_ = text; }
  FILETIME GetDeliveryTime() const { return deliveryTime_; }
  void SetDeliveryTime(const FILETIME& time) { deliveryTime_ = time; }

  int GetBaseTypeCode() const { return baseTypeCode_; }
  int GetTypeCode() const { return typeCode_; }
  ULONG GetObjectId() const { return objectId_; }
  void SetServerIdentity(int typeCode, int baseTypeCode, ULONG objectId) {
    typeCode_ = typeCode;
    baseTypeCode_ = baseTypeCode;
    objectId_ = objectId;
  }
  int GetLinkFlag() const { return linkFlag_; }
  void SetLinkFlag(int flag) { linkFlag_ = flag; }

 protected:
  // Appends a text in the string type of the requested tag; not found when empty.
  static HRESULT AddText(MAPIPropValues& values, ULONG tag, const std::u16string& text);
  static HRESULT AddNarrowText(MAPIPropValues& values, ULONG tag, const std::string& text);
  // Refuses a write: last error 1234 on the owner and the problem {index, tag, code}.
  static int RefuseWrite(const SPropValue* values, ULONG index, MAPIPropProblems* problems,
                         VNDescriptorOwner* owner, SCODE code);
  // Reads the tags from the cached object and absorbs every returned value; read failures
  // are ignored.
  HRESULT LoadIdentityProps(IMAPIProp* cached, const SPropTagArray* tags, VNDescriptorOwner* folder);
  bool IsTracking() const { return (flags_ & kDescriptorTracking) != 0; }
  // Every write of the entry identifier is followed by this.
  void NoteEntryIdWritten() {
    if (entryIdObserver_) entryIdObserver_->EntryIdWritten(*this);
  }
  // This descriptor's own computation (the base's), then, outside query mode, the owner's
  // parent object's descriptor with the parent as owning object.
  int ComputeOrAskParent(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller, VNDescriptorOwner* owner);
  // Table-row columns that point into the descriptor: object type, the 152 bytes and the
  // record key; then each of the others only when it is set.
  void AppendRowIdentity(ULONG& count, SPropValue* row);
  void AppendRowSearchKey(ULONG& count, SPropValue* row);
  void AppendRowClass(ULONG& count, SPropValue* row, ULONG tag);
  void AppendRowDisplayName(ULONG& count, SPropValue* row);
  void AppendRowServerReference(ULONG& count, SPropValue* row);

  BYTE entryId_[kEntryIdBytes] = {};
  MAPIBinary3 entryIdHolder_{entryId_};
  MAPIBinary2 recordKey_;
  MAPIBinary3 instanceKey_{entryId_};
  MAPIBinary searchKey_;
  LONG accessLevel_ = 0;
  LONG access_ = MAPI_ACCESS_READ;
  LONG rowId_;
  ULONG objectType_;
  std::u16string displayName_;
  std::string class_;
  FILETIME deliveryTime_ = {};
  int linkFlag_ = 0;
  int baseTypeCode_ = 0;
  int typeCode_ = 0;
  ULONG objectId_ = 0;
  std::string serverReference_;
  ULONG flags_ = 0;

 private:
  EntryIdObserver* entryIdObserver_ = nullptr;
};

// Texts between the wide form and the ANSI code page.
std::u16string WideOfAnsi(const std::string& text);
std::string AnsiOfWide(const std::u16string& text);

// Whether a tag names a property the provider reserves for itself.
bool IsProviderReservedTag(ULONG tag);
// Case-insensitive equality, or with `prefix` whether the text begins with the pattern.
int MatchTextNoCase(const char* text, const char* pattern, int prefix);
int MatchWideTextNoCase(const WCHAR* text, const char* pattern, int prefix);
