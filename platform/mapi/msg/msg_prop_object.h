// The IMAPIProp behaviour that messages and attachments on storage share: their property
// set, reading and writing values, named properties, property streams and copying.
// MsgPropImpl<Interface> puts it behind IMessage or IAttach.
#pragma once

#include <atomic>
#include <mutex>

#include "mapi/msg/msg_copy.h"
#include "mapi/msg/msg_file.h"
#include "mapi/msg/msg_values.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"

namespace vn::msg {

class MsgPropObject {
 public:
  explicit MsgPropObject(MsgFilePtr file) : file_(std::move(file)) {}
  virtual ~MsgPropObject() = default;
  MsgPropObject(const MsgPropObject&) = delete;
  MsgPropObject& operator=(const MsgPropObject&) = delete;

  // A property stream opened for writing hands its bytes back here on Commit.
  HRESULT StoreStreamValue(ULONG tag, Bytes bytes);
  const MsgFilePtr& File() const { return file_; }
  // The code page of the object's 8-bit strings: a message's own (PR_MESSAGE_CODEPAGE, else
  // its Internet code page, else ANSI); an attachment's are its message's.
  virtual UINT CodePage() const;

 protected:
  HRESULT DoGetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values);
  HRESULT DoGetPropList(ULONG flags, LPSPropTagArray* tags);
  HRESULT DoSetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems);
  HRESULT DoDeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems);
  HRESULT DoGetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSetGuid, ULONG flags, ULONG* count,
                            LPMAPINAMEID** names);
  HRESULT DoGetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags);
  // IStream on a PT_BINARY or string property; owner is the COM object the stream holds.
  HRESULT DoOpenStream(ULONG tag, ULONG flags, IUnknown* owner, LPUNKNOWN* stream);
  // Properties callers may read but not set or delete.
  virtual bool IsComputed(ULONG tag) const;
  // The caller's value list, allocated as one chain (for tables and copies).
  HRESULT AllocateValues(const MsgPropertySet& properties, ULONG* count, LPSPropValue* values) const;

  MsgFilePtr file_;
  MsgPropertySet props_;
  bool writable_ = true;  // false after SaveChanges(KEEP_OPEN_READONLY)
  bool modified_ = false;

 private:
  HRESULT Problems(const std::vector<SPropProblem>& found, LPSPropProblemArray* problems) const;
};

// IMAPIProp over MsgPropObject for IMessage and IAttach. Every method takes the file's lock
// and answers MAPI_E_INVALID_OBJECT once the session is closed.
template <class Interface>
class MsgPropImpl : public Interface, public MsgPropObject {
 public:
  explicit MsgPropImpl(MsgFilePtr file) : MsgPropObject(std::move(file)) {}

  // IUnknown, IMAPIProp and the object's own interface (IMessage or IAttachment).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, CopyInterface())) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // A new reference unless the object is already being destroyed.
  bool TryAddRef() {
    ULONG count = references_.load();
    while (count != 0) {
      if (references_.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) OnFinalRelease();
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    if (lppMAPIError == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppMAPIError = nullptr;
    return (ulFlags & ~MAPI_UNICODE) ? MAPI_E_UNKNOWN_FLAGS : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                     LPSPropValue* lppPropArray) override {
    Guard guard(file_->lock);
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    return DoGetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override {
    Guard guard(file_->lock);
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    return DoGetPropList(ulFlags, lppPropTagArray);
  }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                         LPUNKNOWN* lppUnk) override {
    if (lppUnk == nullptr || lpiid == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppUnk = nullptr;
    Guard guard(file_->lock);
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    if (IsEqualIID(*lpiid, IID_IStream)) return DoOpenStream(ulPropTag, ulFlags, this, lppUnk);
    return OpenObjectProperty(ulPropTag, *lpiid, ulInterfaceOptions, ulFlags, lppUnk);
  }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                     LPSPropProblemArray* lppProblems) override {
    Guard guard(file_->lock);
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    return DoSetProps(cValues, lpPropArray, lppProblems);
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override {
    Guard guard(file_->lock);
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    return DoDeleteProps(lpPropTagArray, lppProblems);
  }
  // Copies go through the public interfaces of both objects; the file's lock is taken
  // again by each call (the destination may be another object of the same file).
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                   ULONG_PTR, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                   ULONG ulFlags, LPSPropProblemArray* lppProblems) override {
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    CopyRequest request{CopyInterface(), lpInterface, lpDestObj, ulFlags, lpProgress};
    request.excludeIids.assign(rgiidExclude, rgiidExclude == nullptr ? rgiidExclude : rgiidExclude + ciidExclude);
    request.excludeProps = lpExcludeProps;
    return CopyProperties(this, request, lppProblems);
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR, LPMAPIPROGRESS lpProgress,
                                      LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                                      LPSPropProblemArray* lppProblems) override {
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    if (lpIncludeProps == nullptr) return MAPI_E_INVALID_PARAMETER;
    CopyRequest request{CopyInterface(), lpInterface, lpDestObj, ulFlags, lpProgress};
    request.includeProps = lpIncludeProps;
    return CopyProperties(this, request, lppProblems);
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                            ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) override {
    Guard guard(file_->lock);
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    return DoGetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                            LPSPropTagArray* lppPropTags) override {
    Guard guard(file_->lock);
    if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
    return DoGetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
  }

 protected:
  using Guard = std::lock_guard<std::recursive_mutex>;

  // OpenProperty for interfaces other than IStream.
  virtual HRESULT OpenObjectProperty(ULONG tag, REFIID iid, ULONG interfaceOptions, ULONG flags,
                                     LPUNKNOWN* object) = 0;
  // The object's own interface: IID_IMessage or IID_IAttachment.
  virtual const IID& CopyInterface() const = 0;
  virtual void OnFinalRelease() = 0;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace vn::msg
