// RTFSync: keeping a message's plain body (PR_BODY) and its compressed RTF in step.
#include <cstring>

#include "mapi/rtf/rtf_codec.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "mapi/rtf/stream_bytes.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"
#include "platform/mapi/base/helpers.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/mapi/base/tags.h"

namespace vnp::mapi {
namespace {

// A property's bytes: through a stream when the object offers one (large values), else GetProps.
HRESULT ReadPropertyBytes(IMAPIProp* object, ULONG tag, std::vector<BYTE>* bytes) {
  bytes->clear();
  LPUNKNOWN unknown = nullptr;
  // The stream is only a preference. If OpenProperty fails for whatever reason, HrGetOneProp
  // decides the result, which is how a missing property reaches the callers as MAPI_E_NOT_FOUND.
  if (SUCCEEDED(object->OpenProperty(tag, &IID_IStream, 0, 0, &unknown)) && unknown != nullptr) {
    IStream* stream = nullptr;
    HRESULT hr = unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    // Released before the result is checked, so both outcomes drop this reference; the IStream has
    // its own.
    unknown->Release();
    if (FAILED(hr)) return hr;
    hr = ReadWholeStream(stream, bytes);
    stream->Release();
    return hr;
  }
  LPSPropValue value = nullptr;
  HRESULT hr = HrGetOneProp(object, tag, &value);
  if (FAILED(hr)) return hr;
  // Only binary and Unicode values are copied. A tag of another type would give S_OK with no
  // bytes, so a new caller with one needs a branch here.
  if (PROP_TYPE(tag) == PT_BINARY) {
    bytes->assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  } else if (PROP_TYPE(tag) == PT_UNICODE) {
    size_t length = 0;
    while (value->Value.lpszW[length] != 0) ++length;
    const auto* begin = reinterpret_cast<const BYTE*>(value->Value.lpszW);
    bytes->assign(begin, begin + length * sizeof(WCHAR));
  }
  MAPIFreeBuffer(value);
  return S_OK;
}

// A missing body is not an error: it gives S_OK, an empty string and *present false, which RTFSync
// tells apart from a body that exists but is empty.
HRESULT ReadBody(IMAPIProp* object, std::u16string* body, bool* present) {
  std::vector<BYTE> bytes;
  HRESULT hr = ReadPropertyBytes(object, PR_BODY_W, &bytes);
  *present = SUCCEEDED(hr);
  body->clear();
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  // The division drops an odd last byte: 7 bytes give 3 units.
  body->resize(bytes.size() / sizeof(WCHAR));
  if (!body->empty()) std::memcpy(body->data(), bytes.data(), body->size() * sizeof(WCHAR));
  while (!body->empty() && body->back() == 0) body->pop_back();  // a stream may keep the terminator
  return S_OK;
}

// Follows the contract of ReadBody for a missing property. A blob that does not decode is an
// error, and it stops RTFSync before it writes, even when only the body is said to have changed.
HRESULT ReadRtfText(IMAPIProp* object, std::u16string* text, bool* present) {
  std::vector<BYTE> blob;
  HRESULT hr = ReadPropertyBytes(object, PR_RTF_COMPRESSED, &blob);
  *present = SUCCEEDED(hr);
  text->clear();
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  std::vector<BYTE> rtf;
  if (FAILED(hr = DecompressRtf(blob.data(), blob.size(), &rtf))) return hr;
  *text = PlainTextFromRtf(rtf.data(), rtf.size());
  return S_OK;
}

HRESULT WriteBody(IMAPIProp* object, const std::u16string& body) {
  // The copy supplies the non-const, null-terminated pointer that lpszW takes, and must live until
  // HrSetOneProp returns.
  std::u16string terminated = body;
  SPropValue value{};
  value.ulPropTag = PR_BODY_W;
  value.Value.lpszW = terminated.data();
  return HrSetOneProp(object, &value);
}

// Builds new RTF from the text alone, so formatting in the earlier RTF is not carried over.
// RTFSync calls this only when the RTF is absent or its text differs from the body.
HRESULT WriteRtf(IMAPIProp* object, const std::u16string& body) {
  const std::vector<BYTE> rtf = RtfFromPlainText(body);
  std::vector<BYTE> blob = CompressRtf(rtf.data(), rtf.size());
  SPropValue value{};
  value.ulPropTag = PR_RTF_COMPRESSED;
  value.Value.bin.cb = static_cast<ULONG>(blob.size());
  value.Value.bin.lpb = blob.data();
  return HrSetOneProp(object, &value);
}

HRESULT MarkInSync(IMAPIProp* object, BOOL* updated) {
  LPSPropValue current = nullptr;
  // A flag that cannot be read is treated as not set and is written below.
  if (SUCCEEDED(HrGetOneProp(object, PR_RTF_IN_SYNC, &current))) {
    const bool inSync = current->Value.b != 0;
    MAPIFreeBuffer(current);
    if (inSync) return S_OK;
  }
  SPropValue value{};
  value.ulPropTag = PR_RTF_IN_SYNC;
  value.Value.b = TRUE;
  HRESULT hr = HrSetOneProp(object, &value);
  // Only ever raises *updated, so a TRUE set by RTFSync for a body or RTF write survives when the
  // flag was already in place.
  if (SUCCEEDED(hr)) *updated = TRUE;
  return hr;
}

}  // namespace
}  // namespace vnp::mapi

extern "C" HRESULT RTFSync(LPMESSAGE lpMessage, ULONG ulFlags, BOOL* lpfMessageUpdated) {
  using namespace vnp::mapi;
  if (lpMessage == nullptr || lpfMessageUpdated == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lpfMessageUpdated = FALSE;
  if ((ulFlags & ~(RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED)) != 0) return MAPI_E_UNKNOWN_FLAGS;
  std::u16string body, rtfText;
  bool hasBody = false, hasRtf = false;
  // Both sides are read before either is written, so a read error leaves the message unchanged.
  HRESULT hr = ReadBody(lpMessage, &body, &hasBody);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ReadRtfText(lpMessage, &rtfText, &hasRtf))) return hr;
  // The RTF is the master when it changed (also when both are said to have changed).
  if ((ulFlags & RTF_SYNC_RTF_CHANGED) != 0) {
    // Requiring hasRtf keeps a missing RTF from emptying the body. With RTF text "Hi" and body
    // "Hello" the body becomes "Hi"; equal texts write nothing.
    if (hasRtf && (!hasBody || body != rtfText)) {
      if (FAILED(hr = WriteBody(lpMessage, rtfText))) return hr;
      *lpfMessageUpdated = TRUE;
    }
  } else if ((ulFlags & RTF_SYNC_BODY_CHANGED) != 0) {
    // The mirror case: a missing body does not replace the RTF, and equal text keeps the existing
    // RTF with its formatting.
    if (hasBody && (!hasRtf || body != rtfText)) {
      if (FAILED(hr = WriteRtf(lpMessage, body))) return hr;
      *lpfMessageUpdated = TRUE;
    }
  }
  // With no flags the call reads and decodes both sides but writes nothing, not even the sync
  // mark.
  if (ulFlags != 0 && (hasRtf || hasBody)) hr = MarkInSync(lpMessage, lpfMessageUpdated);
  // Success codes other than S_OK, such as warnings, are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}
