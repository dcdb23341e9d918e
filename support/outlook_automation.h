// Late-bound calls into Outlook's object model. Every call goes through one CDispatchHelper
// that wraps a single IDispatch::Invoke, so that a failure in Outlook, including an exception
// raised inside the call, comes back as an HRESULT. Also the creation of the Outlook
// Application object by its ProgID, and two calls over the desktop client's item interface.
//
// The Outlook objects are used on the thread that obtained them; nothing here locks.
#pragma once

#include "platform/ole/dispatch.h"
#include "platform/ole/variant.h"

class BString;
struct IItemObj;

// Related-object kind whose first object is the item's server object.
constexpr LONG kRelatedServerObjects = 1;

// One Invoke: the parameters, the result, the exception information and the argument-error
// index. Arguments are set by the caller and stay the caller's: the helper copies the VARIANT
// structures only and never clears them. The result is cleared by the destructor.
class CDispatchHelper {
 public:
  CDispatchHelper(DISPID member, WORD flags, UINT argumentCount);
  CDispatchHelper(const CDispatchHelper&) = delete;
  CDispatchHelper& operator=(const CDispatchHelper&) = delete;
  virtual ~CDispatchHelper();

  // The argument at `position`, in the caller's order (the first argument is 0); a property
  // put's value is its last argument. False when the position is out of range.
  bool SetArgument(UINT position, const VARIANT& value);
  // IDispatch::Invoke's result; E_FAIL when an exception is raised inside the call,
  // E_OUTOFMEMORY when the argument array could not be allocated.
  HRESULT Invoke(IDispatch* object);

  VARIANT& Result() { return result_; }
  const EXCEPINFO& Exception() const { return exception_; }
  UINT ArgumentError() const { return argumentError_; }

 private:
  DISPID namedArgument_ = DISPID_PROPERTYPUT;
  DISPPARAMS params_{};
  VARIANT result_;
  EXCEPINFO exception_{};
  UINT argumentError_ = static_cast<UINT>(-1);
  DISPID member_;
  WORD flags_;
  bool allocationFailed_ = false;
};

// A member given by name (resolved with GetIDsOfNames) or by its DISPID (used directly).
struct DispMember {
  DispMember(const OLECHAR* memberName) : name(memberName) {}  // NOLINT: either form reads naturally
  DispMember(DISPID memberId) : id(memberId) {}                 // NOLINT
  const OLECHAR* name = nullptr;
  DISPID id = DISPID_UNKNOWN;
};

// The member's DISPID; GetIDsOfNames' failure (IID_NULL, LOCALE_SYSTEM_DEFAULT) for a name.
HRESULT DispResolveName(IDispatch* object, const DispMember& member, DISPID* id);

// The calls below resolve their member first and, when that fails, return its failure without
// invoking. Object results are handed out with a reference added; S_FALSE and null when the
// call answered no object. The invoke's failure otherwise.
HRESULT DispCallDisplay(IDispatch* object);
HRESULT DispGetAttachments(IDispatch* item, IDispatch** attachments);
// Used for "GetItemFromID" and "GetFolderFromID" (entry identifier, then store identifier).
HRESULT DispCallWithTwoBstr(IDispatch* object, const DispMember& member, BSTR first, BSTR second,
                            IDispatch** result);
HRESULT DispGetNameSpace(IDispatch* application, BSTR type, IDispatch** nameSpace);
HRESULT DispGetDefaultFolder(IDispatch* nameSpace, LONG folderNumber, IDispatch** folder);
// S_FALSE and null when the user cancelled.
HRESULT DispPickFolder(IDispatch* nameSpace, IDispatch** folder);
// A VT_BSTR property moved into the caller's holder; E_UNEXPECTED for any other type.
HRESULT DispGetBstrProperty(IDispatch* object, const DispMember& member, BString& value);
// A VT_I4 "Count"; E_UNEXPECTED for any other type.
HRESULT DispGetCount(IDispatch* collection, LONG* count);
// A VT_BSTR property copied into `value` (VariantCopy's result); any other type leaves `value`
// untouched and the invoke's result is returned.
HRESULT DispGetStringProperty(IDispatch* object, const DispMember& member, VARIANT* value);

// Releases the Application object held in `slot` and keeps the IDispatch of `object` instead
// (the QueryInterface result; the slot stays null when it fails). Without an object the slot
// is only emptied: S_FALSE.
HRESULT SetOutlookApplication(IDispatch** slot, IUnknown* object);

// CLSIDFromProgID("Outlook.Application"), then CoCreateInstance in-process or local server
// for IDispatch. *application is null unless S_OK.
HRESULT CreateOutlookApplication(IDispatch** application);

// Writes (old AND NOT mask) OR bits into the item's flag word and returns the old word.
ULONG ItemSetFlagBits(IItemObj* item, ULONG bits, ULONG mask);
// The first related object of kind kRelatedServerObjects; E_UNEXPECTED when the collection
// cannot be reset or holds none, the client's failure otherwise.
HRESULT ItemGetServer(IItemObj* item, IItemObj** server);
