// The message import object: server items written into messages of the user's mailbox, and
// items filled from messages and mail files for an upload.
#pragma once

#include "com/com_object.h"
#include "platform/mapi.h"
#include "vnclient/message_import.h"

namespace vnclient::com {

class MessageImport : public ComObject<MessageImport, IMessageImport> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMessageImport;
  ~MessageImport() override {
    if (session_) session_->Release();
  }

  HRESULT SetOwnerWindow(ULONG window) override;
  HRESULT Open(LONG mode, LONG* session) override;
  HRESULT ImportMessageFile(VARIANT path, VARIANT target, VARIANT options, LONG* status) override;
  HRESULT ExportItem(IItemObj* item, VARIANT target, VARIANT flags, LONG* status) override;
  HRESULT Convert(VARIANT source, IItemObj* item, VARIANT flags, LONG* status) override;
  HRESULT Close() override;
  HRESULT OpenSession(VARIANT session, LONG* status) override;
  HRESULT DeliverMessageFile(VARIANT path, VARIANT target, VARIANT options, LONG* status) override;

 private:
  bool open_ = false;
  IMAPISession* session_ = nullptr;  // OpenSession's, held until Close
};

}  // namespace vnclient::com
