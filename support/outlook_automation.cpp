/*
 * Reaches Outlook by late binding: a member is resolved to its DISPID, the arguments are laid out
 * for IDispatch, and the answer is read before the helper holding it goes away. The Disp wrappers
 * that invoke go through CallMember, directly or by way of CallForObject or GetProperty, and
 * supply a small function that takes what they need from the result. The last two functions work
 * on the client's item interface instead and share no state with the rest.
 */
#include "support/outlook_automation.h"

#include <new>

#include "platform/ole/bstr.h"
#include "platform/ole/com.h"
#include "platform/win32/kernel/datetime.h"
#include "support/interface_refs.h"
#include "support/system_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

constexpr const OLECHAR* kOutlookApplicationProgId = u"Outlook.Application";

// Resolves the member and invokes it with `arguments` (caller's order) through a helper on
// this stack; after a successful invoke `take` reads the result and answers the HRESULT.
template <typename Take>
HRESULT CallMember(IDispatch* object, const DispMember& member, WORD flags, const VARIANT* arguments,
                   UINT argumentCount, Take take) {
  if (!object) return E_POINTER;
  DISPID id = DISPID_UNKNOWN;
  const HRESULT resolved = DispResolveName(object, member, &id);
  if (FAILED(resolved)) return resolved;
  CDispatchHelper call(id, flags, argumentCount);
  // Without an argument array SetArgument answers false, and Invoke then reports E_OUTOFMEMORY, so
  // the answer needs no check here.
  for (UINT position = 0; position < argumentCount; ++position) call.SetArgument(position, arguments[position]);
  const HRESULT invoked = call.Invoke(object);
  if (FAILED(invoked)) return invoked;
  // `call` clears its result on return, so `take` must add a reference to, copy or move out
  // whatever has to outlive this line.
  return take(invoked, call.Result());
}

HRESULT KeepInvokeResult(HRESULT invoked, VARIANT&) { return invoked; }

// The object a call answered, handed out with a reference added; S_FALSE and null without one.
HRESULT CallForObject(IDispatch* object, const DispMember& member, WORD flags, const VARIANT* arguments,
                      UINT argumentCount, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return CallMember(object, member, flags, arguments, argumentCount, [out](HRESULT invoked, VARIANT& result) {
    // An answer of no object can arrive as VT_DISPATCH with a null pointer, so the type alone does
    // not prove that there is one.
    if (result.vt != VT_DISPATCH || !result.pdispVal) return S_FALSE;
    *out = result.pdispVal;
    (*out)->AddRef();
    return invoked;
  });
}

template <typename Take>
HRESULT GetProperty(IDispatch* object, const DispMember& member, Take take) {
  return CallMember(object, member, DISPATCH_PROPERTYGET, nullptr, 0, take);
}

// Borrows `text` without copying it: the BSTR must stay alive through the call, and the VARIANT is
// not cleared.
VARIANT BstrArgument(BSTR text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  return value;
}

}  // namespace

CDispatchHelper::CDispatchHelper(DISPID member, WORD flags, UINT argumentCount) : member_(member), flags_(flags) {
  // Set up in every case, because the destructor clears the result even when no Invoke took place.
  VariantInit(&result_);
  if (argumentCount > 0) {
    params_.rgvarg = new (std::nothrow) VARIANT[argumentCount];
    if (params_.rgvarg) {
      // A position the caller leaves unset goes out as VT_EMPTY instead of stray memory.
      for (UINT index = 0; index < argumentCount; ++index) VariantInit(&params_.rgvarg[index]);
      params_.cArgs = argumentCount;
    } else {
      allocationFailed_ = true;
    }
  }
  // A property put must name its value argument DISPID_PROPERTYPUT. The pointer leads into this
  // object, so a bitwise copy of the helper would still refer to the first one.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params_.rgdispidNamedArgs = &namedArgument_;
    params_.cNamedArgs = 1;
  }
}

CDispatchHelper::~CDispatchHelper() {
  delete[] params_.rgvarg;  // the arguments are the caller's
  VariantClear(&result_);
  // A server that raises an exception fills these strings, and the caller of Invoke has to free
  // them; they start null, which SysFreeString accepts.
  SysFreeString(exception_.bstrSource);
  SysFreeString(exception_.bstrDescription);
  SysFreeString(exception_.bstrHelpFile);
}

bool CDispatchHelper::SetArgument(UINT position, const VARIANT& value) {
  if (position >= params_.cArgs) return false;
  // With two arguments, position 0 lands in slot 1 and position 1 in slot 0. A put's value, given
  // last, lands in slot 0, where the named argument is expected.
  params_.rgvarg[params_.cArgs - 1 - position] = value;  // IDispatch takes the last argument first
  return true;
}

HRESULT CDispatchHelper::Invoke(IDispatch* object) {
  if (!object) return E_POINTER;
  // cArgs is 0 after a failed allocation, so going on would call the member without its arguments.
  if (allocationFailed_) return E_OUTOFMEMORY;
  try {
    return object->Invoke(member_, IID_NULL, 0, flags_, &params_, &result_, &exception_, &argumentError_);
  } catch (...) {
    // Outlook raising inside the call must not unwind through the caller's COM boundary.
    return E_FAIL;
  }
}

