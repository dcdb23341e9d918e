// IReplyBytes: a reply body's stream handing its bytes over in place, so that a reader that
// keeps the whole reply holds the stream instead of copying what it already holds.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IReplyBytes : public IUnknown {
  // The bytes from the stream's position to the end of what it holds, followed by a NUL;
  // they stay valid and unchanged while the stream is held, from any thread. Reading them
  // does not move the position.
  virtual HRESULT STDMETHODCALLTYPE GetBytes(const char** bytes, ULONGLONG* length) = 0;
};
