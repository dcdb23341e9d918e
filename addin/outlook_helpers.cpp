/*
 * Reaches the provider's private MAPI interfaces from Outlook's automation objects. Outlook
 * members are called by name through vnp::InvokeByName, and TakeDispatch or GetMapiObject turns
 * the returned VARIANT into a counted pointer that the caller releases. GetVnMapiMessage builds on
 * this: it reads the item's MAPIOBJECT, asks it for the provider's message interface and otherwise
 * opens the same entry id again through the explorer's current folder. Nothing is cached between
 * calls.
 */
#include "addin/outlook_helpers.h"

#include <cstring>

#include "vnoutlook/object_model_ids.h"

namespace {

// Success can still leave the object null, either with kNoOutlookObject (1, which FAILED does not
// catch) or when the member answers no dispatch object, so callers test the pointer as well as the
// result.
HRESULT GetDispatchMember(IDispatch* target, const WCHAR* name, WORD flags, IDispatch** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (target == nullptr) return kNoOutlookObject;
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = vnp::InvokeByName(target, name, flags, nullptr, 0, &value);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *object = TakeDispatch(value);
  return hr;
}

// The MAPI object through one typed item interface; S_FALSE when the item does not answer it.
HRESULT MapiObjectThrough(IDispatch* item, REFIID typed, IUnknown** mapiObject) {
  IDispatch* typedItem = nullptr;
  if (FAILED(item->QueryInterface(typed, reinterpret_cast<void**>(&typedItem))) || typedItem == nullptr) {
    // S_FALSE passes SUCCEEDED, so callers must compare the result with S_OK.
    return S_FALSE;
  }
  const HRESULT hr = GetMapiObject(typedItem, mapiObject);
  typedItem->Release();
  return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

HRESULT ItemMapiObject(IDispatch* item, const WCHAR* messageClass, IUnknown** mapiObject) {
  static constexpr const IID* kAnyItem[] = {&vnoutlook::IID_MailItem, &vnoutlook::IID_DocumentItem,
                                            &vnoutlook::IID_PostItem, &vnoutlook::IID_AppointmentItem};
  if (messageClass != nullptr) {
    // The class is compared whole and with case, and the one interface it selects is final: a
    // failure does not go on to the list above.
    const IID& only =
        lstrcmpW(messageClass, kDocumentMessageClass) == 0 ? vnoutlook::IID_DocumentItem : vnoutlook::IID_MailItem;
    return MapiObjectThrough(item, only, mapiObject) == S_OK ? S_OK : MAPI_E_NOT_FOUND;
  }
  for (const IID* typed : kAnyItem) {
    if (MapiObjectThrough(item, *typed, mapiObject) == S_OK) return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

// The copy's PR_ENTRYID opened as a provider message through the explorer's current folder.
HRESULT OpenThroughCurrentFolder(IDispatch* explorer, IMessage* copy, IVNMapiMessage** message) {
  IDispatch* folder = nullptr;
  HRESULT hr = GetDispatchMember(explorer, u"CurrentFolder", DISPATCH_PROPERTYGET, &folder);
  // A null explorer also ends here: GetDispatchMember answers 1 for it and leaves folder null.
  if (FAILED(hr) || folder == nullptr) return E_FAIL;
  IUnknown* folderObject = nullptr;
  hr = GetMapiObject(folder, &folderObject);
  folder->Release();
  if (FAILED(hr)) return E_FAIL;
  IVNMapiFolder* vnFolder = nullptr;
  hr = folderObject->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(&vnFolder));
  folderObject->Release();
  if (FAILED(hr) || vnFolder == nullptr) return E_UNEXPECTED;
  LPSPropValue entryId = nullptr;
  hr = HrGetOneProp(copy, PR_ENTRYID, &entryId);
  if (SUCCEEDED(hr)) {
    ULONG type = 0;
    hr = vnFolder->OpenEntry(entryId->Value.bin.cb, reinterpret_cast<LPENTRYID>(entryId->Value.bin.lpb),
                             &IID_IVNMapiMessage, 0, &type, reinterpret_cast<IUnknown**>(message));
    // The entry id lives in the property's buffer, so that is freed only after OpenEntry has used
    // it.
    MAPIFreeBuffer(entryId);
  }
  vnFolder->Release();
  return hr;
}

}  // namespace

IDispatch* TakeDispatch(VARIANT& value) {
  IDispatch* object = nullptr;
  if (value.vt == VT_DISPATCH && value.pdispVal != nullptr) {
    object = value.pdispVal;
    // VariantClear drops the variant's own reference, so the caller's must be taken first.
    object->AddRef();
  }
  VariantClear(&value);
  return object;
}

HRESULT GetMapiObject(IDispatch* object, IUnknown** mapiObject) {
  if (mapiObject == nullptr) return E_POINTER;
  *mapiObject = nullptr;
  if (object == nullptr) return E_POINTER;
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = vnp::InvokeByName(object, u"MAPIOBJECT", DISPATCH_PROPERTYGET, nullptr, 0, &value);
  if (SUCCEEDED(hr)) {
    // Both types keep their pointer in the same union and IDispatch derives from IUnknown, so
    // punkVal reads either. Other answers become E_NOINTERFACE, so success guarantees a non-null
    // object.
    if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal != nullptr) {
      *mapiObject = value.punkVal;
      (*mapiObject)->AddRef();
    } else {
      hr = E_NOINTERFACE;
    }
  }
  VariantClear(&value);
  return hr;
}

HRESULT GetVnMapiFolder(IDispatch* folder, IVNMapiFolder** vnFolder) {
  if (vnFolder == nullptr) return E_POINTER;
  *vnFolder = nullptr;
  IUnknown* mapiObject = nullptr;
  const HRESULT hr = GetMapiObject(folder, &mapiObject);
  if (FAILED(hr)) return hr;
  const HRESULT asked = mapiObject->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(vnFolder));
  mapiObject->Release();
  return SUCCEEDED(asked) && *vnFolder != nullptr ? S_OK : E_UNEXPECTED;
}

