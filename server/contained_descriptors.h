// Descriptors of the objects inside a message or a folder: attachments and recipient rows of
// a message, numbered (message number × 65536 + own number) from the message's path, and
// folder-associated messages kept only in the local cache. Each answers its few own
// properties and passes everything else to its parent's descriptor.
#pragma once

#include "server/object_descriptor.h"

struct IItemObj;

inline constexpr ULONG kChildNumberBits = 0xFFFF;
inline constexpr LONG kAttachByValue = 1;
inline constexpr LONG kNoRenderingPosition = -1;

// Positions of the cached identity columns the owners read back.
inline constexpr ULONG kAttachmentColumnAttachNum = 4;
inline constexpr ULONG kAttachmentColumnLongFileName = 9;
inline constexpr ULONG kRecipientColumnRowId = 5;

class VNObjectDescriptorAttachment : public VNObjectDescriptor {
 public:
  VNObjectDescriptorAttachment() : VNObjectDescriptor(MAPI_ATTACH) {}

  // Attachment `attachNumber` of `message`; with a server item, the item's identity.
  HRESULT InitNew(VNDescriptorOwner* message, LONG attachNumber, IItemObj* item);
  void InitWithEntryId(VNDescriptorOwner* message, const BYTE* entryId, bool readOnly);
  void AbsorbProps(VNDescriptorOwner* message, const SPropValue* values, ULONG count);
  int GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                      VNDescriptorOwner* owner) override;
  int AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) override;
  HRESULT SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) override;
  // Method and rendering position, then the identity-less base copy (after a MAPI copy).
  void CopyAttachmentTo(VNObjectDescriptorAttachment& target);
  // `row` has room for ten values.
  void AppendAttachmentRowProps(ULONG* count, SPropValue* row);

  LONG GetAttachNumber() const { return attachNumber_; }
  LONG GetAttachMethod() const { return attachMethod_; }
  LONG GetRenderingPosition() const { return renderingPosition_; }
  bool RowIdIsAttachNumber() const { return numberingFlag_; }
  // A server list member says whether its row ids count from the attach number itself.
  void SetRowIdIsAttachNumber(bool flag) { numberingFlag_ = flag; }

 private:
  void GrantAttachmentModify();
  LONG RowIdOfAttachNumber() const { return numberingFlag_ ? attachNumber_ : attachNumber_ - 1; }

  LONG attachNumber_ = 0;
  LONG attachMethod_ = 0;
  LONG renderingPosition_ = kNoRenderingPosition;
  bool numberingFlag_ = false;
};

class VNObjectDescriptorRecipient : public VNObjectDescriptor {
 public:
  VNObjectDescriptorRecipient() : VNObjectDescriptor(MAPI_MAILUSER) {}

  HRESULT InitNew(VNDescriptorOwner* message, LONG rowNumber);
  void InitWithEntryId(VNDescriptorOwner* message, const BYTE* entryId, bool readOnly);
  void AbsorbProps(VNDescriptorOwner* message, const SPropValue* values, ULONG count);
  int GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                      VNDescriptorOwner* owner) override;
  int AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) override;
  HRESULT SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) override;
  void CopyRecipientTo(VNObjectDescriptorRecipient& target);
  // `row` has room for seven values.
  void AppendRecipientRowProps(ULONG* count, SPropValue* row);

  LONG GetRowNumber() const { return rowNumber_; }
  LONG GetRecipientType() const { return recipientType_; }

 private:
  LONG rowNumber_ = 0;
  LONG recipientType_ = 0;
};

class VNObjectDescriptorAssociatedMessage : public VNObjectDescriptor {
 public:
  VNObjectDescriptorAssociatedMessage() : VNObjectDescriptor(kObjectTypeAssociatedMessage) {}

  HRESULT InitNew(VNDescriptorOwner* associated);
  void InitWithEntryId(VNDescriptorOwner* associated, const BYTE* entryId);
  void AbsorbProps(VNDescriptorOwner* associated, const SPropValue* values, ULONG count);
  int GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                      VNDescriptorOwner* owner) override;
  // `row` has room for six values.
  void AppendContentsRowProps(ULONG* count, SPropValue* row);

 private:
  std::u16string wideClass_;
};

// 0 for no array; 1 for an empty array or one whose every tag the associated message's
// descriptor serves alone; else 0.
int AreAssociatedColumnsServed(const SPropTagArray* tags);
