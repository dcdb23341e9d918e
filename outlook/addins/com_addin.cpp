/*
 * Gives an add-in the COMAddIn object that describes it, as an IDispatch whose members are found
 * by name in a table and served by InvokeMember. The loader creates it before OnConnection, marks
 * it connected afterwards and detaches it on release. Setting Connect to false runs the loader's
 * callback, which comes back into this object through SetComAddInConnected and DetachComAddIn
 * before it returns. The add-in may hold the object longer than the loader does, so detaching
 * drops the callback and the stored object.
 */
#include "addins/com_addin.h"

#include <new>

#include "object_model/com_unknown.h"

namespace vnoutlook {
namespace {

constexpr DISPID kProgId = 1;
constexpr DISPID kDescription = 2;
constexpr DISPID kConnect = 3;
constexpr DISPID kObject = 4;
constexpr DISPID kGuid = 5;

const vnp::DispatchMember kComAddInMembers[] = {
    {u"ProgId", kProgId}, {u"Description", kDescription}, {u"Connect", kConnect},
    {u"Object", kObject}, {u"Guid", kGuid},
};
// A new member needs both an entry in this table and a case in InvokeMember.
const vnp::DispatchMembers kComAddInMemberTable(kComAddInMembers);

}  // namespace

class ComAddInObject final : public UnknownImpl<vnp::DispatchImpl<IDispatch>, IID_IDispatch> {
 public:
  ComAddInObject(const std::u16string& progId, const std::u16string& description, REFCLSID clsid,
                 std::function<HRESULT()> disconnect)
      : UnknownImpl(kComAddInMemberTable),
        progId_(progId),
        description_(description),
        clsid_(clsid),
        disconnect_(std::move(disconnect)) {}
  ~ComAddInObject() override { SetObject(nullptr); }

  void SetConnected(bool connected) { connected_ = connected; }
  void Detach() {
    disconnect_ = nullptr;
    SetObject(nullptr);
  }

 private:
  void SetObject(IDispatch* object) {
    // The new object is referenced before the old one is released, so storing the same object
    // again cannot destroy it.
    if (object != nullptr) object->AddRef();
    if (object_ != nullptr) object_->Release();
    object_ = object;
  }

  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    switch (member) {
      case kProgId:
        return call.IsPropertyGet() ? call.ReturnString(progId_.c_str()) : DISP_E_MEMBERNOTFOUND;
      case kGuid: {
        if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
        OLECHAR text[CHARS_IN_GUID];
        StringFromGUID2(clsid_, text, CHARS_IN_GUID);
        return call.ReturnString(text);
      }
      case kDescription: {
        if (call.IsPropertyGet()) return call.ReturnString(description_.c_str());
        VARIANT value;
        HRESULT hr = call.GetPutValue(VT_BSTR, &value);
        if (FAILED(hr)) return hr;
        // A null BSTR is a valid empty string in COM, but std::u16string cannot take a null
        // pointer.
        description_ = value.bstrVal != nullptr ? value.bstrVal : u"";
        VariantClear(&value);
        return S_OK;
      }
      case kConnect: {
        if (call.IsPropertyGet()) return call.ReturnBool(connected_);
        VARIANT value;
        HRESULT hr = call.GetPutValue(VT_BOOL, &value);
        if (FAILED(hr)) return hr;
        // Only a disconnection is offered: connecting again is a start-up of its own.
        if (value.boolVal != VARIANT_FALSE) return connected_ ? S_OK : E_NOTIMPL;
        if (!connected_ || !disconnect_) return S_OK;
        // Runs a copy, because the callback ends in Detach, which clears disconnect_ and would
        // destroy the function while it is still running.
        std::function<HRESULT()> disconnect = disconnect_;
        return disconnect();
      }
      case kObject: {
        if (call.IsPropertyGet()) return call.ReturnDispatch(object_);
        VARIANT value;
        HRESULT hr = call.GetPutValue(VT_DISPATCH, &value);
        if (FAILED(hr)) return hr;
        // SetObject takes its own reference, so clearing the variant gives back only the one the
        // variant held.
        SetObject(value.pdispVal);
        VariantClear(&value);
        return S_OK;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  std::u16string progId_;
  std::u16string description_;
  CLSID clsid_;
  std::function<HRESULT()> disconnect_;
  bool connected_ = false;
  IDispatch* object_ = nullptr;
};

ComAddInObject* NewComAddIn(const std::u16string& progId, const std::u16string& description, REFCLSID clsid,
                            std::function<HRESULT()> disconnect) {
  // Null when memory runs out, which Connect turns into E_OUTOFMEMORY. The caller owns the result
  // and gives it back with Release.
  return new (std::nothrow) ComAddInObject(progId, description, clsid, std::move(disconnect));
}

// The class is defined only in this file, so other code needs this function for the conversion. No
// reference is added.
IDispatch* ComAddInDispatch(ComAddInObject* object) { return object; }
void SetComAddInConnected(ComAddInObject* object, bool connected) { object->SetConnected(connected); }
void DetachComAddIn(ComAddInObject* object) { object->Detach(); }

}  // namespace vnoutlook
