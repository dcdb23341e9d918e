// The MIME mail object over GMime: a mail file parsed into a tree the entity, section-list, section
// and attachment objects share (the tree lives while any of them does).
#pragma once

#include <memory>
#include <string>

#include "com/com_object.h"
#include "vnclient/mime_mail.h"

namespace vnclient::com {

struct MimeMailTree;

class MimeMail : public ComObject<MimeMail, IMimeMail> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMimeMail;

  HRESULT GetRootEntity(IMimeMailEntity** root) override;
  HRESULT SetFileName(BSTR path) override;
  HRESULT Load() override;

 private:
  std::u16string path_;
  std::shared_ptr<MimeMailTree> tree_;
};

}  // namespace vnclient::com
