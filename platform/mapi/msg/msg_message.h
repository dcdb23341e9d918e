// IMessage on a storage: the top-level message of a file or an embedded message in an
// attachment, with its recipients and its attachments' table rows.
#pragma once

#include <map>
#include <vector>

#include "mapi/msg/msg_prop_object.h"
#include "mapi/msg/msg_storage_io.h"
#include "platform/mapi/msg/message_on_storage.h"

namespace vn::msg {

class MsgAttach;

class MsgMessage final : public MsgPropImpl<IMessage> {
 public:
  // The message of a file's root storage (a new message when the storage is empty).
  static HRESULT OpenTop(MsgFilePtr file, IStorage* storage, MSGCALLRELEASE* release, ULONG callerData,
                         LPMESSAGE* message);
  // The message in an attachment's object storage; parent (the attachment) is held.
  static HRESULT OpenEmbedded(MsgFilePtr file, IStorage* storage, IUnknown* parent, LPMESSAGE* message);

  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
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

  // Called by attachments (under the file's lock).
  void AttachmentSaved(ULONG number, const MsgPropertySet& properties);
  void AttachmentClosed(ULONG number, bool discard);
  HRESULT CreateAttachmentStorage(ULONG number, IStorage** storage);
  DWORD Access() const { return access_; }
  IStorage* Storage() const { return storage_; }

 protected:
  HRESULT OpenObjectProperty(ULONG tag, REFIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* object) override;
  const IID& CopyInterface() const override { return IID_IMessage; }
  void OnFinalRelease() override;

 private:
  struct Recipient {
    ULONG rowId;
    MsgPropertySet properties;
  };

  MsgMessage(MsgFilePtr file, IStorage* storage, ObjectKind kind);
  ~MsgMessage() override;
  HRESULT Load();
  HRESULT LoadSubObjects();
  HRESULT LoadRecipient(const char16_t* name, ULONG number);
  HRESULT LoadAttachmentRow(const char16_t* name, ULONG number);
  HRESULT WriteRecipients();
  void UpdateDisplayLists();
  HRESULT MakeTable(ULONG indexTag, const std::vector<const MsgPropertySet*>& rows, ULONG flags, LPMAPITABLE* table);
  HRESULT RecipientFromEntry(const ADRENTRY& entry, ULONG rowId, Recipient* recipient) const;

  IStorage* storage_;
  const ObjectKind kind_;
  DWORD access_;
  IUnknown* parent_ = nullptr;
  MSGCALLRELEASE* release_ = nullptr;
  ULONG callerData_ = 0;
  SubObjectCounts counts_;
  std::vector<Recipient> recipients_;
  std::map<ULONG, MsgPropertySet> attachments_;  // saved attachments' rows by number
  std::map<ULONG, MsgAttach*> openAttachments_;  // not held: each removes itself when released
};

}  // namespace vn::msg
