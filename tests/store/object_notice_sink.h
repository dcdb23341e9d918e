// An advise sink that records the object notifications it gets: the event, the object type,
// the parent's path and the properties a modification names.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "platform/mapi.h"

namespace vntest {

// Events, types and parents each grow by one per notification, so one index reads all three.
class ObjectNoticeSink : public IMAPIAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Reaching zero deletes nothing: the sink's owner decides its lifetime and must keep it alive
  // while it is advised.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i) {
      // The union is read as an object notification whatever the event type, so the sink suits
      // object events only.
      const OBJECT_NOTIFICATION& object = notifications[i].info.obj;
      events.push_back(notifications[i].ulEventType);
      types.push_back(object.ulObjType);
      // A missing parent is recorded as an empty string, which keeps the lists aligned.
      parents.push_back(object.lpParentID ? reinterpret_cast<const char*>(object.lpParentID) + kEntryIdPathOffset : "");
      if (notifications[i].ulEventType == fnevObjectModified && object.lpPropTagArray)
        for (ULONG t = 0; t < object.lpPropTagArray->cValues; ++t) modified.push_back(object.lpPropTagArray->aulPropTag[t]);
    }
    return 0;
  }
  std::atomic<ULONG> references{1};
  std::vector<ULONG> events;
  std::vector<ULONG> types;
  std::vector<std::string> parents;
  // One flat list: notices naming two tags and one tag leave three entries with no boundary
  // between them.
  std::vector<ULONG> modified;
};

}  // namespace vntest
