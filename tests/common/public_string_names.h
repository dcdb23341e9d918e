// Outlook's own fields on a MAPI object: names of the public-strings set (PS_PUBLIC_STRINGS)
// mapped to tags, and text values read back by tag.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vntest {

inline const GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The tag of the public-strings name on the object (PT_UNICODE); 0 when it has none (the
// cache answers an unmapped name with the tag 0 and MAPI_W_ERRORS_RETURNED).
inline ULONG PublicStringTag(IMAPIProp* object, const char16_t* name, ULONG flags) {
  MAPINAMEID nameId{};
  nameId.lpguid = const_cast<GUID*>(&kPublicStrings);
  nameId.ulKind = MNID_STRING;
  nameId.Kind.lpwstrName = const_cast<LPWSTR>(name);
  LPMAPINAMEID names[] = {&nameId};
  LPSPropTagArray tags = nullptr;
  const HRESULT hr = object->GetIDsFromNames(1, names, flags, &tags);
  ULONG tag = 0;
  if (SUCCEEDED(hr) && tags && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR &&
      PROP_ID(tags->aulPropTag[0]) != 0)
    tag = PROP_TAG(PT_UNICODE, PROP_ID(tags->aulPropTag[0]));
  MAPIFreeBuffer(tags);
  return tag;
}

// The object's text value of the tag; "<none>" when it has none.
inline std::u16string TextOf(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  if (HrGetOneProp(object, tag, &value) != S_OK) return u"<none>";
  std::u16string text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

}  // namespace vntest
