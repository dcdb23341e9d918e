// ProgIDs: HKCR\<ProgID>\CLSID, following HKCR\<ProgID>\CurVer when the ProgID has no
// CLSID of its own, and back through HKCR\CLSID\{clsid}\ProgID. CLSIDFromString lives here
// because it accepts a ProgID as well.
#include <cstring>
#include <string>

#include "ole/registry_values.h"
#include "platform/ole/com.h"

namespace {

// CurVer chains are short; a cycle must not hang the lookup.
constexpr int kMaxCurVerHops = 8;

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  // The ProgID's own CLSID; a version-independent ProgID without one defers to its CurVer.
  std::u16string name = progId;
  std::u16string text = vnp::ReadClassesRootString(name + u"\\CLSID");
  for (int hop = 0; text.empty() && hop < kMaxCurVerHops; ++hop) {
    name = vnp::ReadClassesRootString(name + u"\\CurVer");
    if (name.empty()) break;
    text = vnp::ReadClassesRootString(name + u"\\CLSID");
  }
  if (text.empty()) return CO_E_CLASSSTRING;
  // Only the braced form: a ProgID naming another ProgID is not followed.
  if (text[0] != u'{' || FAILED(IIDFromString(text.c_str(), clsid))) {
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  OLECHAR clsidText[CHARS_IN_GUID];
  StringFromGUID2(clsid, clsidText, CHARS_IN_GUID);
  std::u16string name = vnp::ReadClassesRootString(std::u16string(u"CLSID\\") + clsidText + u"\\ProgID");
  if (name.empty()) return REGDB_E_CLASSNOTREG;
  const size_t bytes = (name.size() + 1) * sizeof(OLECHAR);
  *progId = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (*progId == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*progId, name.c_str(), bytes);
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  if (SUCCEEDED(IIDFromString(text, clsid))) return S_OK;
  // Not a braced identifier: a ProgID, unless it was meant as an identifier.
  if (text[0] != u'{' && SUCCEEDED(CLSIDFromProgID(text, clsid))) return S_OK;
  *clsid = CLSID_NULL;
  return CO_E_CLASSSTRING;
}