HRESULT DispResolveName(IDispatch* object, const DispMember& member, DISPID* id) {
  if (!object || !id) return E_POINTER;
  if (!member.name) {
    *id = member.id;
    return S_OK;
  }
  auto* name = const_cast<LPOLESTR>(member.name);
  return object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, id);
}

HRESULT DispCallDisplay(IDispatch* object) {
  return CallMember(object, u"Display", DISPATCH_METHOD, nullptr, 0, KeepInvokeResult);
}

HRESULT DispGetAttachments(IDispatch* item, IDispatch** attachments) {
  return CallForObject(item, u"Attachments", DISPATCH_PROPERTYGET, nullptr, 0, attachments);
}

HRESULT DispCallWithTwoBstr(IDispatch* object, const DispMember& member, BSTR first, BSTR second,
                            IDispatch** result) {
  const VARIANT arguments[] = {BstrArgument(first), BstrArgument(second)};
  return CallForObject(object, member, DISPATCH_METHOD, arguments, 2, result);
}

HRESULT DispGetNameSpace(IDispatch* application, BSTR type, IDispatch** nameSpace) {
  const VARIANT argument = BstrArgument(type);
  return CallForObject(application, u"GetNameSpace", DISPATCH_METHOD, &argument, 1, nameSpace);
}

HRESULT DispGetDefaultFolder(IDispatch* nameSpace, LONG folderNumber, IDispatch** folder) {
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_I4;
  argument.lVal = folderNumber;
  return CallForObject(nameSpace, u"GetDefaultFolder", DISPATCH_METHOD, &argument, 1, folder);
}

HRESULT DispPickFolder(IDispatch* nameSpace, IDispatch** folder) {
  return CallForObject(nameSpace, u"PickFolder", DISPATCH_METHOD, nullptr, 0, folder);
}

HRESULT DispGetBstrProperty(IDispatch* object, const DispMember& member, BString& value) {
  return GetProperty(object, member, [&value](HRESULT invoked, VARIANT& result) {
    if (result.vt != VT_BSTR) return E_UNEXPECTED;
    *value.Receive() = result.bstrVal;  // moved: the result no longer owns it
    // Left as VT_BSTR, the result would be cleared by the helper's destructor, freeing the string
    // that `value` now holds.
    result.vt = VT_EMPTY;
    result.bstrVal = nullptr;
    return invoked;
  });
}

HRESULT DispGetCount(IDispatch* collection, LONG* count) {
  if (!count) return E_POINTER;
  return GetProperty(collection, u"Count", [count](HRESULT invoked, VARIANT& result) {
    if (result.vt != VT_I4) return E_UNEXPECTED;
    *count = result.lVal;
    return invoked;
  });
}

HRESULT DispGetStringProperty(IDispatch* object, const DispMember& member, VARIANT* value) {
  if (!value) return E_POINTER;
  return GetProperty(object, member, [value](HRESULT invoked, VARIANT& result) {
    // VariantCopy clears its destination first, so `value` must be an initialised VARIANT.
    return result.vt == VT_BSTR ? VariantCopy(value, &result) : invoked;
  });
}

HRESULT SetOutlookApplication(IDispatch** slot, IUnknown* object) {
  if (!slot) return E_POINTER;
  // The slot is emptied before the query, so `object` needs a reference that does not depend on
  // the slot.
  ReleaseAndClear(*slot);
  if (!object) return S_FALSE;
  const HRESULT result = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(slot));
  if (FAILED(result)) *slot = nullptr;
  return result;
}

HRESULT CreateOutlookApplication(IDispatch** application) {
  if (!application) return E_POINTER;
  *application = nullptr;
  CLSID clsid{};
  const HRESULT found = CLSIDFromProgID(kOutlookApplicationProgId, &clsid);
  if (FAILED(found)) return found;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(application));
}

// An answer of 0 means either that the old word was 0 or that it could not be read, in which case
// nothing is written.
ULONG ItemSetFlagBits(IItemObj* item, ULONG bits, ULONG mask) {
  ULONG old = 0;
  // Without the old word a write would clear every other flag of the item.
  if (!item || FAILED(item->GetFlagWord(&old))) return 0;
  // With old 0xC, mask 0x4 and bits 0x1 the new word is 0x9. Bits outside the mask are set as
  // well; the mask decides only what is cleared.
  item->SetFlagWord((old & ~mask) | bits);
  return old;
}

HRESULT ItemGetServer(IItemObj* item, IItemObj** server) {
  if (!item || !server) return E_POINTER;
  *server = nullptr;
  HeldRef<IItemCollection> related;
  const HRESULT got = item->GetRelatedObjects(kRelatedServerObjects, related.out());
  if (FAILED(got)) return got;
  if (!related) return E_UNEXPECTED;
  // Starts as true, so a Reset that succeeds without writing it counts as an empty collection.
  VARIANT_BOOL atEnd = VARIANT_TRUE;
  if (FAILED(related->Reset(&atEnd)) || atEnd != VARIANT_FALSE) return E_UNEXPECTED;
  return related->Next(&atEnd, server);
}
