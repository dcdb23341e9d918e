// The data of a server attachment as an IStorage (an OLE attachment's PR_ATTACH_DATA_OBJ) or
// an IMessage (an embedded message's PR_ATTACH_DATA_OBJ). The desktop client fetches the
// attachment's content into its temp file; the whole file is read into memory and opened
// there as a compound file or a standalone message. Both are read-only images: a change is
// refused rather than kept in memory and dropped.
#pragma once

#include "storekit/cache/property_views.h"
#include "messages/attachments/attachment_data_stream.h"

class VNAttachStorage : public VNAttachStreamOnFile, public MAPIPropValueStorage {
 public:
  // The view's owner is the store, held for the view's life.
  VNAttachStorage(ULONG dataTag, AttachmentDataOwner* attachment);

  // Fetches and reads the content file and opens the compound file it holds (read-only);
  // E_FAIL when the file cannot be fetched or read, else the open's result.
  HRESULT Init(IItemObj* item);

 protected:
  ~VNAttachStorage() override = default;
};

class VNAttachMessage : public VNAttachStreamOnFile, public MAPIPropValueMessage {
 public:
  VNAttachMessage(ULONG dataTag, AttachmentDataOwner* attachment);

  // As VNAttachStorage::Init, with the message the file holds, opened for reading through
  // the store's standalone-message session.
  HRESULT Init(IItemObj* item);

  // Every change answers MAPI_E_NO_ACCESS.
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* result) override;
  HRESULT CopyTo(ULONG excludedIidCount, LPCIID excludedIids, LPSPropTagArray excludedTags, ULONG_PTR uiParam,
                 LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination, ULONG flags,
                 LPSPropProblemArray* problems) override;
  HRESULT CopyProps(LPSPropTagArray tags, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid,
                    LPVOID destination, ULONG flags, LPSPropProblemArray* problems) override;
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override;
  HRESULT OpenAttach(ULONG number, LPCIID iid, ULONG flags, LPATTACH* attach) override;
  HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* number, LPATTACH* attach) override;
  HRESULT DeleteAttach(ULONG number, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) override;
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST changes) override;
  HRESULT SubmitMessage(ULONG flags) override;
  HRESULT SetReadFlag(ULONG flags) override;

 protected:
  ~VNAttachMessage() override = default;
};
