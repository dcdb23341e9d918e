// The attachments of a message being uploaded, as the rewriting of its body's images needs
// them (the attachment for an image's content id, an OLE object drawn as a picture child),
// and the tagging of the uploaded children with the content ids the body refers to.
#pragma once

#include <string>
#include <vector>

#include "upload/upload_image_markup.h"

class VNMAPIMessage;
class MAPIDirectory;
struct IItemObj;

class MessageImageAttachments final : public UploadImageAttachments {
 public:
  // The item the object pictures become children of.
  MessageImageAttachments(VNMAPIMessage* message, IItemObj* item) : message_(message), item_(item) {}
  ~MessageImageAttachments() override;
  MessageImageAttachments(const MessageImageAttachments&) = delete;
  MessageImageAttachments& operator=(const MessageImageAttachments&) = delete;

  ULONG Count() override;
  HRESULT UploadObjectPicture(ULONG index, std::string* uploadName, std::u16string* name) override;
  // The first attachment whose name (without its "Attach-<n>_" prefix) occurs in the content
  // id, ignoring case; else the first whose MIME type is an image's. E_UNEXPECTED without an
  // attachment table.
  HRESULT FindForImage(std::string_view contentId, ULONG* index, std::string* uploadName,
                       std::u16string* name) override;

 private:
  HRESULT OpenTable();
  // The attachment at the index, opened (the caller releases it); null when it does not open.
  IAttach* Open(ULONG index);
  HRESULT Describe(IAttach* attach, ULONG index, ULONG* outIndex, std::string* uploadName, std::u16string* name);

  VNMAPIMessage* message_;
  IItemObj* item_;
  MAPIDirectory* directory_ = nullptr;
  bool tableOpened_ = false;
};

// The attachment's name as matched against content ids: its long file name, else its
// display name, without the "Attach-<n>_" prefix an earlier upload gave it.
std::u16string ImageMatchName(const std::u16string& name);

// After the attachments are uploaded: "PrSecureAttach" on the item when Outlook reported
// attachments, each attachment child whose name is an image's upload name tagged "PrCid"
// with its content id, and "PrSmartNoAttach" 1 when one was. The number of children tagged.
int SetAttachmentCidProps(IItemObj* item, const std::vector<ContentIdProp>& cids, ULONG outlookAttachments);
