// CopyTo and CopyProps of messages and attachments on storage: properties, recipients,
// attachments and embedded messages, through the public interfaces of source and target,
// so the target may be any IMessage or IAttach.
#pragma once

#include <vector>

#include "platform/mapi/base/interfaces.h"

namespace vn::msg {

struct CopyRequest {
  CopyRequest(const IID& source, LPCIID targetIid, LPVOID targetObject, ULONG copyFlags, LPMAPIPROGRESS progressSink)
      : sourceInterface(source), targetInterface(targetIid), target(targetObject), flags(copyFlags),
        progress(progressSink) {}

  const IID& sourceInterface;  // IID_IMessage or IID_IAttachment
  LPCIID targetInterface;      // what lpDestObj is; must be the source's kind (or null)
  LPVOID target;
  ULONG flags;                 // MAPI_MOVE, MAPI_NOREPLACE, MAPI_DIALOG, MAPI_DECLINE_OK
  LPMAPIPROGRESS progress;
  std::vector<IID> excludeIids;           // CopyTo
  LPSPropTagArray excludeProps = nullptr;  // CopyTo
  LPSPropTagArray includeProps = nullptr;  // CopyProps: only these
};

HRESULT CopyProperties(IMAPIProp* source, const CopyRequest& request, LPSPropProblemArray* problems);

}  // namespace vn::msg
