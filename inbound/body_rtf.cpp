#include "inbound/body_rtf.h"

#include <string>

#include "storekit/cache/standalone_messages.h"
#include "messages/pages/summary_bodies.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"
#include "support/interface_refs.h"

HRESULT AddHtmlBodyAsRtf(MAPIPropValues& values, std::u16string_view html) {
  const std::string rtf = EncapsulateHtmlInRtf(html);
  HeldRef<IStream> compressed;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, compressed.out());
  if (FAILED(hr)) return hr;
  HeldRef<IStream> plain;
  hr = WrapCompressedRTFStream(compressed.get(), MAPI_MODIFY, plain.out());
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = plain->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &written);
  if (FAILED(hr)) return hr;
  if (written != rtf.size()) return E_OUTOFMEMORY;
  hr = plain->Commit(STGC_DEFAULT);
  if (FAILED(hr)) return hr;
  const LARGE_INTEGER start{};
  hr = compressed->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  return values.AddFromStream(PR_RTF_COMPRESSED, compressed.get());
}

HRESULT AddPlainBodyAsRtf(MAPIPropValues& values, MAPIMsgSession& session, std::u16string_view text) {
  HeldRef<IMessage> scratch;
  HRESULT hr = session.CreateMessageOnMemory(scratch.out());
  if (FAILED(hr)) return hr;
  std::u16string body(text);
  SPropValue value{};
  value.ulPropTag = PR_BODY_W;
  value.Value.lpszW = body.data();
  hr = HrSetOneProp(scratch.get(), &value);
  if (FAILED(hr)) return hr;
  BOOL updated = FALSE;
  hr = RTFSync(scratch.get(), RTF_SYNC_BODY_CHANGED, &updated);
  if (FAILED(hr)) return hr;
  HeldRef<IStream> rtf;
  hr = scratch->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(rtf.out()));
  if (FAILED(hr)) return hr;
  return values.AddFromStream(PR_RTF_COMPRESSED, rtf.get());
}
