// A message's bodies written as Outlook writes them: RTF through the compressed-RTF stream,
// HTML and plain text as properties.
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi.h"
#include "platform/mapi/rtf/rtf.h"

namespace vntest {

inline HRESULT WriteRtf(IMessage* message, std::string_view rtf) {
  IStream* property = nullptr;
  HRESULT hr = message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, reinterpret_cast<LPUNKNOWN*>(&property));
  if (FAILED(hr)) return hr;
  IStream* plain = nullptr;
  hr = WrapCompressedRTFStream(property, MAPI_MODIFY, &plain);
  if (SUCCEEDED(hr)) {
    ULONG written = 0;
    hr = plain->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &written);
    if (SUCCEEDED(hr)) hr = plain->Commit(0);
    plain->Release();
  }
  if (SUCCEEDED(hr)) hr = property->Commit(0);
  property->Release();
  return hr;
}

inline HRESULT WriteBytes(IMessage* message, ULONG tag, std::string_view bytes) {
  SPropValue value{};
  value.ulPropTag = tag;
  std::u16string wide;
  std::string narrow(bytes);
  switch (PROP_TYPE(tag)) {
    case PT_BINARY:
      value.Value.bin.cb = static_cast<ULONG>(bytes.size());
      value.Value.bin.lpb = reinterpret_cast<BYTE*>(narrow.data());
      break;
    case PT_UNICODE:
      for (const unsigned char c : bytes) wide += static_cast<char16_t>(c);  // Latin-1
      value.Value.lpszW = wide.data();
      break;
    default:
      value.Value.lpszA = narrow.data();
  }
  return message->SetProps(1, &value, nullptr);
}

struct BodySource {
  ULONG tag;  // PR_RTF_COMPRESSED: the text is the RTF
  std::string_view text;
};

// Writes each source in order: the RTF for PR_RTF_COMPRESSED, else the property.
template <typename Sources>
HRESULT WriteBodySources(IMessage* message, const Sources& sources) {
  for (const BodySource& source : sources) {
    const HRESULT hr =
        source.tag == PR_RTF_COMPRESSED ? WriteRtf(message, source.text) : WriteBytes(message, source.tag, source.text);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace vntest
