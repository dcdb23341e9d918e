// Helpers of the tests that drive the client through its COM interfaces.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/com_object.h"
#include "com/wide_text.h"
#include "platform/ole.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vnclient::testing {

using com::Ref;

// A BSTR for the length of one expression.
class Bstr {
 public:
  explicit Bstr(const std::string& utf8) : text_(com::NewBstr(utf8)) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

// Takes a BSTR handed out and frees it.
inline std::string Take(BSTR text) {
  std::string out = com::Utf8(text);
  SysFreeString(text);
  return out;
}

inline VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  v.lVal = value;
  return v;
}

// The object as a VT_DISPATCH argument; the caller keeps its reference.
inline VARIANT DispatchValue(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

inline VARIANT NoValue() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

// A registered class's object through CoCreateInstance; the test fails when it is not made.
template <class T>
Ref<T> CreateByClass(REFCLSID clsid, REFIID iid) {
  Ref<T> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(object.put())), S_OK);
  return object;
}

// The request executor's events (DIID__IGatewayHandlerEvents) by name.
inline const vnp::DispatchMember kGatewayEventMembers[] = {
    {u"Started", kDispidGatewayStarted},   {u"Step", kDispidGatewayStep},
    {u"Waiting", kDispidGatewayWaiting},   {u"Received", kDispidGatewayReceived},
    {u"Finished", kDispidGatewayFinished}};
inline const vnp::DispatchMembers kGatewayEventTable(kGatewayEventMembers);

// Records every event with its integer arguments; answers Cancel at the n-th event of one
// kind (never when n is 0).
class RecordingSink : public com::ComObject<RecordingSink, IDispatch> {
 public:
  static constexpr const IID& kPrimaryIid = DIID__IGatewayHandlerEvents;
  RecordingSink(DISPID cancelAt, int nth) : ComObject(kGatewayEventTable), cancelAt_(cancelAt), nth_(nth) {}

  std::vector<DISPID> events;
  std::vector<LONG> received;  // the byte counts of kDispidGatewayReceived
  LONG finishedStatus = 1;

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    events.push_back(member);
    LONG value = 0;
    if (member == kDispidGatewayReceived && call.GetLong(1, &value) == S_OK) received.push_back(value);
    if (member == kDispidGatewayFinished) call.GetLong(0, &finishedStatus);
    if (member == cancelAt_ && nth_ > 0 && ++seen_ == nth_) {
      const UINT last = call.ArgumentCount() - 1;
      call.SetByRefBool(last, true);
    }
    return S_OK;
  }

 private:
  DISPID cancelAt_;
  int nth_;
  int seen_ = 0;
};

}  // namespace vnclient::testing
