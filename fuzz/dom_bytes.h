// The bytes of an input loaded into a new DOM document, for targets that walk replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/msxml.h"

namespace vnfuzz {

// A new document; the test stops when none can be made.
inline IXMLDOMDocument* NewDomDocument() {
  IXMLDOMDocument* document = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(&document))))
    abort();
  return document;
}

// Loads the bytes into the document: the load's result, with whether it parsed.
inline HRESULT LoadDomBytes(IXMLDOMDocument* document, const uint8_t* data, size_t size, VARIANT_BOOL* loaded) {
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_ARRAY | VT_UI1;
  source.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  void* bytes = nullptr;
  SafeArrayAccessData(source.parray, &bytes);
  if (size) memcpy(bytes, data, size);
  SafeArrayUnaccessData(source.parray);
  *loaded = VARIANT_FALSE;
  const HRESULT hr = document->load(source, loaded);
  VariantClear(&source);
  return hr;
}

}  // namespace vnfuzz
