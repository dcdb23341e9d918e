// IAttach on a storage: one attachment of a message on storage, with its data as a
// property, an embedded message or an OLE storage.
#pragma once

#include "mapi/msg/msg_prop_object.h"

namespace vn::msg {

class MsgMessage;

class MsgAttach final : public MsgPropImpl<IAttach> {
 public:
  // Holds the message and the storage. A new attachment (create) starts empty without a
  // storage; one is made when it is first needed, and dropped unless the attachment is saved.
  static HRESULT Open(MsgMessage* message, ULONG number, IStorage* storage, bool create, MsgAttach** attach);

  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  // A message file keeps one code page: an attachment's 8-bit strings are in its message's.
  UINT CodePage() const override;

 protected:
  // PR_ATTACH_DATA_OBJ as IID_IMessage (embedded message) or IID_IStorage (OLE storage).
  HRESULT OpenObjectProperty(ULONG tag, REFIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* object) override;
  const IID& CopyInterface() const override { return IID_IAttachment; }
  void OnFinalRelease() override;
  bool IsComputed(ULONG tag) const override;

 private:
  MsgAttach(MsgMessage* message, ULONG number, IStorage* storage, bool create);
  HRESULT EnsureStorage();
  ~MsgAttach() override = default;

  MsgMessage* message_;
  const ULONG number_;
  IStorage* storage_;
  DWORD access_;
  bool created_;
  bool saved_ = false;
};

}  // namespace vn::msg
