// The message descriptor: besides the identity of every descriptor it decides the Outlook
// message class of a server item (its class hint, base class, file extension and content
// type), keeps the item's delivery time, content type and file extension, derives the class
// family code, and turns stored mail file names back into subjects. It is filled from an
// object of a multistatus reply, an item property record, a client item or the message's
// own cache entry.
#pragma once

#include "server/message_classes.h"
#include "server/object_descriptor.h"

class VnXmlObject;
struct IItemObj;

// Message flags the descriptor reads and sets.
inline constexpr ULONG kMessageFlagReadOnly = 0x1;
inline constexpr ULONG kMessageFlagLinkViews = 0x10 | 0x20;
inline constexpr ULONG kMessageFlagInternetMail = 0x80000;
inline constexpr ULONG kMessageFlagStoredMessage = 0x40000000;
inline constexpr ULONG kMessageFlagStoredMessageFile = 0x20000000;

class VNObjectDescriptorMessage : public VNObjectDescriptor {
 public:
  static constexpr ULONG kExtraValues = 4;

  VNObjectDescriptorMessage() : VNObjectDescriptor(MAPI_MESSAGE) {}
  ~VNObjectDescriptorMessage() override;

  // The caller sets the base type code first (MailMessage goes to InitFromPropfindMail).
  HRESULT InitFromPropfindItem(VNDescriptorOwner* message, const VnXmlObject& reply);
  HRESULT InitFromPropfindMail(VNDescriptorOwner* message, const VnXmlObject& reply);
  // The delivery time a message made from the reply object takes: a mail's received date,
  // else its last modification; its creation date without them. False when it has none.
  static bool ReplyDeliveryTime(const VnXmlObject& reply, bool mail, FILETIME* time);
  HRESULT InitFromPropRecord(VNDescriptorOwner* message, const BYTE* record, bool newIdentity);
  HRESULT InitFromItemObject(VNDescriptorOwner* message, IItemObj* item, bool newIdentity);
  // As InitFromItemObject for a document of a built-in class whose record gave its name and
  // file, without the client's item (no new identity); handleClass is the client's name of the
  // class in its handles. S_FALSE for a message that shows its items as links, whose class
  // the item decides. fileClass: the class the file's extension gives a document with no
  // content type (DocumentClassFor's answer, kClassDocument for none), of the document family
  // in the message's folder, when the caller found it so already; null to find it here.
  HRESULT InitFromDocumentRecord(VNDescriptorOwner* message, int typeCode, ULONG objectId,
                                 const std::string& handleClass, const WCHAR* name, const WCHAR* fileName,
                                 const char* fileClass = nullptr);
  // A new identifier below the message's folder, a fresh instance key and the access.
  HRESULT InitNewIdentity(VNDescriptorOwner* message);
  void InitWithEntryId(VNDescriptorOwner* message, const BYTE* entryId);
  // E_UNEXPECTED (object type 0) when the cached identity names a container.
  HRESULT AbsorbProps(VNDescriptorOwner* message, const SPropValue* values, ULONG count);

  void ClassifyMessageClass(VNDescriptorOwner* message);
  void MarkDocumentMessage(VNDescriptorOwner* message);
  int IsServerItemView() const;

  int GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                      VNDescriptorOwner* owner) override;
  int AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) override;
  void CopyTo(VNObjectDescriptor& target, bool withIdentity) override;
  HRESULT SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) override;
  // Appends the contents-row identity columns; `row` has room for seven values.
  void AppendContentsRowProps(ULONG* count, SPropValue* row);
  // All tags a message serves.
  static HRESULT AddServedTags(MAPIPropTagList& tags);

  // Up to four computed values kept for the row property provider: found by exact tag.
  const SPropValue* FindExtraProp(ULONG tag) const;
  // Replaces the value of the same tag or adds a copy; a fifth tag is refused.
  HRESULT SetExtraProp(const SPropValue& value);

  // The normalized subject of the display name.
  std::u16string GetNormalizedSubject() const;
  HRESULT AddNormalizedSubjectProp(ULONG tag, MAPIPropValues& values) const;

  int GetFamily() const { return family_; }
  const std::u16string& GetContentType() const { return contentType_; }
  const std::u16string& GetFileExtension() const { return fileExtension_; }
  const std::u16string& GetDocumentFileName() const { return documentFileName_; }

 private:
  // Class of a reply object or item by its base type code; `extension` is the document's.
  void SetClassByBaseType(const WCHAR* extension, bool fromReply);
  void ReadRecordHeaderTexts(const BYTE* record);
  std::string ContentTypeA() const;

  int family_ = kFamilyUnknown;
  std::u16string documentFileName_;
  std::u16string contentType_;
  std::u16string fileExtension_;
  MAPIPropValues* extra_ = nullptr;
};
