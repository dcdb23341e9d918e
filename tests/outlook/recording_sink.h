// An event sink as the add-in makes them: IDispatch for one event interface, advised on a
// source through its IConnectionPointContainer. It writes every event into a log shared by
// the sinks of a test ("Explorer F003 BOOL&,DISPATCH": the arguments as DISPPARAMS carry
// them, last first) and sets Cancel (the by-reference boolean) on the events it is told to.
#pragma once

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "outlook_fixture.h"

namespace outlooktest {

inline std::string TypeText(VARTYPE type) {
  std::string text;
  switch (type & VT_TYPEMASK) {
    case VT_BOOL: text = "BOOL"; break;
    case VT_DISPATCH: text = "DISPATCH"; break;
    case VT_BSTR: text = "BSTR"; break;
    case VT_I4: text = "I4"; break;
    default: text = "VT" + std::to_string(type & VT_TYPEMASK);
  }
  return (type & VT_BYREF) != 0 ? text + "&" : text;
}

// IUnknown and IDispatch of a sink for one event interface; the sink writes Invoke.
class EventSinkBase : public IDispatch {
 public:
  explicit EventSinkBase(REFIID events) : events_(events) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, events_)) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

 protected:
  virtual ~EventSinkBase() = default;

 private:
  const IID events_;
  std::atomic<ULONG> references_{1};
};

class RecordingSink final : public EventSinkBase {
 public:
  RecordingSink(std::string source, REFIID events, std::vector<std::string>* log)
      : EventSinkBase(events), source_(std::move(source)), log_(log) {}

  void CancelOn(DISPID event) { cancelOn_.insert(event); }
  // The dispatch arguments of the last event seen, each AddRef'd by the sink.
  std::vector<IDispatch*> LastObjects() const { return lastObjects_; }

  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    char id[16];
    std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(member));
    std::string entry = source_ + " " + id;
    ReleaseObjects();
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT& argument = params->rgvarg[i];
      entry += (i == 0 ? " " : ",") + TypeText(argument.vt);
      if (argument.vt == (VT_BOOL | VT_BYREF) && cancelOn_.count(member) != 0) *argument.pboolVal = VARIANT_TRUE;
      if (argument.vt == VT_DISPATCH && argument.pdispVal != nullptr) {
        argument.pdispVal->AddRef();
        lastObjects_.push_back(argument.pdispVal);
      }
    }
    log_->push_back(entry);
    return S_OK;
  }

 private:
  ~RecordingSink() { ReleaseObjects(); }
  void ReleaseObjects() {
    for (IDispatch* object : lastObjects_) object->Release();
    lastObjects_.clear();
  }

  const std::string source_;
  std::vector<std::string>* log_;
  std::set<DISPID> cancelOn_;
  std::vector<IDispatch*> lastObjects_;
};

// Finds the source's connection point for the interface and advises the sink (call on the
// user-interface thread).
inline HRESULT AdviseSink(IUnknown* source, REFIID events, IUnknown* sink, IConnectionPoint** point, DWORD* cookie) {
  Ref<IConnectionPointContainer> container;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, container.out_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = container->FindConnectionPoint(events, point))) return hr;
  return (*point)->Advise(sink, cookie);
}

}  // namespace outlooktest
