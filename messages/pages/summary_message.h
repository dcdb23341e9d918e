// Messages that show a server item as a generated page rather than its stored content: the
// summary message DisplaySummary shows, and the message of a posted-items folder, whose body
// leads with a note pointing at the Outlook folder of the item that was posted. Neither has
// attachments or recipients; their three bodies are built afresh on every OpenProperty and
// never stored.
#pragma once

#include <string>

#include "messages/message_object.h"

class VNMAPISummaryMessage : public VNMAPIMessage {
 public:
  // Read-only summary (message flags 0x21).
  explicit VNMAPISummaryMessage(VNMAPIFolder* folder);

  HRESULT OpenFromCacheEntry(const BYTE* entryId, ULONG flags) override;
  // The container path becomes the item's parent handle, then the base load.
  HRESULT LoadFromServerItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache) override;
  const char* GetParentHandleA() override;
  const WCHAR* GetParentHandleW() override;
  // PR_INTERNET_CPID: the HTML bodies are UTF-8 however the message was opened.
  HRESULT AddPropTags(ULONG flags, MAPIPropTagArray2& tags, MAPIObject* object) override;
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  // No attachments, no recipients: STG_E_FILENOTFOUND.
  HRESULT OpenAttachmentDirectory(ULONG flags, MAPIDirectory** directory) override;
  HRESULT OpenRecipientDirectory(ULONG flags, MAPIDirectory** directory) override;
  // PR_RTF_COMPRESSED, PR_HTML and PR_BODY (without MAPI_CREATE) are built here.
  HRESULT BeforeOpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags, IUnknown** result,
                             MAPIObject* object) override;
  // The note the body starts with for a tag; none for summaries.
  virtual HRESULT AppendBodyNote(ULONG tag, std::u16string* note);
  // The body stream of the tag, asked for `iid`.
  HRESULT BuildBodyStream(ULONG tag, const IID* iid, IUnknown** result);
  // Has Outlook display the message's item; Display's result (0 without an item).
  HRESULT Display();

 protected:
  // Posted messages set their own flags.
  VNMAPISummaryMessage(VNMAPIFolder* folder, ULONG stateFlags);

 private:
  void StopTracking();

  std::u16string containerPath_;
  std::string containerPathA_;
};

class VNMAPIPostedMessage : public VNMAPISummaryMessage {
 public:
  // A notification message (flags 0x10).
  explicit VNMAPIPostedMessage(VNMAPIFolder* folder);
  // The Outlook folder of the posted item: a link for the HTML bodies, a line for PR_BODY;
  // none when the item or its folder cannot be found. E_OUTOFMEMORY when the note cannot be
  // formatted.
  HRESULT AppendBodyNote(ULONG tag, std::u16string* note) override;
};

// Step 4 of VNMAPIMessage::DisplaySummary: a summary message of the message's server item in
// a temporary top folder of the store, displayed, then its cached object deleted.
HRESULT DisplayItemSummary(VNMAPIMessage* message);
