// The IStream OpenProperty hands out for a PT_BINARY or string property: the value's bytes
// in memory; a stream opened for writing gives its bytes back to the object on Commit (and
// on its last Release when written but not committed).
#pragma once

#include "mapi/msg/msg_values.h"
#include "platform/ole/storage_interfaces.h"

namespace vn::msg {

class MsgPropObject;

struct PropertyStreamMode {
  bool writable = false;
  bool created = false;  // MAPI_CREATE: the value is replaced even when nothing is written
  bool append = false;   // STREAM_APPEND: the position starts at the end
};

// owner is the COM object behind target; the stream holds a reference to it.
HRESULT CreatePropertyStream(MsgPropObject* target, IUnknown* owner, ULONG tag, const Bytes& content,
                             PropertyStreamMode mode, IStream** stream);

}  // namespace vn::msg
