// A message's body and RTF kept in step by RTFSync, both from outside bytes:
//   byte 0   the RTFSync flags (bit 0 RTF changed, bit 1 body changed) and, in bit 2, whether
//            the RTF bytes are the stored compressed value as they stand (else plain RTF
//            written through WrapCompressedRTFStream)
//   byte 1   the length of the body part
//   then     the body (each byte one UTF-16 unit), then the RTF bytes
// The message is a fresh one on memory; every answer is accepted, nothing may break.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mapi.h"
#include "platform/storage.h"
#include "fuzz/msg_session.h"

namespace {

constexpr uint8_t kFlagMask = RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED;
constexpr uint8_t kRawCompressed = 0x4;
constexpr size_t kHeaderSize = 2;
constexpr DWORD kCreateMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;


void WriteRtf(IMessage* message, const uint8_t* bytes, size_t size, bool raw) {
  IStream* stream = nullptr;
  if (FAILED(message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                   reinterpret_cast<LPUNKNOWN*>(&stream))))
    return;
  ULONG written = 0;
  if (raw) {
    stream->Write(bytes, static_cast<ULONG>(size), &written);
  } else {
    IStream* plain = nullptr;
    if (SUCCEEDED(WrapCompressedRTFStream(stream, MAPI_MODIFY, &plain))) {
      plain->Write(bytes, static_cast<ULONG>(size), &written);
      plain->Commit(STGC_DEFAULT);
      plain->Release();
    }
  }
  stream->Commit(STGC_DEFAULT);
  stream->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const ULONG flags = data[0] & kFlagMask;
  const bool raw = (data[0] & kRawCompressed) != 0;
  const size_t bodySize = std::min<size_t>(data[1], size - kHeaderSize);
  const std::u16string body(data + kHeaderSize, data + kHeaderSize + bodySize);
  const uint8_t* rtf = data + kHeaderSize + bodySize;
  const size_t rtfSize = size - kHeaderSize - bodySize;

  ILockBytes* medium = nullptr;
  IStorage* storage = nullptr;
  IMessage* message = nullptr;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, &medium))) __builtin_trap();
  if (FAILED(StgCreateDocfileOnILockBytes(medium, kCreateMode, 0, &storage))) __builtin_trap();
  const vnfuzz::MsgSession& session = vnfuzz::TheMsgSession();
  if (FAILED(OpenIMsgOnIStg(session.session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, session.malloc,
                            nullptr, storage, nullptr, 0, MAPI_UNICODE, &message)))
    __builtin_trap();
  if (!body.empty()) {
    SPropValue value{};
    value.ulPropTag = PR_BODY_W;
    value.Value.lpszW = const_cast<LPWSTR>(body.c_str());
    message->SetProps(1, &value, nullptr);
  }
  if (rtfSize > 0) WriteRtf(message, rtf, rtfSize, raw);
  BOOL updated = FALSE;
  RTFSync(message, flags, &updated);
  message->Release();
  storage->Release();
  medium->Release();
  return 0;
}