HRESULT GetVnMapiMessage(IDispatch* item, IDispatch* explorer, IVNMapiMessage** message, const WCHAR* messageClass) {
  if (message == nullptr) return E_POINTER;
  *message = nullptr;
  if (item == nullptr) return E_POINTER;
  IUnknown* mapiObject = nullptr;
  HRESULT hr = ItemMapiObject(item, messageClass, &mapiObject);
  if (FAILED(hr)) return hr;
  IMessage* copy = nullptr;
  hr = mapiObject->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&copy));
  mapiObject->Release();
  if (FAILED(hr) || copy == nullptr) return E_UNEXPECTED;
  // The item's own object may already be the provider's message; only otherwise is the explorer
  // needed.
  if (SUCCEEDED(copy->QueryInterface(IID_IVNMapiMessage, reinterpret_cast<void**>(message))) && *message != nullptr) {
    copy->Release();
    return S_OK;
  }
  *message = nullptr;
  hr = OpenThroughCurrentFolder(explorer, copy, message);
  copy->Release();
  return hr;
}

HRESULT GetActiveExplorer(IDispatch* application, IDispatch** explorer) {
  // ActiveExplorer is a method in Outlook's object model, unlike the Inspectors property, and
  // answers no object when no explorer window is open.
  return GetDispatchMember(application, u"ActiveExplorer", DISPATCH_METHOD, explorer);
}

HRESULT GetInspectors(IDispatch* application, IDispatch** inspectors) {
  return GetDispatchMember(application, u"Inspectors", DISPATCH_PROPERTYGET, inspectors);
}

void GetUpperUserName(char (&buffer)[kUpperUserNameBytes]) {
  std::memset(buffer, 0, sizeof(buffer));
  DWORD size = sizeof(buffer);
  // The size counts the terminating zero, so 31 characters fit; a longer name makes the call fail
  // and leaves the buffer all zeros.
  if (!GetUserNameA(buffer, &size)) std::memset(buffer, 0, sizeof(buffer));
  for (char& c : buffer) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}
